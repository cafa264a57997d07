#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/protocol/zr_client.h"
#include "tests/net/ssl_test_util.h"
#include "tests/peers/tunnel_peer/tunnel_peer.h"

namespace nettest {

// How a connect ended: the exception's class, message and code ("" when it linked).
struct ConnectOutcome {
    std::string exception;
    std::string message;
    int code = 0;
    bool operator==(const ConnectOutcome&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ConnectOutcome& o);

ConnectOutcome Linked();
ConnectOutcome Failed(std::string exception, std::string message, int code = -1);
// Runs connect and names what it threw.
ConnectOutcome Connect(Kvor::ZR::Protocol::CZRClientInterface& client, bool brokerOnly = false);

// A tunnel peer and clients made for it: plain, or TLS with the shared test certificates
// (the broker and the server then go by the name localhost).
class TunnelFixture : public testing::Test {
public:
    static constexpr const char* kAntiOverlap = "0123456789abcdef0123456789ABCDEF";
    static constexpr const char* kClientName = "QuvoTest";
    static constexpr const char* kClientVersion = "2.1.0.7";

protected:
    // Starts the peer (fails the test when it does not come up).
    void StartPeer(qvtest::TunnelPeerConfig config, bool tls);
    // A client of the peer's kind, set up for it, with short time limits.
    std::unique_ptr<Kvor::ZR::Protocol::CZRClient> MakeClient();
    // The same for a client made elsewhere (a subclass).
    void Configure(Kvor::ZR::Protocol::CZRClient& client);

    bool tls_ = false;
    bool hub_ = false;
    qvtest::TestPki* pki_ = nullptr;
    std::unique_ptr<qvtest::TunnelPeer> peer_;
};

}  // namespace nettest
