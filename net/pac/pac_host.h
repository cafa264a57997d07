#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kvor::Net::Proxy {

// What the proxy auto-config functions ask of the machine: name resolution, the host name
// and the time. Tests give a table and a fixed clock.
class CPacHost {
public:
    virtual ~CPacHost() = default;
    // The numeric addresses of the host in the family (AF_INET or AF_INET6), in the
    // resolver's order, without repeats; empty when there are none.
    virtual std::vector<std::string> Resolve(const std::string& host, int family) = 0;
    // This computer's host name; empty when it cannot be read.
    virtual std::string HostName() = 0;
    // Milliseconds since 1970-01-01 UTC.
    virtual int64_t NowMs() = 0;
};

// The machine's own resolver (getaddrinfo, numeric getnameinfo), host name and clock.
class CSystemPacHost : public CPacHost {
public:
    std::vector<std::string> Resolve(const std::string& host, int family) override;
    std::string HostName() override;
    int64_t NowMs() override;
};

}  // namespace Kvor::Net::Proxy
