#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/support/test_env.h"

namespace qvtest {

// openssl s_server on 127.0.0.1 with a free port, for one test: the arguments choose the
// certificate, chain, versions and ciphers ("-cert", "-key", "-cert_chain", "-tls1",
// "-cipher", "-rev", ...). Serves one connection after another until stopped by its pid.
class OpenSslServer {
public:
    // Null when openssl is missing or the server does not come up; why then says why.
    // workDir, when given, is the server's working folder (what "-WWW" serves).
    static std::unique_ptr<OpenSslServer> Start(const std::vector<std::string>& args, std::string* why,
                                                const std::string& workDir = "");

    uint16_t port() const { return port_; }
    // What the server printed so far.
    std::string Output() const;

private:
    OpenSslServer() = default;
    bool Launch(const std::string& openssl, const std::vector<std::string>& args, std::string* why,
                const std::string& workDir);

    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
    uint16_t port_ = 0;
};

}  // namespace qvtest
