#pragma once

#include <string>

namespace Kvor::Net::Proxy {

// One way out to the Internet: an HTTP proxy, or a direct connection when host is empty.
struct ProxyEntry {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;

    bool IsDirect() const { return host.empty(); }
    bool operator==(const ProxyEntry&) const = default;
};

}  // namespace Kvor::Net::Proxy
