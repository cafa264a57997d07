// The CONNECT tunnel against a real squid on loopback.

#include <gtest/gtest.h>

#include <memory>

#include "net/socket/non_ssl_socket.h"
#include "tests/net/socket_test_util.h"
#include "tests/peers/scripted_server.h"
#include "tests/peers/squid_proxy.h"

using namespace Kvor::Net;
using nettest::ThrownBy;
using qvtest::PeerConnection;
using qvtest::ScriptedServer;
using qvtest::SquidConfig;
using qvtest::SquidProxy;
using namespace std::chrono_literals;

namespace {

// The tunnel's far end: greets at once (so the greeting may share a segment with the
// proxy's 200), then echoes one piece.
void GreetAndEcho(PeerConnection& c) {
    c.Write("X");
    c.Write(c.ReadSome());
    c.WaitClosed();
}

class SquidTunnel : public testing::Test {
protected:
    void StartSquid(SquidConfig config) {
        std::string why;
        squid_ = SquidProxy::Start(config, &why);
        if (!squid_) GTEST_SKIP() << "squid cannot run here: " << why;
    }

    // The host and port name the far end of the tunnel, while the TCP connection itself goes to
    // squid. Empty user and password stand for no credentials.
    void UseSquid(CNonSSLSocket& s, const std::string& host, uint16_t port) {
        s.setHostPort(host, port);
        s.setProxy("127.0.0.1", squid_->port(), "", "");
    }

    std::unique_ptr<SquidProxy> squid_;
};

TEST_F(SquidTunnel, TunnelStandsWithTheFirstByteUnread) {
    ScriptedServer target(GreetAndEcho);
    StartSquid({.connectPorts = {target.port()}});
    CNonSSLSocket s;
    UseSquid(s, "127.0.0.1", target.port());
    ASSERT_TRUE(s.connect());
    // A search limited to position 0 is a test for the prefix, so the proxy's reason text may
    // vary.
    EXPECT_EQ(s.getProxyResponse().rfind("HTTP/1.1 200 ", 0), 0u) << s.getProxyResponse();
    char buffer[16];
    // The greeting may have come in together with the proxy's header. If connect read past the
    // blank line and dropped the surplus, this byte would be lost.
    ASSERT_EQ(s.recv(buffer, 1), 1);
    EXPECT_EQ(buffer[0], 'X');
    ASSERT_EQ(s.send("ping", 4), 4);
    std::string echoed;
    // TCP keeps no message borders, so the echo may come as "pi" and then "ng".
    while (echoed.size() < 4) {
        int n = s.recv(buffer, sizeof buffer);
        echoed.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(echoed, "ping");
}

TEST_F(SquidTunnel, IPv6TargetIsBracketed) {
    ScriptedServer target(GreetAndEcho, AF_INET6);
    StartSquid({.connectPorts = {target.port()}});
    CNonSSLSocket s;
    // The address is given without brackets; the CONNECT line needs them, since in "::1:443" the
    // port could not be told from the address.
    UseSquid(s, "::1", target.port());
    ASSERT_TRUE(s.connect());
    char first = 0;
    ASSERT_EQ(s.recv(&first, 1), 1);
    EXPECT_EQ(first, 'X');
}

TEST_F(SquidTunnel, ForbiddenPortIs403) {
    ScriptedServer target(GreetAndEcho);
    // Squid may connect only to some other free port, so it refuses by its own rules before it
    // dials the target, as the count of 0 below confirms.
    StartSquid({.connectPorts = {qvtest::FreeLoopbackPort()}});
    CNonSSLSocket s;
    UseSquid(s, "127.0.0.1", target.port());
    auto e = ThrownBy<CProxyReturnCodeException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetCode(), 403);
    EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::AnalyzeProxyResponse : Return error status code from proxy");
    EXPECT_EQ(target.connections(), 0);
}

TEST_F(SquidTunnel, ClosedTargetPortIsTheProxysError) {
    uint16_t closed = qvtest::FreeLoopbackPort();
    // Here the port is allowed but nobody listens on it, so squid tries, fails and answers 503
    // rather than 403.
    StartSquid({.connectPorts = {closed}});
    CNonSSLSocket s;
    UseSquid(s, "127.0.0.1", closed);
    auto e = ThrownBy<CProxyReturnCodeException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetCode(), 503);
}

TEST_F(SquidTunnel, AuthenticationWithoutCredentialsIs407) {
    ScriptedServer target(GreetAndEcho);
    SquidConfig config{.connectPorts = {target.port()}};
    StartSquid(config.RequireBasicAuth());
    CNonSSLSocket s;
    UseSquid(s, "127.0.0.1", target.port());
    // A 407 has an exception type of its own, which lets a caller tell missing credentials from
    // other refusals such as the 403 above.
    auto e = ThrownBy<CProxyAuthException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetCode(), 407);
    EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::AnalyzeProxyResponse : Return error status code from proxy");
    EXPECT_EQ(target.connections(), 0);
}

TEST_F(SquidTunnel, StoppedProxyIs499) {
    ScriptedServer target(GreetAndEcho);
    StartSquid({.connectPorts = {target.port()}});
    // The port has to be saved first, because squid_ is null after the reset.
    uint16_t port = squid_->port();
    squid_.reset();
    CNonSSLSocket s;
    s.setHostPort("127.0.0.1", target.port());
    s.setProxy("127.0.0.1", port, "", "");
    auto e = ThrownBy<CProxyReturnCodeException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    // No proxy is left to send a status line, so 499 is set on the client's side and is not an
    // answer from squid.
    EXPECT_EQ(e->GetCode(), 499);
}

}  // namespace
