// connect's ways and limits: a cancel from another thread in every phase, connects
// bounded in time, the path through squid, and the proxy list of proxy auto-config.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/pac/proxy_auto_config_exception.h"
#include "net/pac/proxy_auto_config_source.h"
#include "net/protocol/zr_client_exception.h"
#include "tests/net/zr_client_test_util.h"
#include "tests/peers/scripted_server.h"
#include "tests/peers/squid_proxy.h"

using namespace Kvor::ZR::Protocol;
using namespace nettest;
using namespace std::chrono_literals;
using Kvor::Net::Proxy::CProxyAutoConfigSource;
using Kvor::Net::Proxy::ProxyEntry;
using qvtest::PeerConnection;
using qvtest::ScriptedServer;
using qvtest::TunnelPeerConfig;
using Clock = std::chrono::steady_clock;

namespace {

// Compared as a whole outcome, exception and text together, so a cancel that surfaced as a socket
// error or a time-out would not pass for one.
const ConnectOutcome kCancelled = Failed("CZRConnectingDisconnect", "CZRClient::connect own disconnect");

// A server that takes the connection and says nothing.
void HoldSilently(PeerConnection& c) { c.WaitClosed(60s); }

// Runs connect on a thread and cancels it once ready() holds; what it threw and how long
// the cancel took.
struct CancelResult {
    // Written by the connecting thread and read only after the join, so it needs no lock.
    ConnectOutcome outcome;
    // Runs from just before disconnect() until the connecting thread has ended, so it covers the
    // call itself and connect's way out.
    Clock::duration took{};
};

// connect blocks, so it gets its own thread while the caller's thread waits in ready(). ready()
// has to return false in the end when the phase never comes, or the test hangs here. The client is
// held by reference, which is sound because the thread is joined before the return.
template <class Ready>
CancelResult ConnectAndCancel(CZRClient& client, Ready ready) {
    CancelResult result;
    std::thread connecting([&] { result.outcome = Connect(client); });
    bool reached = ready();
    // Not fatal on purpose: leaving here would destroy a thread that is still joinable, which ends
    // the whole program. The cancel and the join below therefore run even when the phase was
    // missed.
    EXPECT_TRUE(reached) << "the connect did not reach the phase";
    auto start = Clock::now();
    client.disconnect();
    // If connect ignored the cancel, this would wait for connect's own time limit, and the caller
    // would see that in took.
    connecting.join();
    result.took = Clock::now() - start;
    return result;
}

// A phase to stop in, and the client's state there.
struct Phase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // Has the form step=action; the test cuts the step out again to know which event to wait for.
    std::string fault;
    // What GetState() gives after the cancel. Broker and Banner both expect 0 and differ in
    // brokerDone alone.
    int state;
    bool brokerDone;
};

// The bool chooses TLS (true) or plain TCP.
class CancelInPhase : public TunnelFixture, public testing::WithParamInterface<std::tuple<Phase, bool>> {};

TEST_P(CancelInPhase, EndsLongBeforeTheTimeLimits) {
    const auto& [phase, tls] = GetParam();
    TunnelPeerConfig config;
    config.faults = {phase.fault};
    StartPeer(config, tls);
    // A fatal assertion leaves only the function it stands in, so a failed StartPeer comes back
    // here and the test has to return by itself before it uses peer_.
    if (HasFatalFailure()) return;
    auto client = MakeClient();
    // Only the cancel may end it.
    client->SetTimeLimits({.replyIdle = 60s, .replyTotal = 60s, .serverConnect = 60s});
    // "route=silence" gives "route", so the wait below looks for an event that begins with
    // "silence at route".
    std::string where = phase.fault.substr(0, phase.fault.find('='));
    CancelResult r = ConnectAndCancel(*client, [&] {
        // The peer's own report is the signal, not a sleep: once it says that it is silent at the
        // step, the client is known to have come that far. rfind with position 0 matches at the
        // start of the text only.
        return peer_->WaitFor([&](const qvtest::TunnelPeerEvent& e) {
            return e.kind == "E" && e.data.rfind("silence at " + where, 0) == 0;
        });
    });
    EXPECT_EQ(r.outcome, kCancelled) << peer_->RawTranscript();
    // Far below the 60 s limits set above, so no time limit can have ended the connect, yet wide
    // enough for a slow machine.
    EXPECT_LT(r.took, 10s);
    // The cancelled connect leaves the state at the phase it stopped in, for example 4 for
    // RouteList, though the socket already reads -1.
    EXPECT_EQ(client->GetState(), phase.state);
    EXPECT_EQ(client->IsBrokerDone(), phase.brokerDone);
    EXPECT_EQ(client->GetSocket(), -1);
    // The cancelled client connects again.
    TunnelPeerConfig clean;
    StartPeer(clean, tls);
    if (HasFatalFailure()) return;
    // The client still holds the first peer's URI, so it must be pointed at the new one.
    client->SetBrokerURI(peer_->BrokerUri(tls ? "localhost" : "127.0.0.1"));
    // Fails if the earlier cancel is still remembered in the client and ends this connect too.
    EXPECT_EQ(Connect(*client), Linked());
}

INSTANTIATE_TEST_SUITE_P(Phases, CancelInPhase,
                         testing::Combine(testing::Values(Phase{"Broker", "broker=silence", 0, false},
                                                          Phase{"Banner", "banner=silence", 0, true},
                                                          Phase{"Login", "user=silence", 2, true},
                                                          Phase{"Session", "session=silence", 3, true},
                                                          Phase{"RouteList", "route=silence", 4, true}),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Phase, bool>>& info) {
                             // Gives names such as BrokerTls and RouteListTcp, which must be
                             // unique within the suite.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Tls" : "Tcp");
                         });

class Handshake : public TunnelFixture {};

// The broker's TLS handshake never completes.
TEST_F(Handshake, CancelDuringTheBrokersHandshake) {
    ScriptedServer silent(HoldSilently);
    StartPeer({}, false);
    if (HasFatalFailure()) return;
    auto client = MakeClient();
    // The https scheme makes the client start a TLS handshake, which the silent server accepts as
    // a TCP connection and never answers.
    client->SetBrokerURI("https://127.0.0.1:" + std::to_string(silent.port()) + "/broker");
    CancelResult r = ConnectAndCancel(*client, [&] {
        // Polls for up to 30 s (6000 times 5 ms) until the connection is accepted. The silent
        // server cannot tell when the handshake begins, so the extra 100 ms gives the client time
        // to get into it.
        for (int i = 0; i < 6000 && silent.connections() == 0; ++i) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(100ms);
        return silent.connections() > 0;
    });
    EXPECT_EQ(r.outcome, kCancelled);
    EXPECT_LT(r.took, 10s);
    EXPECT_FALSE(client->IsBrokerDone());
}

// The server's TLS handshake never completes: a cancel ends it, and without one the
// connect gives up after its time limit and the port counts as failed.
TEST_F(Handshake, ServerConnectionCancelledAndBounded) {
    ScriptedServer silent(HoldSilently);
    TunnelPeerConfig config;
    // The broker answers normally but names the silent server's port, so the broker's part
    // completes and the connect hangs at the server connection.
    config.brokerPorts = std::to_string(silent.port());
    StartPeer(config, false);
    if (HasFatalFailure()) return;
    auto client = MakeClient();
    // The peer was started without TLS, so the broker is still asked in the clear and only the
    // server connection has a handshake to hang in.
    client->SetUseSSL(true);
    client->SetTimeLimits({.replyIdle = 60s, .replyTotal = 60s, .serverConnect = 60s});
    CancelResult r = ConnectAndCancel(*client, [&] {
        for (int i = 0; i < 6000 && silent.connections() == 0; ++i) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(100ms);
        return silent.connections() > 0;
    });
    EXPECT_EQ(r.outcome, kCancelled);
    EXPECT_LT(r.took, 10s);
    EXPECT_TRUE(client->IsBrokerDone());

    // Only serverConnect is short now. The other limits stay at 60 s, so an end within 20 s must
    // come from this one.
    client->SetTimeLimits({.replyIdle = 60s, .replyTotal = 60s, .serverConnect = 1s});
    auto start = Clock::now();
    EXPECT_EQ(Connect(*client), Failed("CNonSSLSocketException", "tcp session error occerred(retry out)"));
    EXPECT_LT(Clock::now() - start, 20s);
}

// A disconnect that comes while connect is already past its last check still ends the link.
TEST_F(Handshake, CancelRacingTheEndOfConnectNeverLeavesALink) {
    StartPeer({}, false);
    if (HasFatalFailure()) return;
    auto client = MakeClient();
    // The delay grows by 500 microseconds a round, from 0 to 9.5 ms, to move the disconnect across
    // the dialogue and past the end of connect. The peer numbers its broker connections from 0, so
    // round i waits for connection b and i.
    for (int i = 0; i < 20; ++i) {
        ConnectOutcome outcome;
        std::thread connecting([&] { outcome = Connect(*client); });
        // A disconnect before connect began would find nothing to cancel.
        EXPECT_TRUE(peer_->WaitForEvent("b" + std::to_string(i), "accept", "b0"));
        std::this_thread::sleep_for(std::chrono::microseconds(500 * i));
        client->disconnect();
        connecting.join();
        // Either the cancel came in time, or it came after connect and ended the link.
        EXPECT_TRUE(outcome == Linked() || outcome == kCancelled) << outcome;
        EXPECT_EQ(client->GetSocket(), -1);
    }
}

class ThroughSquid : public TunnelFixture, public testing::WithParamInterface<bool> {
protected:
    // Call it after StartPeer, since it reads the peer's ports. GTEST_SKIP leaves only this
    // method, so a caller must check IsSkipped() before it uses squid_, which is null in that
    // case.
    void StartSquid(qvtest::SquidConfig config) {
        // Replaces any ports the caller put into the config: the broker's port comes first, then
        // the loops add those for tunnels and sessions.
        config.connectPorts = {peer_->brokerPort()};
        for (uint16_t p : peer_->tunnelPorts()) config.connectPorts.push_back(p);
        for (uint16_t p : peer_->sessionPorts()) config.connectPorts.push_back(p);
        std::string why;
        squid_ = qvtest::SquidProxy::Start(config, &why);
        if (!squid_) GTEST_SKIP() << "squid cannot run here: " << why;
    }
    std::unique_ptr<qvtest::SquidProxy> squid_;
};

TEST_P(ThroughSquid, BrokerSessionAndControlConnections) {
    StartPeer({}, GetParam());
    if (HasFatalFailure()) return;
    StartSquid({});
    if (IsSkipped()) return;
    auto client = MakeClient();
    client->SetProxyHost("127.0.0.1");
    client->SetProxyPort(squid_->port());
    ASSERT_EQ(Connect(*client), Linked()) << peer_->RawTranscript() << squid_->CacheLog();
    // The proxy setting stays what was configured.
    EXPECT_EQ(client->GetProxyHost(), "127.0.0.1");
    // Squid writes the log entry of a CONNECT when its tunnel ends, so the link has to be closed
    // before the log is searched.
    client->disconnect();
    std::string host = GetParam() ? "localhost:" : "127.0.0.1:";
    for (uint16_t port : {peer_->brokerPort(), peer_->tunnelPorts()[0], peer_->sessionPorts()[0]}) {
        std::string connect = "CONNECT " + host + std::to_string(port);
        bool seen = false;
        // The log is written by another process at its own pace, hence up to 30 s of polling (1500
        // times 20 ms) for each port.
        for (int i = 0; i < 1500 && !seen; ++i) {
            seen = squid_->AccessLog().find(connect) != std::string::npos;
            if (!seen) std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(seen) << connect << "\n" << squid_->AccessLog();
    }
}

TEST_P(ThroughSquid, WithDigestAuthentication) {
    StartPeer({}, GetParam());
    if (HasFatalFailure()) return;
    StartSquid(qvtest::SquidConfig().RequireDigestAuth("pu:pp\n"));
    if (IsSkipped()) return;
    auto client = MakeClient();
    client->SetProxyHost("127.0.0.1");
    client->SetProxyPort(squid_->port());
    client->SetProxyUser("pu");
    client->SetProxyPassword("pp");
    ASSERT_EQ(Connect(*client), Linked()) << squid_->CacheLog();
    client->disconnect();
    // Nothing but the password changes, so the failure can only come from the authentication. It
    // strikes on the way to the broker, which is why IsBrokerDone() is false again after the
    // earlier success.
    client->SetProxyPassword("wrong");
    EXPECT_EQ(Connect(*client).exception, "CProxyAuthException");
    EXPECT_FALSE(client->IsBrokerDone());
}

// Tunnel ports the proxy cannot reach: every port fails with the proxy's status.
TEST_P(ThroughSquid, EveryPortRefusedByTheProxy) {
    TunnelPeerConfig config;
    // Nothing listens on this port, and it is not in the list that StartSquid builds. The broker's
    // port is, so the broker is reached and the failure comes at the tunnel connection.
    config.brokerPorts = std::to_string(qvtest::FreeLoopbackPort());
    StartPeer(config, GetParam());
    if (HasFatalFailure()) return;
    StartSquid({});
    if (IsSkipped()) return;
    auto client = MakeClient();
    client->SetProxyHost("127.0.0.1");
    client->SetProxyPort(squid_->port());
    EXPECT_EQ(Connect(*client),
              Failed("CProxyReturnCodeException", "proxy return code error occerred(retry out)"));
    EXPECT_TRUE(client->IsBrokerDone());
}

INSTANTIATE_TEST_SUITE_P(Transports, ThroughSquid, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Tls" : "Tcp"; });

// A script's answer, as an engine would give it.
class FakePac : public CProxyAutoConfigSource {
public:
    explicit FakePac(std::vector<ProxyEntry> entries, bool networkError = false)
        : entries_(std::move(entries)), networkError_(networkError) {}
    void SetURL(const std::string& url) override { url_ = url; }
    std::vector<ProxyEntry> FindProxies(const std::string& url) override {
        // Noted before the throw, so a test can see what was asked even when the script fails.
        asked_ = url;
        if (networkError_)
            throw Kvor::Net::Proxy::CProxyAutoConfigException("Network Error Occurred with PAC Server.");
        // Hands out a copy, so a repeated question gets the same list.
        return entries_;
    }
    std::string url_;
    std::string asked_;

private:
    std::vector<ProxyEntry> entries_;
    bool networkError_;
};

// A proxy that a script names: it asks for Basic credentials and keeps every request.
class ChallengingProxy {
public:
    ChallengingProxy()
        : server_([this](PeerConnection& c) {
              std::string request = c.ReadUntil("\r\n\r\n");
              {
                  // The handler does not run on the test's thread, so the list needs the lock. The
                  // block frees it before the write and the wait of up to 2 s, so requests() is
                  // not held up. Storing the request before answering means that a client which
                  // has seen the 407 finds its request in the list.
                  std::lock_guard guard(mutex_);
                  requests_.push_back(request);
              }
              c.Write(
                  "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
                  "Content-Length: 0\r\n\r\n");
              c.WaitClosed(2s);
          }) {}
    uint16_t port() const { return server_.port(); }
    std::vector<std::string> requests() {
        std::lock_guard guard(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> requests_;
    // Declared last: the mutex and the list exist before the server can call the handler, and they
    // are destroyed after it.
    ScriptedServer server_;
};

class ProxyAutoConfig : public TunnelFixture {
protected:
    // gtest does not run the test body after a fatal failure in SetUp, so the tests of this
    // fixture need no check of their own.
    void SetUp() override { StartPeer({}, false); }
    std::unique_ptr<CZRClient> MakeClientWith(std::vector<ProxyEntry> entries, bool networkError = false) {
        auto client = MakeClient();
        client->SetPacURL("http://wpad.example/proxy.pac");
        auto pac = std::make_unique<FakePac>(std::move(entries), networkError);
        // Taken before the move, because the client owns the source afterwards. pac_ is valid only
        // while that client keeps it, and a further call points it at the newer source.
        pac_ = pac.get();
        client->SetProxyAutoConfigSource(std::move(pac));
        return client;
    }
    FakePac* pac_ = nullptr;
};

TEST_F(ProxyAutoConfig, EntriesTriedInOrder) {
    uint16_t closed = qvtest::FreeLoopbackPort();
    // The first entry leads to a closed port. The second, with no host and port 0, stands for a
    // direct connection.
    auto client = MakeClientWith({{"127.0.0.1", closed, "", ""}, {"", 0, "", ""}});
    ASSERT_EQ(Connect(*client), Linked()) << peer_->RawTranscript();
    EXPECT_EQ(pac_->url_, "http://wpad.example/proxy.pac");
    // The script is asked about the broker's address, not the server's.
    EXPECT_EQ(pac_->asked_, client->GetBrokerURI());
    // The server connection takes the way that reached the broker: directly.
    EXPECT_EQ(peer_->Events("c0", "accept"), std::vector<std::string>{"t0"});
}

TEST_F(ProxyAutoConfig, ScriptNamedProxyGetsNoCredentials) {
    ChallengingProxy named;
    auto client = MakeClientWith({{"127.0.0.1", named.port(), "", ""}, {"", 0, "", ""}});
    // A configured proxy that the script does not name is not used, nor are its credentials.
    client->SetProxyHost("127.0.0.1");
    // The host equals the script's entry, so the port alone makes this a different proxy. That is
    // enough to keep the credentials back.
    client->SetProxyPort(1);
    client->SetProxyUser("pu");
    client->SetProxyPassword("pp");
    ConnectOutcome out = Connect(*client);
    EXPECT_EQ(out.exception, "CProxyAuthException") << out;
    EXPECT_EQ(out.code, 407);
    std::vector<std::string> requests = named.requests();
    // Without this the loop below would pass on an empty list and prove nothing. Its search for
    // "Authorization" also finds "Proxy-Authorization".
    ASSERT_FALSE(requests.empty());
    for (const std::string& request : requests)
        EXPECT_EQ(request.find("Authorization"), std::string::npos) << request;
    // The authentication failure ends the list at once: DIRECT is not tried.
    EXPECT_TRUE(peer_->Events("b0", "C").empty());
}

TEST_F(ProxyAutoConfig, ConfiguredProxyMovesToTheFrontWithItsCredentials) {
    qvtest::SquidConfig config;
    config.connectPorts = {peer_->brokerPort(), peer_->tunnelPorts()[0], peer_->sessionPorts()[0]};
    config.RequireDigestAuth("pu:pp\n");
    std::string why;
    auto squid = qvtest::SquidProxy::Start(config, &why);
    if (!squid) GTEST_SKIP() << "squid cannot run here: " << why;
    uint16_t closed = qvtest::FreeLoopbackPort();
    // No direct entry is listed and the first port is closed, so a link can only have come through
    // squid.
    auto client = MakeClientWith({{"127.0.0.1", closed, "", ""}, {"127.0.0.1", squid->port(), "", ""}});
    client->SetProxyHost("127.0.0.1");
    // Host and port equal the script's second entry, which ties the credentials to it. Squid
    // demands them, so the link shows that they were sent.
    client->SetProxyPort(squid->port());
    client->SetProxyUser("pu");
    client->SetProxyPassword("pp");
    ASSERT_EQ(Connect(*client), Linked()) << squid->CacheLog();
    client->disconnect();
    bool seen = false;
    for (int i = 0; i < 1500 && !seen; ++i) {
        seen = squid->AccessLog().find(" pu ") != std::string::npos;
        if (!seen) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(seen) << squid->AccessLog();
}

TEST_F(ProxyAutoConfig, BrokenOrEmptyScript) {
    // The code tells the two failures apart: 2 when the engine throws, 1 when the script yields no
    // usable entry.
    auto broken = MakeClientWith({}, true);
    EXPECT_EQ(Connect(*broken),
              Failed("CIllegalPacScriptException", "CZRClient::connect() : PAC File is Broken.", 2));
    auto empty = MakeClientWith({});
    EXPECT_EQ(Connect(*empty),
              Failed("CIllegalPacScriptException", "CZRClient::connect() : PAC File is Broken.", 1));
    // An entry whose port cannot be one is no entry.
    auto badPort = MakeClientWith({{"proxy.example", 70000, "", ""}});
    // 70000 is above 65535, so the entry is dropped and the list counts as empty.
    EXPECT_EQ(Connect(*badPort).code, 1);
    EXPECT_FALSE(badPort->IsBrokerDone());
}

TEST_F(ProxyAutoConfig, EngineFromTheInstalledFactory) {
    // Without a factory the program's own engine runs; a script it cannot find names nothing.
    auto missingScript = MakeClient();
    missingScript->SetPacURL("file:///nonexistent/quvonet-test.pac");
    EXPECT_EQ(Connect(*missingScript).code, 1);

    int made = 0;
    // The factory is global and holds a reference to the local counter, so it has to be taken out
    // again before this test ends.
    Kvor::Net::Proxy::SetProxyAutoConfigFactory([&made] {
        ++made;
        return std::make_unique<FakePac>(std::vector<ProxyEntry>{{"", 0, "", ""}});
    });
    auto client = CreateZRClient(false);
    auto& c = dynamic_cast<CZRClient&>(*client);
    Configure(c);
    c.SetPacURL("http://wpad.example/proxy.pac");
    c.SetPacURL("http://wpad.example/other.pac");
    EXPECT_EQ(Connect(c), Linked());
    // Puts the program's own engine back for later tests. The check above is not fatal, so this
    // line is reached even if the connect fails.
    Kvor::Net::Proxy::SetProxyAutoConfigFactory(nullptr);
    // The URL was set twice, yet one engine serves the client.
    EXPECT_EQ(made, 1);
}

}  // namespace
