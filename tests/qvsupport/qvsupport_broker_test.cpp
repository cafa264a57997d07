// qvsupport's connection diagnostics against a loopback TLS test broker: a pass for each
// broker URI with its traces and port list, a URI that is no use, a server address that
// could read as an option, and the proxy of user.dat.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/config_user.h"
#include "tests/peers/squid_proxy.h"
#include "tests/peers/test_broker.h"
#include "tests/peers/test_pki.h"
#include "tests/qvsupport/support_install.h"
#include "tests/support/sample_config.h"

using qvtest::BrokerConfig;
using qvtest::BrokerReply;
using supporttest::InOrder;
using supporttest::RunProgram;
using supporttest::SupportInstall;

namespace {

// A broker's answer that names the server to trace and two ports, which the report lists one to a
// line.
std::string PppReply(const std::string& address) {
    return "broker.name=test\r\nbroker.product.version=1.0\r\nbroker.protocol.version=2\r\n"
           "server.ppp.ipaddr=" +
           address + "\r\nserver.ppp.port=1000,2000\r\n";
}

std::string Header(const std::string& text) { return "\n\n" + text + "\n\n"; }

// Counts matches that do not overlap. The part must not be empty, since the search would then stay
// at the same place.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Holds a qvsupport installation and a TLS broker on loopback. A test calls StartBroker first,
// because BrokerUri needs the broker's port, then Configure, SetProxy where a proxy is wanted, and
// Report to run the program. Members are destroyed in reverse order, so the broker goes before the
// certificates it was given.
class QvsupportBrokerTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pki_ = qvtest::TestPki::Create(&why);
        ASSERT_TRUE(pki_) << "no test certificates: " << why;
        pki_->Issue("localhost", "/CN=localhost", "root");
        // The root that issued the broker's certificate goes into the installation's bundle;
        // without it the program would have no reason to accept the broker.
        install_.Write("cert/ca-bundle.crt", pki_->root().CertPem());
    }

    // The replies are listed in the order in which the requests are expected to arrive.
    void StartBroker(std::vector<BrokerReply> replies) {
        BrokerConfig config;
        config.replies = std::move(replies);
        config.tlsCert = pki_->Get("localhost").cert;
        config.tlsKey = pki_->Get("localhost").key;
        std::string why;
        broker_ = qvtest::TestBroker::Start(config, &why);
        ASSERT_TRUE(broker_) << why;
    }

    std::string BrokerUri(const std::string& path) const {
        return "https://localhost:" + std::to_string(broker_->port()) + path;
    }

    void Configure(const std::vector<qvtest::SampleConnection>& connections) {
        qvtest::SampleConfig config;
        config.connections = connections;
        ASSERT_TRUE(qvtest::WriteSampleConfiguration(install_.folder(), config));
    }

    void SetProxy(uint16_t port, bool auth) {
        CConfigUser user;
        // Loading first keeps the other settings of the user file. Name and password are stored
        // whatever auth says, so a test can tell credentials that are merely stored from
        // credentials in use.
        ASSERT_TRUE(user.Load());
        CConfigUserProxyInfo& proxy = *user.GetProxyInfo();
        proxy.SetConnSelect(PROXY_CONNSELECT_CONFIGURED);
        proxy.SetProxyHost("127.0.0.1");
        proxy.SetProxyPort(port);
        proxy.SetProxyAuth(auth);
        proxy.SetProxyUser("proxyuser");
        proxy.SetProxyPassword("proxysecret");
        ASSERT_TRUE(user.Save());
    }

    std::string Report() {
        auto run = RunProgram({install_.Program(), install_.Sub("report.txt")});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return qvtest::ReadFileBytes(install_.Sub("report.txt"));
    }

    SupportInstall install_;
    std::unique_ptr<qvtest::TestPki> pki_;
    std::unique_ptr<qvtest::TestBroker> broker_;
};

TEST_F(QvsupportBrokerTest, EachBrokerUriGetsItsTracesAndPortListAndABadOneOnlyEndsItsConnection) {
    // Three replies stand against four broker URIs with a scheme, because /never must go unasked.
    // If it were asked, it would use up the "-x" reply meant for /c.
    StartBroker({BrokerReply::Ok(PppReply("127.0.0.1")), BrokerReply::Ok(PppReply("127.0.0.2")),
                 BrokerReply::Ok(PppReply("-x"))});
    Configure({{.name = "two", .broker = BrokerUri("/a") + ";" + BrokerUri("/b")},
               {.name = "malformed", .broker = "broker.example/no-scheme;" + BrokerUri("/never")},
               {.name = "dash", .broker = BrokerUri("/c")}});
    std::string report = Report();

    const std::string target = "/tracepath localhost:" + std::to_string(broker_->port()) + "\n";
    const std::string ports = "ZR Server Port No.\n1000\n2000\n";
    EXPECT_TRUE(InOrder(
        report,
        {Header("[ip route]"),
         // two: one pass per URI, the trace target with its port
         Header("[tracepath broker]"), "ZR32SUPPORT>", target, Header("[tracepath server]"), "ZR32SUPPORT>",
         "/tracepath 127.0.0.1\n", ports, Header("[tracepath broker]"), "ZR32SUPPORT>", target,
         Header("[tracepath server]"), "ZR32SUPPORT>", "/tracepath 127.0.0.2\n", ports,
         // malformed: its second URI is not tried, the next connection is
         Header("[tracepath broker]"),
         "ZR32SUPPORT>no broker address to test: \"broker.example/no-scheme\"\n",
         // dash: the broker's server address is not traced, its ports are listed
         Header("[tracepath broker]"), "ZR32SUPPORT>", target, Header("[tracepath server]"),
         "ZR32SUPPORT>refused to trace the server address \"-x\"\n", ports, Header("[Process list]")}))
        << report;
    // Two passes for "two" and one each for "malformed" and "dash" make four. "malformed" stops
    // before its server section, which leaves three.
    EXPECT_EQ(Count(report, Header("[tracepath broker]")), 4u) << report;
    EXPECT_EQ(Count(report, Header("[tracepath server]")), 3u) << report;
    // The refusal message has a quote between -x and the line end, so it does not match; a command
    // line ending in -x would.
    EXPECT_EQ(report.find("-x\n"), std::string::npos) << "no command got \"-x\"";
    // The broker was asked as the service asks it, with the connection's account.
    EXPECT_NE(broker_->Request(0).find("POST /a "), std::string::npos) << broker_->Request(0);
    EXPECT_NE(broker_->Request(0).find("self.account.name=alice@example.com"), std::string::npos);
    // Index 2, the third request, is already /c: after /a and /b nothing was sent for "malformed".
    EXPECT_NE(broker_->Request(2).find("POST /c "), std::string::npos) << broker_->Request(2);
    EXPECT_EQ(broker_->Request(3), "") << "the malformed connection's second URI was asked";
}

TEST_F(QvsupportBrokerTest, ABrokerThatCannotBeReachedOrTrustedLeavesTheServerUntraced) {
    StartBroker({BrokerReply::Ok(PppReply("127.0.0.1"))});
    // Replaces the root written by SetUp, so the broker's certificate cannot be verified. The
    // server section is still begun, but it has no ports to list.
    install_.Write("cert/ca-bundle.crt", "");  // no authority trusted
    Configure({{.name = "untrusted", .broker = BrokerUri("/a")},
               {.name = "empty", .broker = ""},
               {.name = "dashhost", .broker = "https://-oops/x"}});
    std::string report = Report();
    // The port heading and the next header are joined into one string, so no port line can stand
    // between them. The URI of "dashhost" has a proper scheme and so yields a host; it is the host
    // itself that is refused, and no server section follows.
    EXPECT_TRUE(InOrder(
        report,
        {Header("[tracepath broker]"), Header("[tracepath server]"),
         "ZR Server Port No.\n" + Header("[tracepath broker]") +
             "ZR32SUPPORT>no broker address to test: \"\"\n" + Header("[tracepath broker]") +
             "ZR32SUPPORT>refused to trace the broker address \"-oops\"\n" + Header("[Process list]")}))
        << report;
}

TEST_F(QvsupportBrokerTest, TheBrokerIsAskedThroughTheProxyOfTheUserFileWithoutCredentialsUnlessAuthIsOn) {
    StartBroker({BrokerReply::Ok(PppReply("127.0.0.1"))});
    Configure({{.name = "proxied", .broker = BrokerUri("/a")}});
    std::string why;
    auto squid = qvtest::SquidProxy::Start(
        qvtest::SquidConfig{.connectPorts = {broker_->port()}}.RequireBasicAuth("proxyuser:$apr1$x$x\n"),
        &why);
    // Squid may not be able to run here, which skips the test. The second start below is asserted
    // instead, because by then squid has already run once.
    if (!squid) GTEST_SKIP() << "squid cannot run here: " << why;

    SetProxy(squid->port(), false);
    std::string refused = Report();
    EXPECT_TRUE(
        InOrder(refused, {Header("[tracepath server]"), "ZR Server Port No.\n" + Header("[Process list]")}))
        << "without credentials the proxy refuses: " << refused;
    // The request did not get past the proxy, so the single scripted reply is still there for the
    // second run.
    EXPECT_EQ(broker_->Request(0), "");

    auto open = qvtest::SquidProxy::Start(qvtest::SquidConfig{.connectPorts = {broker_->port()}}, &why);
    ASSERT_TRUE(open) << why;
    SetProxy(open->port(), false);
    std::string report = Report();
    EXPECT_TRUE(InOrder(
        report, {Header("[tracepath server]"), "/tracepath 127.0.0.1\n", "ZR Server Port No.\n1000\n"}))
        << report;
    // The loopback broker could also be reached directly, so the proxy's own log has to show which
    // way the request took.
    EXPECT_NE(open->AccessLog().find("CONNECT localhost:" + std::to_string(broker_->port())),
              std::string::npos)
        << open->AccessLog();
}

}  // namespace
