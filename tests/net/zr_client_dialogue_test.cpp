// The tunnel client against qv_tunnel_peer over TCP and TLS: the dialogues byte for byte,
// segmentation, port rotation, the fault switches and hostile replies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/protocol/zr_hub_client.h"
#include "net/protocol/zr_ppp_client.h"
#include "net/socket/socket_exception.h"
#include "net/util/util.h"
#include "tests/net/zr_client_test_util.h"
#include "tests/peers/scripted_server.h"

using namespace Kvor::ZR::Protocol;
using namespace nettest;
using namespace std::chrono_literals;
using namespace std::string_literals;
using qvtest::TunnelPeerConfig;

namespace {

// The digests, worked out apart from the library (Python's hashlib):
// md5("c0ffee42" "alice" "secret_1-x") and md5("secret_1-x" "alice" "5e551042").
constexpr const char* kPassDigest = "16d52dc57bf7d8415cac6d703c49ab4d";
// Account and password stand in both digests, in a different order: the password is last in the
// first and first in the second. Changing either value in the fixture means working out both
// digests again.
constexpr const char* kSessionDigest = "005d271407c1ca8347c80cdd5619b204";

// The s suffix makes the first piece a std::string; without it the sum would try to add two
// pointers.
std::string PassLine() { return "PASS <"s + kPassDigest + "> <" + TunnelFixture::kAntiOverlap + ">\r\n"; }

// Takes the version the client settles on, not the one in the banner: banner 9 is answered with
// "/PPP/2". The system's name is asked at run time, so the expected line fits the machine the test
// runs on.
std::string PppUserAgent(int version) {
    return "UA "s + TunnelFixture::kClientName + "/" + TunnelFixture::kClientVersion + "/" +
           Kvor::Util::CUtil::GetOSName() + "/PPP/" + std::to_string(version) + "\r\n";
}

// A variant of the dialogue: the peer's kind and banner version, and what is expected.
struct Variant {
    const char* name;
    // Chooses the peer's dialogue, "hub" or "ppp", and in the test also which assigned values to
    // expect.
    const char* kind;
    int bannerVersion;
    // The whole of what the client sends as lines on its first control connection, in order.
    std::vector<std::string> controlLines;
    // Empty where the client must not open a session connection, as with the hub and with version
    // 1.
    std::vector<std::string> sessionLines;
    // A std::string because the frames hold zero bytes.
    std::string closeFrame;
};

// The close frames need the s suffix: a plain literal would end at its first zero byte, and the
// frame of version 0 would be empty. For the ppp kind the first byte is the settled version, so
// banner 9 expects the same frame as banner 2, while banner 0 keeps 0 in both the UA line and the
// frame.
std::vector<Variant> Variants() {
    return {
        {"Hub",
         "hub",
         2,
         {"UA VastrelStackClient\r\n", "QuvoTest\r\n", "USER alice\r\n", PassLine(), "HWADDR\r\n",
          "IPADDR\r\n", "ROUTE\r\n", "LINK\r\n"},
         {},
         "\x10\x00"s},
        {"PppVersion1",
         "ppp",
         1,
         {PppUserAgent(1), "USER alice\r\n", PassLine(), "ROUTE\r\n", "IPADDR\r\n", "DNSADDR\r\n",
          "LINK\r\n"},
         {},
         "\x01\x01\x00\x00"s},
        {"PppVersion2",
         "ppp",
         2,
         {PppUserAgent(2), "USER alice\r\n", PassLine(), "ROUTE\r\n", "IPADDR\r\n", "DNSADDR\r\n",
          "LINK\r\n"},
         {"SESSION <"s + kSessionDigest + ">\r\n"},
         "\x02\x01\x00\x00"s},
        // A newer server speaks version 2 with this client.
        {"PppVersion9",
         "ppp",
         9,
         {PppUserAgent(2), "USER alice\r\n", PassLine(), "ROUTE\r\n", "IPADDR\r\n", "DNSADDR\r\n",
          "LINK\r\n"},
         {"SESSION <"s + kSessionDigest + ">\r\n"},
         "\x02\x01\x00\x00"s},
        // Any version but 1 takes the session connection.
        {"PppVersion0",
         "ppp",
         0,
         {PppUserAgent(0), "USER alice\r\n", PassLine(), "ROUTE\r\n", "IPADDR\r\n", "DNSADDR\r\n",
          "LINK\r\n"},
         {"SESSION <"s + kSessionDigest + ">\r\n"},
         "\x00\x01\x00\x00"s},
    };
}

// Gives the peer the same names, versions and anti-overlap value as the client uses. The DNS
// servers are set for the hub as well, though its client never asks for them, and the test checks
// that its list stays empty.
TunnelPeerConfig PeerFor(const Variant& v) {
    TunnelPeerConfig config;
    config.kind = v.kind;
    config.pppVersion = v.bannerVersion;
    config.clientName = TunnelFixture::kClientName;
    config.clientVersion = TunnelFixture::kClientVersion;
    config.osName = Kvor::Util::CUtil::GetOSName();
    config.antiOverlap = TunnelFixture::kAntiOverlap;
    // Two routes and two DNS servers, so that a lost entry or a changed order shows.
    config.routes = {"2001:db8::/32", "2001:db8:ffff::/48"};
    config.dns = {"2001:db8::53", "2001:db8::35"};
    return config;
}

class Dialogue : public TunnelFixture, public testing::WithParamInterface<std::tuple<Variant, bool>> {};

TEST_P(Dialogue, LinesByteForByteAndTheAssignedValues) {
    const auto& [v, tls] = GetParam();
    StartPeer(PeerFor(v), tls);
    if (HasFatalFailure()) return;
    auto client = MakeClient();
    // Fatal, because the values checked below exist only on a link.
    ASSERT_EQ(Connect(*client), Linked()) << peer_->RawTranscript();

    EXPECT_EQ(client->GetState(), CZRClient::STATE_LINKED);
    EXPECT_EQ(client->GetSubState(), CZRClient::SUB_LINK);
    EXPECT_TRUE(client->IsBrokerDone());
    EXPECT_NE(client->GetSocket(), -1);
    // Whole lists are compared, so an extra, missing or reordered line fails as much as a wrong
    // byte.
    EXPECT_EQ(peer_->Events("c0", "C"), v.controlLines);
    EXPECT_EQ(peer_->Events("s0", "C"), v.sessionLines);
    // The address comes from the broker's answer and follows the transport: a name with TLS, a
    // number without.
    EXPECT_EQ(client->GetServerAddress(), tls ? "localhost" : "127.0.0.1");
    EXPECT_EQ(client->GetServerPorts(), peer_->tunnelPorts());
    EXPECT_EQ(client->GetRoutes(), (std::vector<std::string>{"2001:db8::/32", "2001:db8:ffff::/48"}));
    EXPECT_EQ(client->GetAddressFamily(), 23);
    EXPECT_EQ(client->GetPrefixLength(), 64);
    // The s suffix matters: kind is a const char*, and comparing it with a plain literal would
    // compare addresses, not text.
    if (v.kind == "hub"s) {
        EXPECT_EQ(client->GetIpAddress(), "2001:db8:1::1");
        EXPECT_EQ(client->GetHwAddress(), "00:00:5e:00:53:01");
        // The same address as the text above, parsed into its six bytes.
        EXPECT_EQ(client->GetMacAddress(), (std::array<uint8_t, 6>{0x00, 0x00, 0x5e, 0x00, 0x53, 0x01}));
        EXPECT_EQ(client->GetDnsAddresses(), std::vector<std::string>{});
    } else {
        EXPECT_EQ(client->GetIpAddress(), "2001:db8:2::1");
        EXPECT_EQ(client->GetHwAddress(), "");
        EXPECT_EQ(client->GetDnsAddresses(), (std::vector<std::string>{"2001:db8::53", "2001:db8::35"}));
    }
    std::vector<std::string> broker = peer_->Events("b0", "C");
    // Fatal, since the next line indexes the first element.
    ASSERT_EQ(broker.size(), 1u);
    EXPECT_NE(broker[0].find("&self.account.name=alice&self.account.password=secret_1-x"), std::string::npos);

    // disconnect sends the close frame of the variant and the negotiated version.
    client->disconnect();
    // The peer reads the frame on its own time, after disconnect() may already have returned, so
    // the test waits for the events and does not look just once.
    EXPECT_TRUE(peer_->WaitForEvent("c0", "F", v.closeFrame)) << peer_->RawTranscript();
    EXPECT_TRUE(peer_->WaitForEvent("c0", "E", "closed"));
    EXPECT_EQ(client->GetState(), 0);
    EXPECT_EQ(client->GetSocket(), -1);
    EXPECT_EQ(client->GetIpAddress(), "");
    EXPECT_TRUE(client->GetRoutes().empty());
    // What the broker named stays.
    EXPECT_EQ(client->GetServerPorts(), peer_->tunnelPorts());
}

INSTANTIATE_TEST_SUITE_P(Variants, Dialogue, testing::Combine(testing::ValuesIn(Variants()), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Variant, bool>>& info) {
                             // Joins variant and transport into names such as HubTcp and
                             // PppVersion9Tls.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Tls" : "Tcp");
                         });

class Transport : public TunnelFixture, public testing::WithParamInterface<bool> {};

std::string TransportName(const testing::TestParamInfo<bool>& info) { return info.param ? "Tls" : "Tcp"; }

// Every reply in pieces of one to three bytes: each is collected until it is whole.
TEST_P(Transport, SplitRepliesAreCollected) {
    for (const char* kind : {"hub", "ppp"}) {
        TunnelPeerConfig config;
        config.kind = kind;
        // One list of steps serves both kinds, though neither runs all of them: the hub has no
        // session or dnsaddr step, and ppp has no hwaddr. The hub's replies come in single bytes,
        // as in "banner=split:1", and ppp's in threes, so line ends and the end of a list are cut
        // at different places.
        for (const char* step :
             {"banner", "ua", "user", "pass", "session", "hwaddr", "ipaddr", "route", "dnsaddr", "link"})
            config.faults.push_back(std::string(step) + "=split:" + (kind == "hub"s ? "1" : "3"));
        StartPeer(config, GetParam());
        if (HasFatalFailure()) return;
        auto client = MakeClient();
        EXPECT_EQ(Connect(*client), Linked()) << kind << "\n" << peer_->RawTranscript();
        EXPECT_EQ(client->GetRoutes(), std::vector<std::string>{"2001:db8::/32"}) << kind;
    }
}

// The broker names a closed port first: the next port links, and a reconnect tries the
// port of the last login last.
TEST_P(Transport, PortRotation) {
    uint16_t closed = qvtest::FreeLoopbackPort();
    TunnelPeerConfig config;
    config.tunnelPorts = 2;
    // @0 and @1 stand for the peer's own tunnel ports, which are not known before it starts.
    config.brokerPorts = std::to_string(closed) + ",@0,@1";
    StartPeer(config, GetParam());
    if (HasFatalFailure()) return;
    auto client = MakeClient();
    std::vector<std::string> linkedOn;
    // Round 0 finds the closed port dead and links on t0. In round 1 t0 has moved to the end, so
    // t1 follows the closed port and links. In round 2 t1 is last and t0 links again.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(Connect(*client), Linked()) << round << "\n" << peer_->RawTranscript();
        client->disconnect();
        // The closed port never reaches the peer, so each round adds exactly one control
        // connection and round 1 is c1.
        std::string conn = "c" + std::to_string(round);
        std::vector<std::string> accepted = peer_->Events(conn, "accept");
        ASSERT_EQ(accepted.size(), 1u) << conn;
        linkedOn.push_back(accepted[0]);
    }
    EXPECT_EQ(linkedOn, (std::vector<std::string>{"t0", "t1", "t0"}));
    // The rotation affects only the order of trying: the list given to callers stays as the broker
    // named it.
    EXPECT_EQ(client->GetServerPorts(),
              (std::vector<uint16_t>{closed, peer_->tunnelPorts()[0], peer_->tunnelPorts()[1]}));
}

// A server that closes in the middle of the dialogue gives way to the next port.
TEST_P(Transport, ConnectionLostMidDialogueTriesTheNextPort) {
    TunnelPeerConfig config;
    config.tunnelPorts = 2;
    // The t0 prefix limits the fault to the first tunnel port, and any ties it to no particular
    // step: the connection closes after 40 bytes, wherever the dialogue then stands.
    config.faults = {"t0:any=close-after:40"};
    StartPeer(config, GetParam());
    if (HasFatalFailure()) return;
    auto client = MakeClient();
    ASSERT_EQ(Connect(*client), Linked()) << peer_->RawTranscript();
    // c1 is the second control connection, and it arrived on the second port.
    EXPECT_EQ(peer_->Events("c1", "accept"), std::vector<std::string>{"t1"});
    EXPECT_EQ(client->GetIpAddress(), "2001:db8:2::1");
}

TEST_P(Transport, EveryPortFailing) {
    TunnelPeerConfig config;
    config.brokerPorts =
        std::to_string(qvtest::FreeLoopbackPort()) + "," + std::to_string(qvtest::FreeLoopbackPort());
    StartPeer(config, GetParam());
    if (HasFatalFailure()) return;
    auto client = MakeClient();
    // A port that refuses the connection and one that is lost in mid-dialogue end alike: the list
    // runs out and this one exception reports it.
    EXPECT_EQ(Connect(*client), Failed("CNonSSLSocketException", "tcp session error occerred(retry out)"));
    EXPECT_EQ(client->GetState(), 0);
    EXPECT_TRUE(client->IsBrokerDone());
    EXPECT_EQ(client->GetSocket(), -1);
}

// The first session port is closed: the control connection stays and the SESSION line
// goes out on the second port's connection.
TEST_P(Transport, FailedSessionPortTriesTheNext) {
    TunnelPeerConfig config;
    // The closed port comes first and the peer's own session port second.
    config.sessionPortList = std::to_string(qvtest::FreeLoopbackPort()) + ",@0";
    StartPeer(config, GetParam());
    if (HasFatalFailure()) return;
    auto client = MakeClient();
    ASSERT_EQ(Connect(*client), Linked()) << peer_->RawTranscript();
    // No second control connection was made, so the login was not repeated for the sake of the
    // session port.
    EXPECT_EQ(peer_->Events("c1", "accept"), std::vector<std::string>{});
    EXPECT_EQ(peer_->Events("s0", "C"), std::vector<std::string>{"SESSION <"s + kSessionDigest + ">\r\n"});
}

TEST_P(Transport, BrokerOnly) {
    StartPeer({}, GetParam());
    if (HasFatalFailure()) return;
    auto client = MakeClient();
    // The second argument ends the connect after the broker's answer.
    ASSERT_EQ(Connect(*client, true), Linked());
    EXPECT_EQ(client->GetServerAddress(), GetParam() ? "localhost" : "127.0.0.1");
    EXPECT_EQ(client->GetServerPorts(), peer_->tunnelPorts());
    // Stays false although the broker has answered and its address and ports are already set.
    // After a broker-only connect this flag therefore does not tell whether those values are
    // there.
    EXPECT_FALSE(client->IsBrokerDone());
    EXPECT_EQ(client->GetSocket(), -1);
    EXPECT_EQ(peer_->Events("c0", "accept"), std::vector<std::string>{});
    client->disconnect();
}

// The server's certificate names another host: the check's failure is no port to skip.
class ServerCertificate : public TunnelFixture {};

TEST_F(ServerCertificate, ForAnotherNameIsNotSkipped) {
    std::string why;
    qvtest::TestPki* pki = SharedPki::Get(&why);
    ASSERT_TRUE(pki) << why;
    TunnelPeerConfig other;
    // The impostor runs without a broker, as only its tunnel port is wanted.
    other.broker = "none";
    other.tlsCert = pki->Get("other").cert;
    other.tlsKey = pki->Get("other").key;
    auto impostor = qvtest::TunnelPeer::Start(other, &why);
    ASSERT_TRUE(impostor) << why;

    TunnelPeerConfig config;
    // The right server comes second. A client that treated the failed check as one more dead port
    // would go on and link there, and the last check of this test would see its connection.
    config.brokerPorts = std::to_string(impostor->tunnelPorts()[0]) + ",@0";
    StartPeer(config, true);
    if (HasFatalFailure()) return;
    auto client = MakeClient();
    ConnectOutcome out = Connect(*client);
    EXPECT_EQ(out.exception, "CSSLVerifyException") << out;
    // The code says which part of the check failed, here the name.
    EXPECT_EQ(out.code, Kvor::Net::CSSLVerifyException::KIND_COMMON_NAME);
    EXPECT_TRUE(client->IsBrokerDone());
    EXPECT_EQ(peer_->Events("c0", "accept"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Transports, Transport, testing::Bool(), TransportName);

// One fault switch and what the client makes of it.
struct FaultCase {
    const char* name;
    const char* kind;
    std::vector<std::string> faults;
    ConnectOutcome outcome;
    // Follows the kind of failure: 6 after a protocol error, the step's own state after a time-out
    // (2 at the login, 4 in the route list), and 0 when the connection is lost or the broker
    // fails.
    int state;
    // Only the cases that fail at the broker itself set this to false.
    bool brokerDone = true;
};

const char* kProtocol = "CZRServerMessageProtocolException";
const char* kResponseError = "ZR Server Response Error";

// The doubled backslashes give the peer the escapes as text, which it turns into bytes, so a zero
// byte does not cut the string short here. Some cases sit just past a limit: a prefix of 129 where
// IPv6 allows 128, and the ports 0 and 70000, neither of them usable. SilenceInAList leaves out
// the line with the single dot that ends a list, so the client waits for more until its time runs
// out.
std::vector<FaultCase> FaultCases() {
    return {
        {"BannerStatusPpp",
         "ppp",
         {"banner=error:503"},
         Failed(kProtocol, "ZR Server Banner Response Error", 503),
         6},
        {"BannerStatusHub",
         "hub",
         {"banner=error:500"},
         Failed(kProtocol, "ZR Server Banner Response Error", 500),
         6},
        {"UserAgentRefused", "ppp", {"ua=error:400"}, Failed(kProtocol, kResponseError, 400), 6},
        {"UnknownUser", "ppp", {"user=error:402"}, Failed(kProtocol, kResponseError, 402), 6},
        {"NoChallenge",
         "ppp",
         {"user=reply:200 no challenge\\r\\n"},
         Failed(kProtocol, "analysis challenge string error"),
         6},
        {"ChallengeBracketsReversed",
         "hub",
         {"user=reply:200 >abc<\\r\\n"},
         Failed(kProtocol, "analysis challenge string error"),
         6},
        {"PasswordRefused", "hub", {"pass=error:402"}, Failed(kProtocol, kResponseError, 402), 6},
        {"SessionReplyWithoutAddress",
         "ppp",
         {"pass=reply:200 OK\\r\\n<c>\\r\\n.\\r\\n"},
         Failed(kProtocol, "analysis password response ipaddr string error"),
         6},
        {"SessionReplyBadPorts",
         "ppp",
         {"pass=reply:200 OK\\r\\n<c>\\r\\n<127.0.0.1>\\r\\n<80a>\\r\\n.\\r\\n"},
         Failed(kProtocol, "analysis password response port no string error"),
         6},
        {"SessionReplyNoUsablePort",
         "ppp",
         {"pass=reply:200 OK\\r\\n<c>\\r\\n<127.0.0.1>\\r\\n<0,70000>\\r\\n.\\r\\n"},
         Failed(kProtocol, "analysis password response port no string error"),
         6},
        {"SessionReplyNoChallenge",
         "ppp",
         {"pass=reply:200 OK\\r\\nc\\r\\n<127.0.0.1>\\r\\n<1>\\r\\n.\\r\\n"},
         Failed(kProtocol, "analysis password response challenge string error"),
         6},
        {"SessionRefused", "ppp", {"session=error:403"}, Failed(kProtocol, kResponseError, 403), 6},
        {"ShortHwAddress",
         "hub",
         {"hwaddr=short"},
         Failed(kProtocol, "analysis hardware address string error"),
         6},
        {"BadIpAddress", "ppp", {"ipaddr=bad"}, Failed(kProtocol, "ZR IP address is unspec"), 6},
        {"PrefixTooLong",
         "hub",
         {"ipaddr=reply:200 2001:db8::/129\\r\\n"},
         Failed(kProtocol, "ZR IP address is unspec"),
         6},
        {"GarbageReply", "ppp", {"ipaddr=garbage"}, Failed(kProtocol, kResponseError, 0), 6},
        {"RouteError", "hub", {"route=error:500"}, Failed(kProtocol, kResponseError, 500), 6},
        {"DnsError", "ppp", {"dnsaddr=error:404"}, Failed(kProtocol, kResponseError, 404), 6},
        {"LinkRefused", "ppp", {"link=error:406"}, Failed(kProtocol, kResponseError, 406), 6},
        {"ReplyTooShort", "ppp", {"ua=reply:\\r\\n"}, Failed(kProtocol, "Response Length Error"), 6},
        {"ZeroByte",
         "ppp",
         {"user=reply:200 <a\\0b>\\r\\n"},
         Failed(kProtocol, "Response Zero Byte Error"),
         6},
        {"Silence",
         "ppp",
         {"user=silence"},
         Failed("CZRServerTimeoutException", "CZRClient::connect: Recv Timeout"),
         2},
        {"SilenceInAList",
         "hub",
         {"route=reply:200 OK\\r\\n2001:db8::/32\\r\\n"},
         Failed("CZRServerTimeoutException", "CZRClient::connect: Recv Timeout"),
         4},
        {"ClosedInsteadOfReply",
         "ppp",
         {"ua=close"},
         Failed("CNonSSLSocketException", "tcp session error occerred(retry out)"),
         0},
        {"ClosedAfterSomeBytes",
         "hub",
         {"any=close-after:30"},
         Failed("CNonSSLSocketException", "tcp session error occerred(retry out)"),
         0},
        {"SessionConnectionClosed",
         "ppp",
         {"session=close"},
         Failed("CNonSSLSocketException", "tcp session error occerred(retry out)"),
         0},
        {"BrokerError",
         "ppp",
         {"broker=error:403"},
         Failed("CBrokerResponseErrorException", "CPppBrokerClient Response Error occurred", 403),
         0,
         false},
        {"BrokerStatus",
         "hub",
         {"broker=status:503"},
         Failed("CBrokerHTTPResponseErrorException", "HTTP Response Status Code Error occurred", 503),
         0,
         false},
        {"BrokerClosed",
         "hub",
         {"broker=close"},
         Failed("CBrokerHTTPResponseErrorException",
                "CBrokerClient Response Analysis Error occurred (no http status code)"),
         0,
         false},
    };
}

class Faults : public TunnelFixture, public testing::WithParamInterface<std::tuple<FaultCase, bool>> {};

TEST_P(Faults, ExceptionAndState) {
    const auto& [c, tls] = GetParam();
    TunnelPeerConfig config;
    config.kind = c.kind;
    config.faults = c.faults;
    StartPeer(config, tls);
    if (HasFatalFailure()) return;
    auto client = MakeClient();
    // Short, because the silent cases have to wait the limit out, and they run once for each
    // transport.
    client->SetTimeLimits({.replyIdle = 700ms, .replyTotal = 2s, .serverConnect = 2s});
    ConnectOutcome out = Connect(*client);
    // A TLS peer that stops at once may also be seen as a failed TLS read.
    EXPECT_EQ(out, c.outcome) << peer_->RawTranscript();
    // Read before disconnect(), which sets the state back to 0 and would hide where the connect
    // stopped.
    EXPECT_EQ(client->GetState(), c.state);
    EXPECT_EQ(client->IsBrokerDone(), c.brokerDone);
    // Must also work after a failed connect, when there may be no socket left to close.
    client->disconnect();
    EXPECT_EQ(client->GetState(), 0);
    EXPECT_EQ(client->GetSocket(), -1);
}

INSTANTIATE_TEST_SUITE_P(Switches, Faults, testing::Combine(testing::ValuesIn(FaultCases()), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<FaultCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Tls" : "Tcp");
                         });

// Replies meant to break a parser: each ends in a protocol error or a time-out, never in
// a crash (the suite also runs under AddressSanitizer).
TEST(HostileReplies, EndInAnErrorOfTheFamily) {
    // Longer than 65535, so a length kept in 16 bits would overflow.
    const std::string huge(70000, 'A');
    std::string manyRoutes = "200 OK\\r\\n";
    // The decimal number is used as a hexadecimal group of the address. Up to 2999 it has at most
    // four digits, so each line is a valid route of its own.
    for (int i = 0; i < 3000; ++i) manyRoutes += "2001:db8:" + std::to_string(i) + "::/48\\r\\n";
    // Without the closing dot the client would wait for more routes until the time-out.
    manyRoutes += ".\\r\\n";
    struct Row {
        const char* kind;
        std::string fault;
        // Empty where the reply may also be accepted, so that a link is as good as a protocol
        // error or a time-out.
        std::string exception;
    };
    // The rows aim at different weak spots of a parser: overlong lines and lists, brackets that
    // never close, empty fields, too many colons or dots, bytes above 0x7f, and a status of twelve
    // digits that does not fit into 32 bits.
    const Row rows[] = {
        {"ppp", "user=reply:" + huge, kProtocol},
        {"ppp", "user=reply:200 <" + huge + ">\\r\\n", ""},
        {"hub", "route=reply:" + manyRoutes, ""},
        {"ppp", "dnsaddr=reply:200 OK\\r\\n" + huge, kProtocol},
        {"hub", "hwaddr=reply:200 \\xff\\xfe\\x80\\x01\\r\\n", kProtocol},
        {"hub", "hwaddr=reply:200 :::::\\r\\n", kProtocol},
        {"ppp", "ipaddr=reply:200 /\\r\\n", kProtocol},
        {"ppp", "ipaddr=reply:200 ::::::::::::1/64\\r\\n", kProtocol},
        {"ppp", "ipaddr=reply:200 1.2.3.4.5/8\\r\\n", kProtocol},
        {"ppp", "pass=reply:200 <\\r\\n<\\r\\n<\\r\\n", kProtocol},
        {"ppp", "pass=reply:200 OK\\r\\n<c>\\r\\n<>\\r\\n<,,,,>\\r\\n", kProtocol},
        {"ppp", "banner=reply:////////\\r\\n", ""},
        {"hub", "banner=reply:\\r\\n\\r\\n", ""},
        {"ppp", "ua=reply:999999999999 x\\r\\n", kProtocol},
        {"ppp", "link=reply:200\\r\\n\\0\\0\\0\\0", ""},
    };
    for (const Row& row : rows) {
        // A new peer and a new client for each row, so what one reply leaves behind cannot change
        // the next result.
        TunnelPeerConfig config;
        config.kind = row.kind;
        config.faults = {row.fault};
        std::string why;
        auto peer = qvtest::TunnelPeer::Start(config, &why);
        // Fatal, so a peer that does not start ends the test and the remaining rows are not run.
        ASSERT_TRUE(peer) << why;
        std::unique_ptr<CZRClient> client;
        // The client has to match the peer's kind, or the dialogue would fail before it reaches
        // the reply under test.
        if (row.kind == "hub"s)
            client = std::make_unique<CZRHubClient>();
        else
            client = std::make_unique<CZRPppClient>();
        client->SetBrokerURI(peer->BrokerUri());
        client->SetAccount("alice");
        client->SetPassword("secret_1-x");
        client->SetUseSSL(false);
        // Several rows may end in a time-out, and short limits keep the whole table quick.
        client->SetTimeLimits({.replyIdle = 500ms, .replyTotal = 1s, .serverConnect = 1s});
        ConnectOutcome out = Connect(*client);
        // Cut to 60 characters, or a failure would print a fault of 70000 bytes.
        std::string label = row.fault.substr(0, 60);
        if (row.exception.empty()) {
            // Taken as it stands (a long challenge, many routes, a banner without status).
            EXPECT_TRUE(out == Linked() || out.exception == kProtocol ||
                        out.exception == "CZRServerTimeoutException")
                << label << ": " << out;
        } else {
            // A time-out is accepted here too, because a reply without a line end, like the first
            // row's, can leave the client waiting for the rest.
            EXPECT_TRUE(out.exception == row.exception || out.exception == "CZRServerTimeoutException")
                << label << ": " << out;
        }
        // Comes after a link and after a failure alike, so both ways out are also tried for a
        // crash.
        client->disconnect();
    }
}

}  // namespace
