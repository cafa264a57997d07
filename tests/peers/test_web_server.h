#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/peers/child_process.h"
#include "tests/support/test_env.h"

namespace qvtest {

// A web server on a loopback address with a free port: Python's http.server serving the
// files of its folder for GET and describing each POST body (tests/peers/web_server.py).
// Started for one test and stopped by its pid; it keeps the bytes of every request.
class TestWebServer {
public:
    // Null when Python is missing or the server does not come up; why then says why.
    static std::unique_ptr<TestWebServer> Start(std::string* why, const std::string& address = "127.0.0.1");

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" + path.
    std::string Url(const std::string& path) const;
    // Puts a file into the served folder (name may hold "/").
    void AddFile(const std::string& name, const std::string& bytes) const;
    // The bytes of the N-th request as they arrived; empty when there was none.
    std::string Request(int number = 0) const;
    // How many requests have come in so far.
    int RequestCount() const;

private:
    TestWebServer() = default;

    TempDir dir_;
    std::string address_;
    std::unique_ptr<ChildProcess> process_;
    uint16_t port_ = 0;
};

}  // namespace qvtest
