// The broker clients against a test broker on Python's http.server: plain and TLS,
// HTTP/1.0 and chunked HTTP/1.1, directly and through squid.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/protocol/hub_broker_client.h"
#include "net/protocol/ppp_broker_client.h"
#include "net/socket/socket_exception.h"
#include "tests/net/ssl_test_util.h"
#include "tests/peers/scripted_server.h"
#include "tests/peers/squid_proxy.h"
#include "tests/peers/test_broker.h"

using namespace Kvor::ZR::Protocol;
using Kvor::Net::CSocketLibException;
using Kvor::Net::CSSLVerifyException;
using qvtest::BrokerConfig;
using qvtest::BrokerReply;
using qvtest::TestBroker;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPath = "/broker/query.cgi";

// What an exchange came to: the server it named, or the exception it threw.
struct Outcome {
    // A short label that Exchange sets in its catch blocks, not the C++ class name.
    std::string exception;  // the class, empty on success
    std::string message;
    // Stays 0 on success. For a failure it is the exception's GetCode, such as the HTTP status or
    // the number after "error=".
    int code = 0;
    std::string address;
    std::vector<uint16_t> ports;
};

// Turns a throwing call into a value that can be compared field by field. An exception of a type
// not caught here passes through and fails the test.
Outcome Exchange(CBrokerClient& client) {
    Outcome out;
    try {
        client.Exchange();
        // Read only after Exchange has returned normally, since it is the reply that supplies the
        // address and ports.
        out.address = client.GetServerAddress();
        out.ports = client.GetServerPorts();
    } catch (const CBrokerResponseErrorException& e) {
        // Assigning a whole new Outcome leaves address and ports empty, so a failing row also
        // checks that nothing is reported from a reply that was refused.
        out = {"ResponseError", e.GetMessage(), e.GetCode()};
    } catch (const CBrokerHTTPResponseErrorException& e) {
        out = {"HTTPResponseError", e.GetMessage(), e.GetCode()};
    } catch (const CBrokerTimeoutException& e) {
        out = {"Timeout", e.GetMessage(), e.GetCode()};
    } catch (const CSocketLibException& e) {
        out = {"Socket", e.GetMessage(), e.GetCode()};
    }
    return out;
}

class BrokerTest : public testing::Test {
protected:
    void StartBroker(const BrokerConfig& config) {
        std::string why;
        broker_ = TestBroker::Start(config, &why);
        // A fatal failure returns from this helper only. Callers that go on to use broker_ must
        // test HasFatalFailure first, or they would dereference null.
        ASSERT_TRUE(broker_) << why;
    }

    // TLS brokers show the localhost certificate of the shared test PKI.
    void StartTlsBroker(BrokerConfig config) {
        std::string why;
        pki_ = nettest::SharedPki::Get(&why);
        ASSERT_TRUE(pki_) << "no test certificates: " << why;
        // config is a copy, so adding the certificate and key does not change the caller's object.
        config.tlsCert = pki_->Get("localhost").cert;
        config.tlsKey = pki_->Get("localhost").key;
        StartBroker(config);
    }

    // Needs a running broker: its port is the one the proxy is told to allow for CONNECT, and
    // broker_ is dereferenced to get it.
    void StartSquid() {
        std::string why;
        squid_ = qvtest::SquidProxy::Start({.connectPorts = {broker_->port()}}, &why);
        // Skipping returns from this helper only, so the test body has to check IsSkipped and
        // return itself.
        if (!squid_) GTEST_SKIP() << "squid cannot run here: " << why;
    }

    // Builds a client for the broker that is already running, so broker_ must be set. The proxy is
    // used only if StartSquid ran before this call. TLS clients connect to "localhost" because
    // that is the name on the certificate the broker shows; plain ones use the numeric address.
    template <class Client>
    std::unique_ptr<Client> MakeClient(bool tls, const std::string& account = "alice",
                                       const std::string& password = "secret_1-x") {
        auto client = std::make_unique<Client>(tls ? "localhost" : "127.0.0.1", broker_->port(), tls, kPath,
                                               account, password);
        // Makes the test root the trusted issuer, without which the verification of the broker's
        // certificate could not succeed.
        if (tls) client->GetSocket()->SetCACertString(pki_->root().CertPem());
        if (squid_) client->GetSocket()->setProxy("127.0.0.1", squid_->port(), "", "");
        return client;
    }

    // The PPP request carries four client fields that the hub request lacks. They are set here to
    // fixed values, which PppRequestAndChunkedReply then expects byte for byte.
    std::unique_ptr<CPppBrokerClient> MakePpp(bool tls) {
        auto client = MakeClient<CPppBrokerClient>(tls);
        client->SetClientName(CPppBrokerClient::CLIENT_NAME);
        client->SetClientProductVersion(CPppBrokerClient::CLIENT_PRODUCT_VERSION);
        client->SetClientProtocolVersion(CPppBrokerClient::CLIENT_PROTOCOL_VERSION);
        client->SetClientOSType("Linux 6.1 x86_64");
        return client;
    }

    // A plain pointer to the shared certificates, which this fixture does not delete.
    qvtest::TestPki* pki_ = nullptr;
    std::unique_ptr<TestBroker> broker_;
    // Declared after broker_ and therefore destroyed before it, so the proxy goes away while its
    // target still exists.
    std::unique_ptr<qvtest::SquidProxy> squid_;
};

const std::string kHubBody =
    "server.hub.0.0.id=17\r\nserver.hub.0.0.ipaddr=192.0.2.10\r\nserver.hub.0.0.port=443\r\n";
// Several ports share one value, separated by commas, and are expected in the order written.
const std::string kPppBody =
    "broker.name=test\r\nbroker.product.version=1.0\r\nbroker.protocol.version=2\r\n"
    "server.ppp.ipaddr=2001:db8::5\r\nserver.ppp.port=1000,2000\r\n";

// The complete expected request, used for PPP requests as well. It is compared as one string, so
// the order of the headers and every line end count. Content-Length is computed from the body, so
// a body that differs by one character also changes the header.
std::string HubRequest(const std::string& host, const std::string& body) {
    return std::string("POST ") + kPath + " HTTP/1.1\r\nHost: " + host +
           "\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The request bytes, plain and TLS, directly and through squid.
class BrokerPaths : public BrokerTest, public testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(BrokerPaths, HubRequestAndReply) {
    auto [tls, viaSquid] = GetParam();
    BrokerConfig config{.replies = {BrokerReply::Ok(kHubBody)}};
    if (tls)
        StartTlsBroker(config);
    else
        StartBroker(config);
    // The helpers' fatal checks and skips do not end this test by themselves. Without this line a
    // failed start would go on to a null broker_.
    if (IsSkipped() || HasFatalFailure()) return;
    if (viaSquid) StartSquid();
    if (IsSkipped()) return;
    // An ampersand in the account goes as it stands.
    auto client = MakeClient<CHubBrokerClient>(tls, "user&name", "pw_1-x");
    Outcome out = Exchange(*client);
    EXPECT_EQ(out.exception, "") << out.message;
    EXPECT_EQ(out.address, "192.0.2.10");
    EXPECT_EQ(out.ports, std::vector<uint16_t>{443});
    // The expected bytes do not depend on viaSquid: the broker must see the same path and Host
    // line through the proxy as on a direct connection.
    EXPECT_EQ(broker_->Request(),
              HubRequest(tls ? "localhost" : "127.0.0.1",
                         "request=server.hub&self.account.name=user&name&self.account.password=pw_1-x"));
}

// Covers the longer request together with a chunked reply and a list of two ports. The values are
// sent unencoded, so the blanks in "Linux 6.1 x86_64" appear as they are in the body.
TEST_P(BrokerPaths, PppRequestAndChunkedReply) {
    auto [tls, viaSquid] = GetParam();
    BrokerConfig config{.replies = {BrokerReply::Chunked(kPppBody)}};
    if (tls)
        StartTlsBroker(config);
    else
        StartBroker(config);
    if (IsSkipped() || HasFatalFailure()) return;
    if (viaSquid) StartSquid();
    if (IsSkipped()) return;
    auto client = MakePpp(tls);
    Outcome out = Exchange(*client);
    EXPECT_EQ(out.exception, "") << out.message;
    EXPECT_EQ(out.address, "2001:db8::5");
    EXPECT_EQ(out.ports, (std::vector<uint16_t>{1000, 2000}));
    EXPECT_EQ(broker_->Request(),
              HubRequest(tls ? "localhost" : "127.0.0.1",
                         "request=server.ppp&client.name=zrprotocol.dll&client.product.version=1.0.0.1"
                         "&client.protocol.version=2&client.ostype=Linux 6.1 x86_64"
                         "&self.account.name=alice&self.account.password=secret_1-x"));
}

// Combining the two flags gives four tests, from PlainDirect to TlsThroughSquid. The names are
// plain letters because gtest does not allow blanks or punctuation in them.
INSTANTIATE_TEST_SUITE_P(Paths, BrokerPaths, testing::Combine(testing::Bool(), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                             return std::string(std::get<0>(info.param) ? "Tls" : "Plain") +
                                    (std::get<1>(info.param) ? "ThroughSquid" : "Direct");
                         });

// One row of the reply table: what the broker sends and what the client makes of it.
struct ReplyCase {
    // Shown through SCOPED_TRACE and not used as a gtest name, so it may contain blanks and
    // commas.
    const char* name;
    BrokerReply reply;
    Outcome expected;
};

// The expected result of a good reply: the exception and message stay empty and the code stays 0.
Outcome Ok(std::string address, std::vector<uint16_t> ports) {
    return {.address = std::move(address), .ports = std::move(ports)};
}
// The default -1 is the code the rows expect when the broker supplied no number, as with an
// unreadable reply or a timeout. Rows with an error number or an HTTP status pass it explicitly.
Outcome Fails(std::string exception, std::string message, int code = -1) {
    return {std::move(exception), std::move(message), code};
}

// Compares each field without stopping, so one run shows every field that differs. The message is
// added to the first check because it usually says why an unexpected exception came.
void ExpectOutcome(const Outcome& got, const Outcome& want) {
    EXPECT_EQ(got.exception, want.exception) << got.message;
    EXPECT_EQ(got.message, want.message);
    EXPECT_EQ(got.code, want.code);
    EXPECT_EQ(got.address, want.address);
    EXPECT_EQ(got.ports, want.ports);
}

// Runs the rows against one broker that answers the N-th connection with the N-th row.
template <class MakeClient>
void RunTable(BrokerTest& test, const std::vector<ReplyCase>& rows, std::unique_ptr<TestBroker>& broker,
              MakeClient make) {
    BrokerConfig config;
    // Replies are queued in row order, which is what ties a row to its connection.
    for (const ReplyCase& row : rows) config.replies.push_back(row.reply);
    std::string why;
    broker = TestBroker::Start(config, &why);
    ASSERT_TRUE(broker) << why;
    // Each row gets a new client that should connect once. If a client connected twice, or not at
    // all, the following rows would meet the wrong replies, so look at the first failing row
    // before the later ones.
    for (const ReplyCase& row : rows) {
        SCOPED_TRACE(row.name);
        // Called only after broker has been filled in above, because the callers' lambdas read the
        // port from the fixture's broker_, which is the same object.
        auto client = make();
        ExpectOutcome(Exchange(*client), row.expected);
    }
    (void)test;
}

// The body is kept whatever the status, so a row can show that a 302 is refused even when it comes
// with a complete, valid body.
BrokerReply Status(int status, std::string body) {
    BrokerReply r = BrokerReply::Ok(std::move(body));
    r.status = status;
    return r;
}

// Without a stated length the client can tell the end of the body only by the connection closing.
BrokerReply UntilClose(std::string body) {
    BrokerReply r = BrokerReply::Ok(std::move(body));
    r.noLength = true;
    return r;
}

// Each row isolates one rule of the hub reply. Keys may come in any order among unknown ones, and
// LF alone is enough to end a value. An error entry wins over a complete set of keys, matches a
// key that merely ends in "error", and needs CRLF after it. A port must lie in 1 to 65535, so 0
// and 70000 are both refused.
TEST_F(BrokerTest, HubReplyTable) {
    // Common start of the parser's own failures; the text in brackets names the cause. Errors
    // reported by the broker use a different message and carry its number.
    const std::string hub = "CHubBrokerClient Response Analysis Error occurred ";
    const std::vector<ReplyCase> rows = {
        {"crlf line ends: the CR leaves the values", BrokerReply::Ok(kHubBody), Ok("192.0.2.10", {443})},
        {"lf line ends, any order, other keys",
         BrokerReply::Ok(
             "x=1\nserver.hub.0.0.port=8443\nserver.hub.0.0.ipaddr=2001:db8::1\nserver.hub.0.0.id=a\n"),
         Ok("2001:db8::1", {8443})},
        {"chunked", BrokerReply::Chunked(kHubBody), Ok("192.0.2.10", {443})},
        {"body up to the close", UntilClose(kHubBody), Ok("192.0.2.10", {443})},
        {"error beside every key", BrokerReply::Ok(kHubBody + "error=5\r\n"),
         Fails("ResponseError", "CHubBrokerClient Response Error occurred", 5)},
        {"a key ending in error", BrokerReply::Ok("lasterror=12\r\n" + kHubBody),
         Fails("ResponseError", "CHubBrokerClient Response Error occurred", 12)},
        {"error without crlf", BrokerReply::Ok(kHubBody + "error=5"),
         Fails("ResponseError", hub + "(no crlf)")},
        {"missing port key", BrokerReply::Ok("server.hub.0.0.id=17\r\nserver.hub.0.0.ipaddr=192.0.2.10\r\n"),
         Fails("ResponseError", hub + "(no item)")},
        {"missing id key", BrokerReply::Ok("server.hub.0.0.ipaddr=192.0.2.10\nserver.hub.0.0.port=443\n"),
         Fails("ResponseError", hub + "(no item)")},
        {"missing end mark",
         BrokerReply::Ok("server.hub.0.0.id=17\nserver.hub.0.0.ipaddr=192.0.2.10\nserver.hub.0.0.port=443"),
         Fails("ResponseError", hub + "(no crlf)")},
        {"empty address",
         BrokerReply::Ok("server.hub.0.0.id=17\r\nserver.hub.0.0.ipaddr=\r\nserver.hub.0.0.port=443\r\n"),
         Fails("ResponseError", hub + "(no value)")},
        {"port 0", BrokerReply::Ok("server.hub.0.0.id=1\nserver.hub.0.0.ipaddr=h\nserver.hub.0.0.port=0\n"),
         Fails("ResponseError", hub + "(bad port)")},
        {"port 70000",
         BrokerReply::Ok("server.hub.0.0.id=1\nserver.hub.0.0.ipaddr=h\nserver.hub.0.0.port=70000\n"),
         Fails("ResponseError", hub + "(bad port)")},
        {"status 302", Status(302, kHubBody),
         Fails("HTTPResponseError", "HTTP Response Status Code Error occurred", 302)},
        {"status 500", Status(500, ""),
         Fails("HTTPResponseError", "HTTP Response Status Code Error occurred", 500)},
        {"no blank in the reply", BrokerReply::Raw("garbage\r\n\r\n" + kHubBody),
         Fails("HTTPResponseError", "CBrokerClient Response Analysis Error occurred (no http status code)")},
        {"nothing at all", BrokerReply::Raw(""),
         Fails("HTTPResponseError", "CBrokerClient Response Analysis Error occurred (no http status code)")},
        {"no body", BrokerReply::Raw("HTTP/1.0 200 OK\r\nServer: x\r\n"),
         Fails("ResponseError", hub + "(no body)")},
        {"broken chunks", BrokerReply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
         Fails("HTTPResponseError", "CBrokerClient Response Analysis Error occurred (bad body framing)")},
    };
    // RunTable is not a member of the fixture and cannot reach the protected broker_, so it is
    // passed by reference, and the lambda builds the client on the fixture's behalf.
    RunTable(*this, rows, broker_, [&] { return MakeClient<CHubBrokerClient>(false); });
}

// Here values must end in CRLF, unlike in the hub reply, where LF alone will do. One bad piece
// spoils the whole port list: "1000,,2000" and "1000,x" are refused outright and do not yield port
// 1000.
TEST_F(BrokerTest, PppReplyTable) {
    const std::string ppp = "CPppBrokerClient Response Analysis Error occurred ";
    const std::string head =
        "broker.name=test\r\nbroker.product.version=1.0\r\nbroker.protocol.version=2\r\n";
    const std::vector<ReplyCase> rows = {
        {"all keys", BrokerReply::Ok(kPppBody), Ok("2001:db8::5", {1000, 2000})},
        {"keys in another order",
         BrokerReply::Ok("server.ppp.port=5\r\nserver.ppp.ipaddr=192.0.2.7\r\n" + head),
         Ok("192.0.2.7", {5})},
        {"chunked in one-byte pieces",
         [&] {
             BrokerReply r = BrokerReply::Chunked(kPppBody);
             // Chunks of one byte put a chunk border inside every key and value, so parsing before
             // the body is joined together would fail.
             r.chunk = 1;
             return r;
         }(),
         Ok("2001:db8::5", {1000, 2000})},
        {"an empty port piece",
         BrokerReply::Ok(head + "server.ppp.ipaddr=h\r\nserver.ppp.port=1000,,2000\r\n"),
         Fails("ResponseError", ppp + "(bad port)")},
        {"a port that is no number",
         BrokerReply::Ok(head + "server.ppp.ipaddr=h\r\nserver.ppp.port=1000,x\r\n"),
         Fails("ResponseError", ppp + "(bad port)")},
        {"error number", BrokerReply::Ok(kPppBody + "error=403\r\n"),
         Fails("ResponseError", "CPppBrokerClient Response Error occurred", 403)},
        {"missing protocol version",
         BrokerReply::Ok(
             "broker.name=t\r\nbroker.product.version=1\r\nserver.ppp.ipaddr=h\r\nserver.ppp.port=1\r\n"),
         Fails("ResponseError", ppp + "(no item)")},
        {"lf alone is no end mark",
         BrokerReply::Ok("broker.name=t\nbroker.product.version=1\nbroker.protocol.version=2\n"
                         "server.ppp.ipaddr=h\nserver.ppp.port=1\n"),
         Fails("ResponseError", ppp + "(no crlf)")},
        {"empty address", BrokerReply::Ok(head + "server.ppp.ipaddr=\r\nserver.ppp.port=1\r\n"),
         Fails("ResponseError", ppp + "(no value)")},
        {"no body", BrokerReply::Raw("HTTP/1.0 200 OK\r\n"), Fails("ResponseError", ppp + "(no body)")},
    };
    RunTable(*this, rows, broker_, [&] { return MakePpp(false); });
}

TEST_F(BrokerTest, TrickleIsStoppedByTheTimeLimit) {
    BrokerReply slow = BrokerReply::Ok(kHubBody);
    slow.trickleMs = 500;  // the whole reply would take over a minute
    StartBroker({.replies = {slow}});
    auto client = MakeClient<CHubBrokerClient>(false);
    // The first limit bounds the wait for more data and the second the whole reply. A piece
    // arrives every 500 ms, well within 2 s, so only the total of 1 s can stop this exchange.
    client->SetReplyLimits(2s, 1s, CBrokerClient::REPLY_SIZE_LIMIT);
    auto start = std::chrono::steady_clock::now();
    ExpectOutcome(Exchange(*client), Fails("Timeout", "CBrokerClient Recv Timeout"));
    // A loose bound for slow machines that is still far below the time the full reply would need.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(BrokerTest, SilenceBeforeTheCloseIsARecvTimeout) {
    BrokerReply silent = UntilClose(kHubBody);
    // The broker keeps the connection open for 5 s after the body. With no length given, the
    // client cannot know that it already has everything.
    silent.holdMs = 5000;
    StartBroker({.replies = {silent}});
    auto client = MakeClient<CHubBrokerClient>(false);
    // The 300 ms wait runs out long before the broker closes at 5 s or the total of 10 s is
    // reached. Although the body has arrived whole, the result must be a timeout and not a
    // success.
    client->SetReplyLimits(300ms, 10s, CBrokerClient::REPLY_SIZE_LIMIT);
    ExpectOutcome(Exchange(*client), Fails("Timeout", "CBrokerClient Recv Timeout"));
}

// The opposite of the silence test: a Content-Length or the last chunk tells the client that the
// reply is complete, so it must not wait for the close.
TEST_F(BrokerTest, ReplyThatIsWholeNeedsNoClose) {
    BrokerReply sized = BrokerReply::Ok(kHubBody);
    sized.holdMs = 60000;
    BrokerReply chunked = BrokerReply::Chunked(kHubBody);
    chunked.holdMs = 60000;
    StartBroker({.replies = {sized, chunked}});
    // The first connection gets the sized reply and the second the chunked one. Both are held open
    // for 60 s, so finishing within 20 s shows that the client did not wait.
    for (int i = 0; i < 2; ++i) {
        auto client = MakeClient<CHubBrokerClient>(false);
        auto start = std::chrono::steady_clock::now();
        ExpectOutcome(Exchange(*client), Ok("192.0.2.10", {443}));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    }
}

TEST_F(BrokerTest, OversizedReplyIsRefused) {
    StartBroker({.replies = {BrokerReply::Ok(kHubBody + std::string(5000, 'x'))}});
    auto client = MakeClient<CHubBrokerClient>(false);
    // The 5000 filler bytes exceed the limit of 1024. The wanted keys come first in the body, so a
    // client that cut the reply short and parsed the rest would wrongly succeed.
    client->SetReplyLimits(2s, 10s, 1024);
    ExpectOutcome(
        Exchange(*client),
        Fails("HTTPResponseError", "CBrokerClient Response Analysis Error occurred (reply too long)"));
}

// Python closes its TLS connections without close_notify: that close ends the reply.
TEST_F(BrokerTest, TlsBrokerThatClosesWithoutCloseNotifyEndsTheReply) {
    // With no length in the reply, the close is the only end there is, so treating the missing
    // close_notify as an error would lose a good reply.
    StartTlsBroker({.replies = {UntilClose(kHubBody)}});
    if (IsSkipped() || HasFatalFailure()) return;
    auto client = MakeClient<CHubBrokerClient>(true);
    ExpectOutcome(Exchange(*client), Ok("192.0.2.10", {443}));
}

TEST_F(BrokerTest, UntrustedTlsBrokerIsAVerifyFailure) {
    StartTlsBroker({.replies = {BrokerReply::Ok(kHubBody)}});
    if (IsSkipped() || HasFatalFailure()) return;
    // Built by hand, because MakeClient would install the root that issued the broker's
    // certificate.
    CHubBrokerClient client("localhost", broker_->port(), true, kPath, "alice", "secret");
    client.GetSocket()->SetCACertString(pki_->Get("otherroot").CertPem());
    try {
        client.Exchange();
        // Reached only if nothing was thrown; without it, a client that accepted the certificate
        // would pass the test unless the last check caught it.
        ADD_FAILURE() << "the exchange passed";
    } catch (const CSSLVerifyException& e) {
        EXPECT_EQ(e.GetCode(), CSSLVerifyException::KIND_VERIFY_RESULT);
    }
    // The account and password travel in the request, so verification has to fail before any of it
    // is sent.
    EXPECT_EQ(broker_->Request(), "");
}

TEST_F(BrokerTest, PathThatCouldSplitTheRequestIsRefused) {
    StartBroker({.replies = {BrokerReply::Ok(kHubBody)}});
    // The CR LF in the path would end the request line early and turn the rest into a header line
    // of its own.
    CHubBrokerClient client("127.0.0.1", broker_->port(), false, "/a\r\nX-Injected: 1", "alice", "secret");
    EXPECT_THROW(client.Exchange(), CBrokerException);
    // The refusal must come before sending: an exception thrown after the request had gone out
    // would satisfy the check above but not this one.
    EXPECT_EQ(broker_->Request(), "");
}

TEST_F(BrokerTest, UnreachableBrokerIsASocketFailure) {
    // No broker is started here, and the port is one where nothing should be listening, so the
    // connection attempt itself fails. With TLS off, the exception expected is the plain socket
    // one.
    CHubBrokerClient client("127.0.0.1", qvtest::FreeLoopbackPort(), false, kPath, "alice", "secret");
    EXPECT_THROW(client.Exchange(), Kvor::Net::CNonSSLSocketException);
}

}  // namespace
