// The server link against a real tunnel peer (plain and TLS), squid and a scripted
// proxy: how each cause of failure becomes the session's result code, whether the
// secondary broker is tried, the certificate questions, and the frames in both
// directions with their edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/base/paths.h"
#include "service/adapter_control/zr_driver.h"
#include "service/frame_path/zr_packet.h"
#include "service/frame_path/zr_packet_list.h"
#include "service/frame_path/zr_send_packet_list.h"
#include "tests/peers/scripted_server.h"
#include "tests/peers/squid_proxy.h"
#include "tests/service/server_com_fixture.h"

using namespace servercom_test;
using qvtest::TunnelPeer;
using qvtest::TunnelPeerConfig;

namespace {

// Connection name used by the fixture. The accepted certificate tests expect it as the key in the
// session's brokers_ and servers_ sets.
constexpr const char* kName = "office";

class ServerComTest : public ::testing::Test {
protected:
    // Every test starts with an unencrypted connection that has no broker yet. The test adds the
    // broker text once its peer runs, because the port is known only then; StartPeer with tls
    // turns encryption on.
    void SetUp() override {
        session_ = std::make_unique<FixtureSession>(folders_.root());
        connection_.SetName(kName);
        connection_.SetUser("alice");
        connection_.SetPassword("secret_1-x");
        connection_.SetEncryption(false);
    }

    // The link goes here and not with the members: the members of a derived fixture, such as the
    // peer_ of ServerComFrameTest, are destroyed before those of this base, and com_ would outlive
    // them.
    void TearDown() override { com_.reset(); }

    // Takes the config by value so that the TLS fields can be filled in for this peer alone. A
    // failed start is reported with EXPECT and gives null, so callers check the pointer before
    // they use it. With tls it also changes the fixture: pki_ is set, the CA bundle is written and
    // connection_ becomes encrypted.
    std::unique_ptr<TunnelPeer> StartPeer(TunnelPeerConfig config, bool tls = false) {
        if (tls) {
            std::string why;
            pki_ = nettest::SharedPki::Get(&why);
            EXPECT_TRUE(pki_) << why;
            if (!pki_) return nullptr;
            // Only a config without a certificate gets the one for localhost. The certificate
            // tests bring their own, and it must not be replaced here.
            if (config.tlsCert.empty()) {
                config.tlsCert = pki_->Get("localhost").cert;
                config.tlsKey = pki_->Get("localhost").key;
            }
            config.broker = "https";
            config.brokerAddress = "localhost";
            // The bundle lies under the same root folder that SetUp gave to the session. It holds
            // the test root certificate, so a peer with the default localhost certificate raises
            // no question.
            std::filesystem::create_directories(folders_.root() + "/cert");
            qvtest::WriteFileBytes(folders_.root() + "/cert/ca-bundle.crt", pki_->root().CertPem());
            connection_.SetEncryption(true);
        }
        std::string why;
        auto peer = TunnelPeer::Start(config, &why);
        EXPECT_TRUE(peer) << why;
        return peer;
    }

    // The host must fit the certificate: TLS peers are named localhost, as in the default
    // certificate, while plain peers are reached by address.
    static std::string Uri(const TunnelPeer& peer, bool tls = false) {
        return peer.BrokerUri(tls ? "localhost" : "127.0.0.1");
    }

    // Builds a link on the fixture's own objects and hands over their addresses, so they must
    // outlive com_. Proxy and connection settings have to be filled in before this call, since
    // SetupClient comes last and the client holds its proxy choice as soon as this returns. A
    // further call replaces com_, which makes an earlier returned reference invalid.
    CZRServerCom& MakeCom() {
        com_ = std::make_unique<CZRServerCom>(nullptr, *session_);
        com_->SetClientFactory(MakeQuickClient);
        com_->SetConnectionInfo(&connection_);
        com_->SetProxyInfo(&proxy_);
        com_->SetRecvPacList(&recv_);
        com_->SetSendPacList(&send_);
        EXPECT_TRUE(com_->SetupClient(0));
        return *com_;
    }

    // InnerConnect as Connect repeats it, without the adapter steps.
    int Login(CZRServerCom& com) {
        // InnerConnect is called directly here, so the broker address is put into the client by
        // hand. The whole broker text is used, so it must name a single broker.
        com.GetClient()->SetBrokerURI(connection_.GetBroker());
        int result = ZRSERVERCOM_INNER_RETRY;
        // Only the retry result leads to another call; success or failure ends the loop at once.
        // The limit of four keeps a link that asks for retries without end from hanging the test,
        // and the caller then sees the retry value and fails.
        for (int i = 0; i < 4 && result == ZRSERVERCOM_INNER_RETRY; ++i) result = com.InnerConnect();
        return result;
    }

    // Members are destroyed in reverse order, so com_ stands last and goes before the lists, infos
    // and session it points to. The folders stand first because the session lives in them.
    qvtest::IsolatedFolders folders_;
    std::unique_ptr<FixtureSession> session_;
    CConfigConnectionConInfo connection_;
    CConfigUserProxyInfo proxy_;
    CZRPacketList recv_{CZRPacketList::DEFAULT_POOL_SIZE};
    CZRSendPacketList send_{64};
    qvtest::TestPki* pki_ = nullptr;
    std::unique_ptr<CZRServerCom> com_;
};

// --- cause to result code ---

struct CauseRow {
    const char* name;
    std::vector<std::string> primaryFaults;  // of the primary peer
    enum class Primary { kPeer, kClosedPort } primary = Primary::kPeer;
    // Compared with the front of the history, because an attempt at the secondary broker can set
    // further codes after it.
    uint32_t result;          // the first result code set
    bool secondaryTried;      // the secondary broker got a request
    std::string brokerPorts;  // what the primary broker names
};

class ServerComCauseTest : public ServerComTest, public ::testing::WithParamInterface<CauseRow> {};

// The secondary peer is always healthy and already listening before the link starts, so an accept
// event on it shows exactly whether the link turned to it.
TEST_P(ServerComCauseTest, SetsTheResultCodeAndTriesTheSecondBrokerOnlyWhenItMayHelp) {
    const CauseRow& row = GetParam();
    TunnelPeerConfig secondaryConfig;
    auto secondary = StartPeer(secondaryConfig);
    ASSERT_TRUE(secondary);
    std::unique_ptr<TunnelPeer> primary;
    std::string primaryUri;
    if (row.primary == CauseRow::Primary::kPeer) {
        TunnelPeerConfig config;
        config.faults = row.primaryFaults;
        config.brokerPorts = row.brokerPorts;
        primary = StartPeer(config);
        ASSERT_TRUE(primary);
        primaryUri = Uri(*primary);
    } else {
        // No server is started on this port, so the connection attempt is refused instead of
        // timing out.
        primaryUri = "http://127.0.0.1:" + std::to_string(qvtest::FreeLoopbackPort()) + "/broker";
    }
    // The semicolon separates the primary broker from the secondary one.
    connection_.SetBroker(primaryUri + ";" + Uri(*secondary));
    CZRServerCom& com = MakeCom();

    EXPECT_EQ(com.Connect(), 0);  // no adapter: never a success here
    ASSERT_FALSE(session_->history_.empty());
    EXPECT_EQ(session_->history_.front(), row.result) << std::hex << session_->history_.front();
    // b0 is the secondary's first broker connection. Its accept event is enough as proof of a try,
    // whatever came of the request.
    const bool tried = !secondary->Events("b0", "accept").empty();
    EXPECT_EQ(tried, row.secondaryTried) << secondary->RawTranscript();
    // Without a second try the first code must also be the final one, and the connect-finished
    // event must have come exactly once. With a second try the final code belongs to the
    // secondary, so neither is checked.
    if (!row.secondaryTried) {
        EXPECT_EQ(session_->GetResultCode(), row.result);
        EXPECT_EQ(session_->connected_, 1) << "the connect-finished event";
    }
}

// The second broker is tried when the primary cannot be reached, stays silent or answers with a
// bad HTTP status. An error written as error:, or a failure after the broker has answered, ends
// the attempt. So status:500 and error:409 both give 0x30001, but only the first leads to the
// secondary. In ServerPortClosed the broker answers and names port 1, so the failure comes at the
// server step.
INSTANTIATE_TEST_SUITE_P(
    Causes, ServerComCauseTest,
    ::testing::Values(
        CauseRow{"RefusedPrimary", {}, CauseRow::Primary::kClosedPort, 0x10000, true},
        CauseRow{"TimingOutPrimary", {"broker=silence"}, CauseRow::Primary::kPeer, 0x10000, true},
        CauseRow{"Primary404", {"broker=status:404"}, CauseRow::Primary::kPeer, 0x2000a, true},
        CauseRow{"Primary500Status", {"broker=status:500"}, CauseRow::Primary::kPeer, 0x30001, true},
        CauseRow{"SocketFailureAtServer", {"banner=close"}, CauseRow::Primary::kPeer, 0x10000, false},
        CauseRow{"ServerPortClosed", {}, CauseRow::Primary::kPeer, 0x10000, false, "1"},
        CauseRow{"Broker403", {"broker=error:403"}, CauseRow::Primary::kPeer, 0x20004, false},
        // A busy account is a failure, never a normal end.
        CauseRow{"Broker409", {"broker=error:409"}, CauseRow::Primary::kPeer, 0x30001, false},
        CauseRow{"Broker503", {"broker=error:503"}, CauseRow::Primary::kPeer, 0x20009, false},
        CauseRow{"Server402", {"pass=error:402"}, CauseRow::Primary::kPeer, 0x30007, false},
        CauseRow{"Server403", {"pass=error:403"}, CauseRow::Primary::kPeer, 0x30008, false},
        CauseRow{"ServerTimeout", {"user=silence"}, CauseRow::Primary::kPeer, 0x10000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerComTest, BrokerTextWithoutSemicolonGivesOneAttempt) {
    connection_.SetBroker("http://127.0.0.1:" + std::to_string(qvtest::FreeLoopbackPort()) + "/broker");
    CZRServerCom& com = MakeCom();
    EXPECT_EQ(com.Connect(), 0);
    // The whole history is compared, not just the last code, so a code added by a second attempt
    // would fail the test.
    EXPECT_EQ(session_->history_, std::vector<uint32_t>{0x10000});
}

TEST_F(ServerComTest, BrokerTextThatIsNoUriIsAnInternalFailure) {
    // The text is shaped like a URI, but its scheme is not usable for a broker. That counts as
    // 0x50000, not as the network failure 0x10000 that an unreachable broker gives.
    connection_.SetBroker("ftp://127.0.0.1/broker");
    CZRServerCom& com = MakeCom();
    EXPECT_EQ(com.Connect(), 0);
    EXPECT_EQ(session_->GetResultCode(), 0x50000u);
}

TEST_F(ServerComTest, LoginThenNoAdapterDisconnectsAtOnce) {
    auto peer = StartPeer({});
    ASSERT_TRUE(peer);
    connection_.SetBroker(Uri(*peer));
    CZRServerCom& com = MakeCom();
    EXPECT_EQ(com.Connect(), 0);
    // The login succeeds and records 0, then the missing adapter records 0x50000. The status stops
    // at configuration and never reaches connected, and the peer must see its connection closed.
    EXPECT_EQ(session_->history_, (std::vector<uint32_t>{0, 0x50000}));
    EXPECT_EQ(session_->statuses_, std::vector<int32_t>{ZRSESSION_STATUS_CONFIGURATION});
    EXPECT_TRUE(peer->WaitForEvent("c0", "E", "closed", 30s)) << peer->RawTranscript();
}

// --- proxies ---

struct ProxyRow {
    const char* name;
    enum class Kind { kSquidAuth, kSquidRefuses, kBadGateway } kind;
    uint32_t result;
};

class ServerComProxyTest : public ServerComTest, public ::testing::WithParamInterface<ProxyRow> {};

TEST_P(ServerComProxyTest, ProxyAnswersBecomeResultCodes) {
    const ProxyRow& row = GetParam();
    auto peer = StartPeer({});
    ASSERT_TRUE(peer);
    std::unique_ptr<qvtest::SquidProxy> squid;
    std::unique_ptr<qvtest::ScriptedServer> scripted;
    uint16_t proxyPort = 0;
    if (row.kind == ProxyRow::Kind::kBadGateway) {
        // Answers 502 as soon as the blank line after the request head arrives, whatever was asked
        // for. It then waits up to two seconds so that the client can be the one to close.
        scripted = std::make_unique<qvtest::ScriptedServer>([](qvtest::PeerConnection& c) {
            c.ReadUntil("\r\n\r\n");
            c.Write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            c.WaitClosed(2s);
        });
        proxyPort = scripted->port();
    } else {
        qvtest::SquidConfig config;
        if (row.kind == ProxyRow::Kind::kSquidAuth) {
            // The broker's port is allowed, so the missing login is the only reason for squid to
            // refuse. proxy_ gets no user in this test, which leads to the 407.
            config.connectPorts = {peer->brokerPort()};
            config.RequireBasicAuth();
        } else {
            // Only some other port is allowed, so the request for the broker's port is refused
            // with 403 although no login is asked for.
            config.connectPorts = {qvtest::FreeLoopbackPort()};
        }
        std::string why;
        squid = qvtest::SquidProxy::Start(config, &why);
        // Only the two squid rows are skipped without squid; the bad gateway row uses the scripted
        // server and still runs.
        if (!squid) GTEST_SKIP() << "squid is not available: " << why;
        proxyPort = squid->port();
    }
    // The proxy is set before MakeCom, because the client takes its proxy during the set-up.
    proxy_.SetConnSelect(PROXY_CONNSELECT_CONFIGURED);
    proxy_.SetProxyHost("127.0.0.1");
    proxy_.SetProxyPort(proxyPort);
    connection_.SetBroker(Uri(*peer));
    CZRServerCom& com = MakeCom();
    EXPECT_EQ(com.Connect(), 0);
    EXPECT_EQ(session_->GetResultCode(), row.result) << std::hex << session_->GetResultCode();
}

INSTANTIATE_TEST_SUITE_P(Proxies, ServerComProxyTest,
                         ::testing::Values(ProxyRow{"Status407", ProxyRow::Kind::kSquidAuth, 0x60000},
                                           ProxyRow{"Status403", ProxyRow::Kind::kSquidRefuses, 0x60001},
                                           // Mended: a proxy that cannot reach the broker is a failure.
                                           ProxyRow{"Status502", ProxyRow::Kind::kBadGateway, 0x30001}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerComTest, SystemProxyComesFromTheEnvironment) {
    struct Row {
        const char* https;
        const char* http;
        bool found;
        std::string host;
        uint16_t port;
    };
    // The https variable wins over the http one, the scheme may be left out, and a missing port
    // becomes 80. Text that cannot be read as an address counts as no proxy.
    const Row rows[] = {
        {"", "", false, "", 0},
        {"proxy.example:3128", "", true, "proxy.example", 3128},
        {"", "http://198.51.100.7:8080/", true, "198.51.100.7", 8080},
        {"http://first.example:1", "http://second.example:2", true, "first.example", 1},
        {"proxy.example", "", true, "proxy.example", 80},
        {"::::", "", false, "", 0},
    };
    for (const Row& row : rows) {
        // The upper-case names are blanked too, so that a proxy set on the machine running the
        // test cannot change a row.
        qvtest::ScopedEnv a("https_proxy", row.https), b("HTTPS_PROXY", ""), c("http_proxy", row.http),
            d("HTTP_PROXY", "");
        // The odd start values show that both outputs are written even when no proxy is found: x
        // and 9 must then be gone.
        std::string host = "x";
        uint16_t port = 9;
        EXPECT_EQ(CZRServerCom::GetIEProxySetting(host, port), row.found) << row.https << row.http;
        EXPECT_EQ(host, row.host);
        EXPECT_EQ(port, row.port);
    }
}

TEST_F(ServerComTest, ProxyChoiceFollowsConnselect) {
    qvtest::ScopedEnv env("https_proxy", "http://203.0.113.9:3128");
    proxy_.SetProxyHost("192.0.2.8");
    proxy_.SetProxyPort(8080);
    proxy_.SetProxyUser("bob");
    proxy_.SetProxyPassword("pw");
    struct Row {
        int32_t select;
        bool auth;
        std::string host, user;
        uint16_t port;
    };
    // Selection 0 uses no proxy, 1 uses the configured one and 2 the one from the environment. The
    // configured user is passed on only for selection 1 with authentication on; selection 2
    // ignores it even then.
    const Row rows[] = {{0, true, "", "", 0},
                        {1, false, "192.0.2.8", "", 8080},
                        {1, true, "192.0.2.8", "bob", 8080},
                        {2, true, "203.0.113.9", "", 3128}};
    for (const Row& row : rows) {
        proxy_.SetConnSelect(row.select);
        proxy_.SetProxyAuth(row.auth);
        CZRServerCom& com = MakeCom();
        EXPECT_EQ(com.GetClient()->GetProxyHost(), row.host) << row.select;
        EXPECT_EQ(com.GetClient()->GetProxyPort(), row.port);
        EXPECT_EQ(com.GetClient()->GetProxyUser(), row.user);
    }
}

// --- certificates ---

struct CertRow {
    const char* name;
    const char* cert;  // of the shared test certificates
    // Identifies the question put to the user, so each kind of certificate fault must lead to its
    // own question.
    uint32_t messageId;
};

class ServerComCertTest : public ServerComTest, public ::testing::WithParamInterface<CertRow> {};

TEST_P(ServerComCertTest, RefusedCertificateEndsWithoutRetry) {
    auto peer = StartPeer({}, true);
    ASSERT_TRUE(peer);
    // Restart with the certificate of the row (the first start made the CA bundle).
    TunnelPeerConfig config;
    // pki_ is null until a TLS peer has been started, which is why the plain start above has to
    // come first.
    config.tlsCert = pki_->Get(GetParam().cert).cert;
    config.tlsKey = pki_->Get(GetParam().cert).key;
    peer = StartPeer(config, true);
    ASSERT_TRUE(peer);
    connection_.SetBroker(Uri(*peer, true));
    // The session answers the certificate question with 0, a refusal.
    session_->answer_ = 0;
    CZRServerCom& com = MakeCom();
    EXPECT_EQ(com.Connect(), 0);
    // One question means that the refusal at the broker ended everything: no retry asked again,
    // and the server's certificate was never reached.
    ASSERT_EQ(session_->questions_.size(), 1u);
    EXPECT_EQ(session_->questions_[0].messageId, GetParam().messageId);
    EXPECT_EQ(session_->GetResultCode(), 0x10002u);
    EXPECT_EQ(session_->certificateAnswer_, 0);
    EXPECT_TRUE(session_->brokers_.empty());
}

TEST_P(ServerComCertTest, AcceptedCertificateIsRememberedForBrokerAndServer) {
    auto first = StartPeer({}, true);
    ASSERT_TRUE(first);
    TunnelPeerConfig config;
    config.tlsCert = pki_->Get(GetParam().cert).cert;
    config.tlsKey = pki_->Get(GetParam().cert).key;
    auto peer = StartPeer(config, true);
    ASSERT_TRUE(peer);
    connection_.SetBroker(Uri(*peer, true));
    session_->answer_ = 1;
    CZRServerCom& com = MakeCom();
    // Login is used instead of Connect, since Connect would go on to the missing adapter and end
    // with a failure code.
    EXPECT_EQ(Login(com), ZRSERVERCOM_INNER_CONNECTED) << peer->RawTranscript();
    ASSERT_EQ(session_->questions_.size(), 2u) << "one for the broker, one for the server";
    EXPECT_EQ(session_->questions_[0].messageId, GetParam().messageId);
    EXPECT_EQ(session_->certificateAnswer_, 1);
    EXPECT_EQ(session_->brokers_, std::set<std::string>{kName});
    EXPECT_EQ(session_->servers_, std::set<std::string>{kName});
    EXPECT_EQ(session_->GetResultCode(), 0u);

    // A later connect of the same connection asks nothing.
    com_.reset();
    // The new link shares the old session, which keeps the remembered answers. Its question list
    // is kept as well, so a count still at 2 means that this login added none.
    CZRServerCom& again = MakeCom();
    EXPECT_EQ(Login(again), ZRSERVERCOM_INNER_CONNECTED);
    EXPECT_EQ(session_->questions_.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServerComCertTest,
                         ::testing::Values(CertRow{"Untrusted", "stranger", 1010},
                                           CertRow{"Expired", "expired", 1027},
                                           CertRow{"OtherName", "other", 1032}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerComTest, CertificateCheckOffAsksNothing) {
    auto first = StartPeer({}, true);
    ASSERT_TRUE(first);
    TunnelPeerConfig config;
    // This is the certificate that raises question 1010 in the Untrusted row, so the silence here
    // comes from the switched-off check alone.
    config.tlsCert = pki_->Get("stranger").cert;
    config.tlsKey = pki_->Get("stranger").key;
    auto peer = StartPeer(config, true);
    ASSERT_TRUE(peer);
    connection_.SetBroker(Uri(*peer, true));
    connection_.SetServerCertCheck(false);
    CZRServerCom& com = MakeCom();
    EXPECT_EQ(Login(com), ZRSERVERCOM_INNER_CONNECTED);
    EXPECT_TRUE(session_->questions_.empty());
}

TEST_F(ServerComTest, TrustedTlsPeerLinksWithTheCaBundle) {
    auto peer = StartPeer({}, true);
    ASSERT_TRUE(peer);
    connection_.SetBroker(Uri(*peer, true));
    CZRServerCom& com = MakeCom();
    EXPECT_EQ(Login(com), ZRSERVERCOM_INNER_CONNECTED) << peer->RawTranscript();
    EXPECT_TRUE(session_->questions_.empty());
}

// Control characters are removed from the names, so a certificate cannot add lines of its own: the
// CR and LF in the organization vanish and its text joins up. Printable remains such as [31m stay.
// Name parts that are not set are left out together with their label.
TEST(ServerComTextTest, CertificateTextHasFourCleanLines) {
    Kvor::Net::SSLCertData record;
    record.issuer.commonName = "Test\x1b[31m CA";
    record.issuer.organization = "Quvo\r\nInjected: yes";
    record.subject.commonName = "localhost";
    record.subject.organizationalUnit = "Ops\x7f";
    record.notBefore = {2024, 1, 2, 3, 4, 5};
    record.notAfter = {2060, 12, 31, 23, 59, 59};
    EXPECT_EQ(CZRServerCom::MakeCertText(record),
              "CN=Test[31m CA, O=QuvoInjected: yes\r\n"
              "CN=localhost, OU=Ops\r\n"
              "2024/01/02 03:04:05\r\n"
              "2060/12/31 23:59:59\r\n");
    // A blank record still gives all four line ends, so a reader can count on the position of each
    // line.
    EXPECT_EQ(CZRServerCom::MakeCertText({}), "\r\n\r\n0000/00/00 00:00:00\r\n0000/00/00 00:00:00\r\n");
}

TEST(ServerComTextTest, ReadFileDataReadsToTheEnd) {
    qvtest::TempDir dir;
    // The last byte differs from the rest, so a read that stops short or repeats a block cannot
    // pass for the whole file.
    std::string big(5000, 'x');
    big[4999] = 'z';
    qvtest::WriteFileBytes(dir.Sub("big"), big);
    qvtest::WriteFileBytes(dir.Sub("empty"), "");
    // The file's bytes are appended to the text, so what was there before must still stand in
    // front.
    std::string text = "keep:";
    EXPECT_TRUE(CZRServerCom::ReadFileData(dir.Sub("big"), text));
    EXPECT_EQ(text, "keep:" + big);
    text.clear();
    // An empty file is a success that adds nothing, unlike a missing file or an empty path, which
    // both fail.
    EXPECT_TRUE(CZRServerCom::ReadFileData(dir.Sub("empty"), text));
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(CZRServerCom::ReadFileData(dir.Sub("missing"), text));
    EXPECT_FALSE(CZRServerCom::ReadFileData("", text));
}

// --- routes and DNS servers ---

TEST_F(ServerComTest, EmptyRouteAndDnsListsSucceedWithoutTheAdapter) {
    TunnelPeerConfig config;
    config.routes = {};
    config.dns = {};
    auto peer = StartPeer(config);
    ASSERT_TRUE(peer);
    connection_.SetBroker(Uri(*peer));
    CZRServerCom& com = MakeCom();  // no adapter set: any call would fail
    ASSERT_EQ(Login(com), ZRSERVERCOM_INNER_CONNECTED);
    EXPECT_EQ(com.SetROUTE(), 1);
    EXPECT_EQ(com.SetDNS(), 1);
    EXPECT_EQ(session_->GetResultCode(), 0u);
}

TEST_F(ServerComTest, RouteWithABadLengthFailsTheSetUp) {
    // The lengths are no number, one above the IPv6 limit of 128, absent and negative. Each must
    // be refused, not cut down to some usable length.
    for (const char* route : {"2001:db8::/abc", "2001:db8::/129", "2001:db8::/", "2001:db8::/-1"}) {
        TunnelPeerConfig config;
        config.routes = {route};
        auto peer = StartPeer(config);
        ASSERT_TRUE(peer);
        connection_.SetBroker(Uri(*peer));
        // The session is shared by all rounds, so the 0x50000 of the round before is cleared;
        // otherwise it would satisfy the check below by itself.
        session_->result_ = 0;
        CZRServerCom& com = MakeCom();
        CZRDriver driver;
        com.SetDriver(&driver);
        ASSERT_EQ(Login(com), ZRSERVERCOM_INNER_CONNECTED) << route;
        EXPECT_EQ(com.SetROUTE(), 0) << route;
        EXPECT_EQ(session_->GetResultCode(), 0x50000u) << route;
        // The link holds a pointer to this round's driver, so it must go before the driver leaves
        // scope.
        com_.reset();
    }
}

// --- frames ---

std::string Ipv4Packet(size_t size) {
    std::string p(size, '\0');
    // Version 4 with a header of five 32-bit words. Only this byte is a real header value; the
    // rest is a pattern, so the size must be at least 1.
    p[0] = 0x45;
    // The cast keeps the low byte, so the pattern wraps: i = 37 gives 259, stored as 3.
    for (size_t i = 1; i < size; ++i) p[i] = static_cast<char>(i * 7);
    return p;
}

std::string Ipv6Packet(size_t size) {
    std::string p(size, '\0');
    // Version 6 stands in the high four bits. The step of 3 gives other contents than the IPv4
    // pattern, so the two cannot be mistaken for each other.
    p[0] = 0x60;
    for (size_t i = 1; i < size; ++i) p[i] = static_cast<char>(i * 3);
    return p;
}

class ServerComFrameTest : public ServerComTest {
protected:
    // Brings a link up to running frames in the order it needs: peer, broker address, watch
    // interval, login, then Start. The wait for the linked event makes sure that the peer is ready
    // to take data commands. A failed ASSERT leaves only this function, not the calling test.
    void Link(TunnelPeerConfig config = {}, std::chrono::milliseconds watch = CZRServerCom::WATCH_INTERVAL) {
        peer_ = StartPeer(config);
        ASSERT_TRUE(peer_);
        connection_.SetBroker(Uri(*peer_));
        CZRServerCom& com = MakeCom();
        com.SetWatchInterval(watch);
        ASSERT_EQ(Login(com), ZRSERVERCOM_INNER_CONNECTED) << peer_->RawTranscript();
        ASSERT_TRUE(peer_->WaitForEvent("c0", "E", "linked"));
        ASSERT_EQ(com.Start(), 1);
    }

    bool SendData(const std::string& payload) {
        // Commands to the peer are text, so the binary payload is escaped.
        return peer_->Command("c0", "data " + TunnelPeer::Escape(payload));
    }

    bool WaitEnded(std::chrono::milliseconds limit = 5s) {
        // WaitForOne gives 0 when the item is signalled, here when the link's thread has ended;
        // another value means that the time ran out.
        return qv::platform::WaitForOne(com_->GetThreadEndItem(), limit) == 0;
    }

    std::unique_ptr<TunnelPeer> peer_;
};

TEST_F(ServerComFrameTest, FramesFromTheServerReachTheReceiveList) {
    Link();
    ASSERT_TRUE(SendData(Ipv4Packet(60)));
    ASSERT_TRUE(SendData("\x50\x01\x02\x03"));  // version 5: dropped
    ASSERT_TRUE(SendData(Ipv6Packet(80)));
    ASSERT_TRUE(Eventually([&] { return recv_.GetPacketCount() == 2; }));
    // The wait above stops as soon as two packets are there. This pause gives a wrongly accepted
    // third one time to show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recv_.GetPacketCount(), 2u);

    CZRPacket* first = recv_.GetHeadPacket();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetEtherType(), CZRPacket::ETHERTYPE_IPV4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first->GetPayloadData()), first->GetBufferSize()),
              Ipv4Packet(60));
    // GetHeadPacket leaves the packet in the list, so it must be removed before the next one can
    // be seen. Removal also gives its place back to the pool, which the last check relies on.
    recv_.RemovePacket(first);
    CZRPacket* second = recv_.GetHeadPacket();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetEtherType(), CZRPacket::ETHERTYPE_IPV6);
    EXPECT_EQ(second->GetBufferSize(), 80u);
    recv_.RemovePacket(second);
    EXPECT_EQ(recv_.GetFreeCount(), recv_.GetPoolSize());
}

TEST_F(ServerComFrameTest, EmptyFrameIsDropped) {
    Link();
    ASSERT_TRUE(SendData(""));
    ASSERT_TRUE(SendData(Ipv6Packet(48)));
    // Waits for at least one packet, so that a wrongly queued empty frame reaches the exact count
    // below and fails there.
    ASSERT_TRUE(Eventually([&] { return recv_.GetPacketCount() >= 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recv_.GetPacketCount(), 1u);
    EXPECT_EQ(recv_.GetHeadPacket()->GetBufferSize(), 48u);
}

TEST_F(ServerComFrameTest, ExhaustedPoolDropsFramesAndRecovers) {
    // Two places for five frames. The list is local while com_ is a member, so the link has to be
    // stopped and reset before this test returns.
    CZRPacketList small(2);
    com_.reset();
    peer_ = StartPeer({});
    ASSERT_TRUE(peer_);
    connection_.SetBroker(Uri(*peer_));
    CZRServerCom& com = MakeCom();
    // Replaces the fixture's list before Start, so no frame can go to the old one.
    com.SetRecvPacList(&small);
    ASSERT_EQ(Login(com), ZRSERVERCOM_INNER_CONNECTED);
    ASSERT_EQ(com.Start(), 1);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(SendData(Ipv4Packet(40 + i)));
    // The thread framework clears the error code as it goes, so the drops show in the
    // list alone: every frame reached the callback, two were queued.
    ASSERT_TRUE(Eventually([&] { return com.GetClient()->GetFrameCounters().framesReceived == 5; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(small.GetPacketCount(), 2u);
    while (CZRPacket* packet = small.GetHeadPacket()) small.RemovePacket(packet);
    EXPECT_EQ(small.GetFreeCount(), 2u);
    // 99 bytes matches none of the earlier frames of 40 to 44 bytes, so the packet found
    // afterwards must be the new one.
    ASSERT_TRUE(SendData(Ipv4Packet(99)));
    ASSERT_TRUE(Eventually([&] { return small.GetPacketCount() == 1; }));
    EXPECT_EQ(small.GetHeadPacket()->GetBufferSize(), 99u);
    com.SetStopping(true);
    EXPECT_EQ(com.Stop(), 1);
    com_.reset();
}

TEST_F(ServerComFrameTest, PacketsFromTheSendListReachTheServer) {
    Link();
    // Takes a packet from the pool, fills it and hands it to the send list, as a sender would. An
    // empty payload only sets the size to 0.
    auto queue = [&](const std::string& payload) {
        CZRPacket* packet = send_.CreatePacket();
        ASSERT_TRUE(packet);
        if (payload.empty())
            packet->SetBufferSize(0);
        else
            ASSERT_TRUE(packet->SetPayload(reinterpret_cast<const uint8_t*>(payload.data()),
                                           static_cast<uint32_t>(payload.size())));
        ASSERT_TRUE(send_.AddPacket(packet));
    };
    queue(Ipv6Packet(100));
    queue("");  // nothing to send: dropped, the rest still goes
    queue(Ipv4Packet(70));
    ASSERT_TRUE(Eventually([&] {
        auto stats = peer_->FrameStats("c0");
        return stats && stats->data == 2;
    })) << peer_->RawTranscript();
    auto stats = peer_->FrameStats("c0");
    // 100 + 70 bytes: the empty packet adds nothing to either count.
    EXPECT_EQ(stats->bytes, 170u);
    EXPECT_EQ(stats->bad, 0u);
    // All places must come back, including that of the dropped empty packet; a lost one would
    // shrink the pool for good.
    ASSERT_TRUE(Eventually([&] { return send_.GetFreeCount() == send_.GetPoolSize(); }));
}

// --- how the link ends ---

TEST_F(ServerComFrameTest, OrderedStopGivesResultZero) {
    Link();
    // The stopping mark is set before Stop, so that the end of the link counts as ordered and the
    // result stays 0, not 0x10000 as after a drop by the server.
    com_->SetStopping(true);
    EXPECT_EQ(com_->Stop(), 1);
    EXPECT_TRUE(peer_->WaitForEvent("c0", "E", "closed", 30s));
    EXPECT_EQ(session_->GetResultCode(), 0u);
    com_.reset();
}

TEST_F(ServerComFrameTest, ServerDropEndsTheThreadWithNetworkError) {
    Link();
    ASSERT_TRUE(peer_->Command("c0", "shutdown"));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(session_->GetResultCode(), 0x10000u);
    com_.reset();
}

TEST_F(ServerComFrameTest, ServerDropKeepsAnEarlierResult) {
    Link();
    // Set after Link, so that nothing done during the login can replace it. The drop then finds a
    // code other than 0 and must leave it alone.
    session_->SetResultCode(0x40004);
    ASSERT_TRUE(peer_->Command("c0", "shutdown"));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(session_->GetResultCode(), 0x40004u);
}

TEST_F(ServerComFrameTest, LoopbackTunnelStopsTheWatcherOnly) {
    session_->SetSessionStatus(ZRSESSION_STATUS_CONNECTED);
    // At 20 ms between looks, the 300 ms pause below leaves room for about fifteen, so a watcher
    // that wrongly ended the link would have done so by then.
    Link({}, 20ms);
    // The watcher sees 127.0.0.1 and ends; the link stays.
    std::this_thread::sleep_for(300ms);
    // A limit of 0 ms only polls. The frame sent next shows that the link still carries data and
    // is not merely unfinished.
    EXPECT_FALSE(qv::platform::WaitForOne(com_->GetThreadEndItem(), 0ms) == 0);
    ASSERT_TRUE(SendData(Ipv4Packet(30)));
    EXPECT_TRUE(Eventually([&] { return recv_.GetPacketCount() == 1; }));
}

}  // namespace
