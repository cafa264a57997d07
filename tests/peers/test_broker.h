#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/support/test_env.h"

namespace qvtest {

// One reply of the test broker (tests/peers/test_broker.py).
struct BrokerReply {
    enum class Mode { kHttp10, kChunked, kRaw };
    Mode mode = Mode::kHttp10;
    int status = 200;
    std::string body;
    // kRaw: the reply's bytes as they stand.
    std::string raw;
    // kHttp10 without Content-Length: the body ends where the broker closes.
    bool noLength = false;
    int chunk = 7;
    // A pause after every byte.
    int trickleMs = 0;
    // The connection stays open this long after the reply.
    int holdMs = 0;

    static BrokerReply Ok(std::string body) { return {.body = std::move(body)}; }
    static BrokerReply Chunked(std::string body) { return {.mode = Mode::kChunked, .body = std::move(body)}; }
    static BrokerReply Raw(std::string bytes) { return {.mode = Mode::kRaw, .raw = std::move(bytes)}; }
};

struct BrokerConfig {
    // The N-th connection gets replies[N % size].
    std::vector<BrokerReply> replies;
    // Certificate and key files: TLS when set.
    std::string tlsCert;
    std::string tlsKey;
};

// A broker on 127.0.0.1 with a free port: Python's http.server, plain or TLS, started for
// one test and stopped by its pid. It keeps the raw bytes of every request.
class TestBroker {
public:
    // Null when Python is missing or the broker does not come up; why then says why.
    static std::unique_ptr<TestBroker> Start(const BrokerConfig& config, std::string* why);

    uint16_t port() const { return port_; }
    // The bytes of the N-th request as they arrived; empty when there was none.
    std::string Request(int number = 0) const;
    std::string Output() const;

private:
    TestBroker() = default;

    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
    uint16_t port_ = 0;
};

}  // namespace qvtest
