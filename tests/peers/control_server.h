#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/peers/child_process.h"
#include "tests/support/test_env.h"

namespace qvtest {

// The control server of the tests (tests/peers/control_server.py): the web account
// service on 127.0.0.1 with a free port, plain or TLS, answering each action from its
// table, started for one test and stopped by its pid. It keeps the bytes of every request.
class ControlServer {
public:
    struct Options {
        // Certificate and key files: TLS when set (the URL then names localhost).
        std::string tlsCert;
        std::string tlsKey;
        // The answer table (JSON, see the script).
        std::string table = "{}";
    };

    // Null when Python is missing or the server does not come up; why then says why.
    static std::unique_ptr<ControlServer> Start(const Options& options, std::string* why);
    ~ControlServer();

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" (or "https://localhost:PORT") + path.
    std::string Url(const std::string& path = "/") const;
    // Replaces the table; the next request reads it.
    void SetTable(const std::string& json) const;
    // The accounts as the server holds them now (JSON), "" before the first change.
    std::string Accounts() const;
    // The bytes of the N-th request as they arrived; empty when there was none.
    std::string Request(int number = 0) const;
    int RequestCount() const;
    // Ends the server: its port then refuses.
    void Stop();
    bool Running() { return process_ && process_->Running(); }

private:
    ControlServer() = default;

    TempDir dir_;
    bool tls_ = false;
    std::unique_ptr<ChildProcess> process_;
    uint16_t port_ = 0;
};

}  // namespace qvtest
