#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_env.h"

namespace qvtest {

// What a test's squid allows. "%DIR%" in a line stands for the proxy's own folder.
struct SquidConfig {
    // Ports that CONNECT may reach on loopback (the test's own servers); CONNECT to any
    // other port is refused with 403.
    std::vector<uint16_t> connectPorts;
    // Lines placed before the access rules: auth_param, acl, ...
    std::vector<std::string> extraLines;
    // Access rules placed before the one that allows CONNECT to connectPorts.
    std::vector<std::string> accessRules;
    // Files written into the proxy's folder before it starts (name, contents).
    std::vector<std::pair<std::string, std::string>> files;

    // Every request must carry credentials of one of the schemes required here; the proxy
    // offers the schemes in the order they were required.
    // Basic, checked against an htpasswd text (empty: no user passes).
    SquidConfig& RequireBasicAuth(const std::string& htpasswd = "");
    // Digest, checked against "user:password" lines.
    SquidConfig& RequireDigestAuth(const std::string& passwords);
    // NTLM with squid's fake helper, which takes any well-formed authenticate message.
    SquidConfig& RequireNtlmAuth();

private:
    void RequireAuthenticatedUsers();
};

// A squid started for one test on 127.0.0.1 with a free port, in a folder of its own,
// with no cache and nothing beyond loopback; stopped by its process id.
class SquidProxy {
public:
    // Null when squid is missing or does not come up; why then says what happened (tests skip with it).
    static std::unique_ptr<SquidProxy> Start(const SquidConfig& config, std::string* why);
    ~SquidProxy();
    SquidProxy(const SquidProxy&) = delete;
    SquidProxy& operator=(const SquidProxy&) = delete;

    uint16_t port() const { return port_; }
    const std::string& dir() const { return dir_.path(); }
    std::string CacheLog() const;
    std::string AccessLog() const;

private:
    SquidProxy() = default;
    bool Launch(const SquidConfig& config, std::string* why);
    void Stop();

    TempDir dir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace qvtest
