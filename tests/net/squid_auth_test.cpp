// Proxy authentication against a real squid on loopback with its own helpers: Basic
// (basic_ncsa_auth), Digest (digest_file_auth) and NTLM (ntlm_fake_auth).

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "net/socket/non_ssl_socket.h"
#include "tests/net/socket_test_util.h"
#include "tests/peers/scripted_server.h"
#include "tests/peers/squid_proxy.h"
#include "tests/support/test_env.h"

using namespace Kvor::Net;
using nettest::ThrownBy;
using qvtest::PeerConnection;
using qvtest::ScriptedServer;
using qvtest::SquidConfig;
using qvtest::SquidProxy;
using namespace std::chrono_literals;

namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "open sesame";
// UTF-8 bytes are spelled out so that the source encoding does not matter. A hex escape runs on
// while hex digits follow, so the letter after one must not be a to f.
constexpr const char* kWideUser = "j\xC3\xBCrgen";
constexpr const char* kWidePassword = "p\xC3\xA4sswort-\xE2\x82\xAC";

// Sends one byte as soon as the tunnel stands, then holds the connection until the client closes
// it.
void Greet(PeerConnection& c) {
    c.Write("X");
    c.WaitClosed();
}

// "user:$apr1$...", as htpasswd writes it.
std::string HtpasswdLine(const std::string& user, const std::string& password) {
    std::string hash;
    // An empty result tells the caller that no hash could be made. The fixed salt gives the same
    // line on each run.
    if (::access(kOpenssl, X_OK) != 0 ||
        qvtest::RunProgram({kOpenssl, "passwd", "-apr1", "-salt", "qvsalt12", password}, &hash) != 0)
        return {};
    // The newline printed by openssl would otherwise split the entry from the one added below.
    if (!hash.empty() && hash.back() == '\n') hash.pop_back();
    return user + ":" + hash + "\n";
}

class SquidAuth : public testing::Test {
protected:
    void StartSquid(const SquidConfig& config) {
        std::string why;
        squid_ = SquidProxy::Start(config, &why);
        if (!squid_) GTEST_SKIP() << "squid cannot run here: " << why;
    }

    // The target already listens when this is called, so its port is known and can be put on the
    // list of allowed CONNECT ports. Each call gives a fresh configuration to which a test adds
    // its schemes.
    SquidConfig Config() const { return SquidConfig{.connectPorts = {target_.port()}}; }

    // Connects through the proxy and reads the target's greeting through the tunnel.
    void ExpectTunnel(const std::string& user, const std::string& password) {
        CNonSSLSocket s;
        s.setHostPort("127.0.0.1", target_.port());
        s.setProxy("127.0.0.1", squid_->port(), user, password);
        s.setProxyReadTimeout(10000);
        try {
            ASSERT_TRUE(s.connect());
        } catch (const CSocketLibException& e) {
            // Squid's own log is added because the client's code and message seldom tell why a
            // helper said no.
            FAIL() << e.GetMessage() << " (" << e.GetCode() << ")\n" << squid_->CacheLog();
        }
        char first = 0;
        // Only the target sends this byte, so reading it proves that the tunnel reaches beyond the
        // proxy.
        ASSERT_EQ(s.recv(&first, 1), 1);
        EXPECT_EQ(first, 'X');
    }

    void ExpectRefused(const std::string& user, const std::string& password) {
        CNonSSLSocket s;
        s.setHostPort("127.0.0.1", target_.port());
        s.setProxy("127.0.0.1", squid_->port(), user, password);
        s.setProxyReadTimeout(10000);
        auto e = ThrownBy<CProxyAuthException>([&] { s.connect(); });
        // ThrownBy has already recorded the failure when this is empty; the check keeps the lines
        // below from reading an empty optional.
        ASSERT_TRUE(e);
        // With credentials that were tried and rejected the message names connect; a 407 met
        // without credentials names AnalyzeProxyResponse instead.
        EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::connect : Return error status code from proxy");
        EXPECT_EQ(e->GetCode(), 407);
    }

    // Declared before squid_, so it is destroyed after it and outlives the proxy that connects to
    // it.
    ScriptedServer target_{Greet};
    std::unique_ptr<SquidProxy> squid_;
};

TEST_F(SquidAuth, Basic) {
    std::string passwd = HtpasswdLine(kUser, kPassword) + HtpasswdLine(kWideUser, kWidePassword);
    if (passwd.empty()) GTEST_SKIP() << "openssl is missing (scripts/packages/net.list)";
    StartSquid(Config().RequireBasicAuth(passwd));
    ExpectTunnel(kUser, kPassword);
    ExpectTunnel(kWideUser, kWidePassword);
    ExpectRefused(kUser, "wrong");
    // One connection for each accepted user: the refused attempt must never get through to the
    // target.
    EXPECT_EQ(target_.connections(), 2);
}

TEST_F(SquidAuth, Digest) {
    // The digest file holds plain "user:password" lines, unlike the hashed ones of the Basic test.
    StartSquid(Config().RequireDigestAuth(std::string(kUser) + ":" + kPassword + "\n" + kWideUser + ":" +
                                          kWidePassword + "\n"));
    ExpectTunnel(kUser, kPassword);
    ExpectTunnel(kWideUser, kWidePassword);
    ExpectRefused(kUser, "wrong");
}

// Squid offers Basic first; the answer is Digest, which is all this user can pass.
TEST_F(SquidAuth, DigestIsChosenOverBasic) {
    StartSquid(Config().RequireBasicAuth().RequireDigestAuth(std::string(kUser) + ":" + kPassword + "\n"));
    ExpectTunnel(kUser, kPassword);
}

// Negotiate and authenticate on one kept connection, the challenge's body read away.
TEST_F(SquidAuth, Ntlm) {
    StartSquid(Config().RequireBasicAuth().RequireNtlmAuth());
    ExpectTunnel(kUser, kPassword);
    ExpectTunnel(kWideUser, kWidePassword);
    // The tunnel alone does not show who was authenticated; the name in the log shows that it
    // reached squid.
    EXPECT_NE(squid_->AccessLog().find(kUser), std::string::npos) << squid_->AccessLog();
}

}  // namespace
