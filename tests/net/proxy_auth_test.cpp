// The choice among a proxy's challenges, the Basic and Digest lines, and the whole
// authentication dialogue of each scheme against a scripted proxy.

#include "net/proxy/proxy_auth.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "net/proxy/basic_auth.h"
#include "net/proxy/digest_auth.h"
#include "net/proxy/ntlm_auth.h"
#include "net/proxy/ntlm_message.h"
#include "net/socket/non_ssl_socket.h"
#include "net/util/util.h"
#include "tests/net/socket_test_util.h"
#include "tests/peers/scripted_server.h"

using namespace Kvor::Net;
using namespace Kvor::Net::Proxy;
using Kvor::Util::CUtil;
using nettest::ThrownBy;
using qvtest::PeerConnection;
using qvtest::ScriptedServer;
using namespace std::chrono_literals;

namespace {

// ---- which challenge is answered

struct ChoiceCase {
    // Used as the test's suffix, so it must be unique and may hold only letters, digits and
    // underscores.
    const char* name;
    std::string challenges;  // header lines after the status line
    // Empty when challenges are present but none of them can be answered. That isn't an error,
    // unlike a reply without any challenge header.
    std::optional<AuthScheme> scheme;
    // The challenge from its scheme name to the end of the line, in the proxy's own spelling and
    // without the line break.
    std::string fromScheme;
};

class ChallengeChoice : public testing::TestWithParam<ChoiceCase> {};

// The header is completed here with the status line and the closing blank line, so each row holds
// only its challenge lines, each with its own line break.
TEST_P(ChallengeChoice, StrongestOfferedSchemeIsAnswered) {
    const ChoiceCase& c = GetParam();
    std::string header = "HTTP/1.1 407 Proxy Authentication Required\r\n" + c.challenges + "\r\n";
    std::optional<AuthChallenge> chosen = SelectAuthChallenge(header);
    ASSERT_EQ(chosen.has_value(), c.scheme.has_value());
    // Nothing more to compare for rows that expect no choice, and reading the empty optional below
    // would be undefined.
    if (!chosen) return;
    EXPECT_EQ(chosen->scheme, *c.scheme);
    EXPECT_EQ(chosen->fromScheme, c.fromScheme);
    // The chosen line must end exactly where the challenge does, so no line break and no part of a
    // following header may be left on it.
    EXPECT_EQ(chosen->line.substr(chosen->line.size() - c.fromScheme.size()), c.fromScheme);
}

const std::string kPA = "Proxy-Authenticate: ";

// NTLM goes before Digest and Digest before Basic, whatever the order of the lines; within one
// scheme the first usable line wins. A Digest challenge with SHA-256 isn't usable, so it gives way
// to a later MD5 one or to Basic. Header and scheme names match in any case but only as whole
// words: "NTLMv2" and "Basicx" are unknown schemes.
INSTANTIATE_TEST_SUITE_P(
    Orders, ChallengeChoice,
    testing::Values(
        ChoiceCase{"NegotiateThenNtlm", kPA + "Negotiate\r\n" + kPA + "NTLM\r\n", AuthScheme::kNtlm, "NTLM"},
        ChoiceCase{"BasicThenDigest",
                   kPA + "Basic realm=\"p\"\r\n" + kPA + "Digest realm=\"p\", nonce=\"n\"\r\n",
                   AuthScheme::kDigest, "Digest realm=\"p\", nonce=\"n\""},
        ChoiceCase{"DigestThenBasic",
                   kPA + "Digest realm=\"p\", nonce=\"n\"\r\n" + kPA + "Basic realm=\"p\"\r\n",
                   AuthScheme::kDigest, "Digest realm=\"p\", nonce=\"n\""},
        ChoiceCase{"NtlmAfterBasicAndDigest",
                   kPA + "Basic realm=\"p\"\r\nVia: 1.1 p\r\n" + kPA + "Digest realm=\"p\", nonce=\"n\"\r\n" +
                       kPA + "NTLM\r\n",
                   AuthScheme::kNtlm, "NTLM"},
        ChoiceCase{"FirstOfTwoNtlm", kPA + "NTLM TlRMTVNTUAACAAAA\r\n" + kPA + "NTLM\r\n", AuthScheme::kNtlm,
                   "NTLM TlRMTVNTUAACAAAA"},
        ChoiceCase{"MixedCaseSchemes", kPA + "bAsIc realm=\"p\"\r\n" + kPA + "nTlM\r\n", AuthScheme::kNtlm,
                   "nTlM"},
        ChoiceCase{"LowerCaseHeaderName", "proxy-authenticate: BASIC realm=\"p\"\r\n", AuthScheme::kBasic,
                   "BASIC realm=\"p\""},
        ChoiceCase{"NoBlankAfterColon", "PROXY-AUTHENTICATE:Digest realm=\"p\", nonce=\"n\"\r\n",
                   AuthScheme::kDigest, "Digest realm=\"p\", nonce=\"n\""},
        ChoiceCase{"BlanksBeforeScheme", kPA + "  \tBasic realm=\"p\"\r\n", AuthScheme::kBasic,
                   "Basic realm=\"p\""},
        ChoiceCase{"Md5Sess", kPA + "Digest realm=\"p\", nonce=\"n\", algorithm=MD5-sess, qop=\"auth\"\r\n",
                   AuthScheme::kDigest, "Digest realm=\"p\", nonce=\"n\", algorithm=MD5-sess, qop=\"auth\""},
        ChoiceCase{"AuthInt", kPA + "Digest realm=\"p\", nonce=\"n\", qop=\"auth-int\"\r\n",
                   AuthScheme::kDigest, "Digest realm=\"p\", nonce=\"n\", qop=\"auth-int\""},
        ChoiceCase{"Sha256PassedOverForMd5",
                   kPA + "Digest realm=\"p\", nonce=\"a\", algorithm=SHA-256\r\n" + kPA +
                       "Digest realm=\"p\", nonce=\"b\", algorithm=MD5\r\n",
                   AuthScheme::kDigest, "Digest realm=\"p\", nonce=\"b\", algorithm=MD5"},
        ChoiceCase{
            "Sha256OnlyLeavesBasic",
            kPA + "Digest realm=\"p\", nonce=\"a\", algorithm=SHA-256\r\n" + kPA + "Basic realm=\"p\"\r\n",
            AuthScheme::kBasic, "Basic realm=\"p\""},
        ChoiceCase{"OnlyNegotiate", kPA + "Negotiate\r\n" + kPA + "Kerberos\r\n", std::nullopt, ""},
        ChoiceCase{"SchemeNameOnlyAsPrefix", kPA + "Basicx realm=\"p\"\r\n" + kPA + "NTLMv2\r\n",
                   std::nullopt, ""},
        ChoiceCase{"EmptyChallenge", kPA + "\r\n", std::nullopt, ""}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

// A reply without a readable Proxy-Authenticate line throws, whereas one that offers only unknown
// schemes gives an empty choice. The third reply has the name in the middle of a longer header
// name, where it mustn't be found, and the fourth lacks the line break that ends the header.
TEST(ChallengeChoice, UnreadableReplies) {
    for (const std::string header : {
             "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
             "HTTP/1.1 407 Proxy Authentication Required\r\nWWW-Authenticate: Basic realm=\"p\"\r\n\r\n",
             "HTTP/1.1 407 Proxy Authentication Required\r\nX-Proxy-Authenticate: Basic realm=\"p\"\r\n\r\n",
             "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"",
         }) {
        auto e = ThrownBy<CProxyConnectionException>([&] { SelectAuthChallenge(header); });
        ASSERT_TRUE(e) << header;
        EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::GenerateAuthLine : Not able to analyze a proxy response");
        EXPECT_EQ(e->GetCode(), -1);
    }
}

// ---- Basic and Digest lines

TEST(BasicLine, CredentialsBase64Encoded) {
    // The value is the base64 form of user, colon and password, and the generated line brings its
    // own line break.
    EXPECT_EQ(GenerateBasicLine("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");
    // An empty password keeps the colon: the five bytes "user:" are encoded, not four.
    EXPECT_EQ(GenerateBasicLine("user", ""), "Basic dXNlcjo=\r\n");
    // Names outside ASCII are encoded as the UTF-8 bytes they arrive in, without conversion to
    // another character set.
    EXPECT_EQ(GenerateBasicLine("j\xC3\xBCrgen", "\xE2\x82\xAC"), "Basic asO8cmdlbjrigqw=\r\n");
}

// The texts are std::string and not plain pointers because one password holds a zero byte, at
// which a pointer's text would end.
struct RefusedCase {
    const char* name;
    std::string user;
    std::string password;
};

class LineBreakInCredentials : public testing::TestWithParam<RefusedCase> {};

// A user or password that could split the header or a proxy helper's line never leaves.
TEST_P(LineBreakInCredentials, AreRefusedByBasicAndDigest) {
    const RefusedCase& c = GetParam();
    auto basic = ThrownBy<CProxyAuthException>([&] { GenerateBasicLine(c.user, c.password); });
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->GetMessage(),
              "CNonSSLSocket::GenerateBasicLine : The proxy user or password holds a line break");
    ProxyAuthState state;
    // The challenge itself is well formed, so the exception can come only from the credentials.
    // Its type is CProxyAuthException, while a challenge that can't be read gives
    // CProxyConnectionException.
    auto digest = ThrownBy<CProxyAuthException>([&] {
        GenerateDigestLine("Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"", c.user, c.password, "h:1",
                           state);
    });
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->GetMessage(),
              "CNonSSLSocket::GenerateDigestLine : The proxy user or password holds a line break");
    EXPECT_EQ(digest->GetCode(), -1);
}

// Either half of a line break is enough for a refusal, in either field and at the very end too. A
// zero byte is refused with the same message.
INSTANTIATE_TEST_SUITE_P(Texts, LineBreakInCredentials,
                         testing::Values(RefusedCase{"CrLfInUser", "alice\r\nX-Injected: 1", "pw"},
                                         RefusedCase{"LfInUser", "alice\n", "pw"},
                                         RefusedCase{"CrInPassword", "alice", "p\rw"},
                                         RefusedCase{"NulInPassword", "alice", std::string("p\0w", 3)}),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

struct DigestErrorCase {
    const char* name;
    std::string challenge;
    // The part in brackets at the end of the message; the rest of the text is the same for all
    // rows.
    std::string what;
};

class DigestChallengeErrors : public testing::TestWithParam<DigestErrorCase> {};

TEST_P(DigestChallengeErrors, NameTheMissingPart) {
    auto e = ThrownBy<CProxyConnectionException>([&] { ParseDigestChallenge(GetParam().challenge); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::GenerateDigestLine : Not able to analyze a proxy response( " +
                                   GetParam().what + " )");
    EXPECT_EQ(e->GetCode(), -1);
}

// Every row has a single fault, so the rows don't depend on the order in which the parts are
// checked. Realm and nonce are required, and a value whose closing quote is missing is refused.
// The opaque value may be absent, as in the first challenge of ShapeFollowsTheChallenge, but once
// begun it must end.
INSTANTIATE_TEST_SUITE_P(
    Challenges, DigestChallengeErrors,
    testing::Values(DigestErrorCase{"NoRealm", "Digest nonce=\"n\"", "not exist realm"},
                    DigestErrorCase{"RealmUnended", "Digest nonce=\"n\", realm=\"r", "not exist realm end"},
                    DigestErrorCase{"NoNonce", "Digest realm=\"r\"", "not exist nonce"},
                    DigestErrorCase{"NonceUnended", "Digest realm=\"r\", nonce=\"n", "not exist nonce end"},
                    DigestErrorCase{"OpaqueUnended", "Digest realm=\"r\", nonce=\"n\", opaque=\"o",
                                    "not exist opaque end"}),
    [](const testing::TestParamInfo<DigestErrorCase>& info) { return info.param.name; });

// The quoted value after key in a line, replaced by "*" when it has the given count
// of lower-case hexadecimal digits; the value itself in value.
std::string MaskHex(const std::string& line, const std::string& key, size_t digits,
                    std::string* value = nullptr) {
    // This is a plain text search for the first match, so a key that is the tail of another name
    // also finds that one: "nonce" fits inside "cnonce". The callers use only "response" and
    // "cnonce".
    size_t at = line.find(key + "=\"");
    if (at == std::string::npos) return line;
    // Steps over the key, the equals sign and the opening quote: for "response" that is 8 + 2
    // characters.
    at += key.size() + 2;
    size_t end = line.find('"', at);
    std::string found = line.substr(at, end - at);
    // Handed out before the check, so the caller gets the value even when it isn't masked.
    if (value) *value = found;
    // A value of the wrong length or alphabet leaves the line as it was. The comparison in the
    // test then fails and prints the real value.
    if (found.size() != digits || found.find_first_not_of("0123456789abcdef") != std::string::npos)
        return line;
    return line.substr(0, at) + "*" + line.substr(end);
}

TEST(DigestLine, ShapeFollowsTheChallenge) {
    // Count and client nonce are fixed here, so the whole line can be compared except for the
    // response, of which only the form is checked.
    DigestAnswer answer{"alice", "pw", "192.0.2.10:443", 1, "0123456789abcdef"};
    // Without a qop in the challenge the answer carries no qop, nc or cnonce, although the answer
    // struct holds values for them.
    std::string noQop = BuildDigestLine(ParseDigestChallenge("Digest realm=\"r\", nonce=\"n\""), answer);
    EXPECT_EQ(
        MaskHex(noQop, "response", 32),
        "Digest username=\"alice\", realm=\"r\", nonce=\"n\", uri=\"192.0.2.10:443\", response=\"*\"\r\n");
    // The algorithm and the opaque value are repeated as the proxy sent them, but an offer of
    // auth-int is answered with qop=auth. The count 1 is written as eight digits, 00000001.
    std::string full = BuildDigestLine(
        ParseDigestChallenge(
            "Digest realm=\"r\", nonce=\"n\", opaque=\"o\", qop=\"auth-int\", algorithm=\"MD5-sess\""),
        answer);
    EXPECT_EQ(MaskHex(full, "response", 32),
              "Digest username=\"alice\", realm=\"r\", nonce=\"n\", uri=\"192.0.2.10:443\", "
              "algorithm=\"MD5-sess\", "
              "response=\"*\", opaque=\"o\", qop=auth, nc=00000001, cnonce=\"0123456789abcdef\"\r\n");
}

TEST(DigestLine, EachLineHasAFreshClientNonceAndTheSameCount) {
    // One state serves both lines. With a new state for each, neither the moving counter nor the
    // steady count could be observed.
    ProxyAuthState state;
    const std::string challenge = "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"";
    std::string lines[2];
    std::string cnonces[2];
    for (int i = 0; i < 2; ++i) {
        lines[i] = GenerateDigestLine(challenge, "alice", "pw", "h:1", state);
        // This counter goes 1, 2 with the lines, while the nc value and digestNonceCount stay at
        // 1.
        EXPECT_EQ(state.digestCnonceCounter, static_cast<uint32_t>(i + 1));
        // The inner call masks the 32 digits of the response, the outer one the 16 of the client
        // nonce, whose real value it stores for the comparison after the loop.
        std::string masked = MaskHex(MaskHex(lines[i], "response", 32), "cnonce", 16, &cnonces[i]);
        EXPECT_EQ(masked.substr(masked.find(", qop")), ", qop=auth, nc=00000001, cnonce=\"*\"\r\n")
            << lines[i];
    }
    EXPECT_EQ(state.digestNonceCount, 1u);
    EXPECT_NE(cnonces[0], cnonces[1]);
}

// ---- the dialogue against a scripted proxy

constexpr const char* kTarget = "192.0.2.10";  // never reached: the fake proxy answers for it
constexpr uint16_t kTargetPort = 443;
const std::string kOk = "HTTP/1.1 200 Connection established\r\n\r\n";

// The length is written even for an empty body, because a client that keeps the connection needs
// it to know where the reply ends and the next one begins.
std::string Reply407(const std::vector<std::string>& challenges, const std::string& body = "") {
    std::string reply = "HTTP/1.1 407 Proxy Authentication Required\r\n";
    for (const std::string& c : challenges) reply += "Proxy-Authenticate: " + c + "\r\n";
    return reply + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Answers the requests of each connection with that connection's replies, in order,
// and records every request with the number of its connection.
class AuthProxy {
public:
    explicit AuthProxy(std::vector<std::vector<std::string>> replies)
        : replies_(std::move(replies)), server_([this](PeerConnection& c) { Serve(c); }) {}

    uint16_t port() const { return server_.port(); }
    // The connection number counts from 0, so 1 means the second connection that the client
    // opened.
    struct Request {
        int connection;
        std::string text;
    };
    // Returns a copy made under the lock, as the server's handler may still be adding requests
    // while the test reads its list.
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Serve(PeerConnection& c) {
        // The server's count already includes this connection, hence the minus one. It selects
        // this connection's row of replies.
        int index = server_.connections() - 1;
        // A connection beyond the script is dropped without an answer, and its request isn't
        // recorded.
        if (static_cast<size_t>(index) >= replies_.size()) return;
        for (const std::string& reply : replies_[static_cast<size_t>(index)]) {
            // Reading up to the blank line takes in the whole request, since the CONNECT requests
            // have no body.
            std::string request = c.ReadUntil("\r\n\r\n");
            if (request.empty()) return;
            {
                // Recorded before the reply is written, so a test whose connect() has returned
                // finds every answered request in the list. The inner block frees the lock before
                // the write, which may block.
                std::lock_guard lock(mutex_);
                requests_.push_back({index, request});
            }
            c.Write(reply);
        }
        c.WaitClosed(2s);
    }

    std::vector<std::vector<std::string>> replies_;
    std::mutex mutex_;
    std::vector<Request> requests_;
    // Declared last because its handler uses the three members above: they exist before the server
    // starts and are destroyed after it has gone.
    ScriptedServer server_;
};

// Gives an empty text when the header is absent, so comparing with "" checks that a request
// carried no credentials.
std::string AuthorizationOf(const std::string& request) {
    constexpr std::string_view kName = "Proxy-Authorization: ";
    size_t at = request.find(kName);
    if (at == std::string::npos) return {};
    at += kName.size();
    return request.substr(at, request.find("\r\n", at) - at);
}

// The target is an address that only the proxy's script answers for. A test that needs another
// target calls setHostPort again before it connects.
void UseProxy(CNonSSLSocket& s, uint16_t port, const std::string& user = "user",
              const std::string& password = "secret") {
    s.setHostPort(kTarget, kTargetPort);
    s.setProxy("127.0.0.1", port, user, password);
    s.setProxyReadTimeout(3000);
}

TEST(BasicDialogue, SecondRequestOnANewConnectionCarriesTheCredentials) {
    // The first connection's script ends after its 407, so the credentials can succeed only over a
    // second connection.
    AuthProxy proxy({{Reply407({"Basic realm=\"p\""})}, {kOk}});
    CNonSSLSocket s;
    UseProxy(s, proxy.port());
    ASSERT_TRUE(s.connect());
    auto requests = proxy.requests();
    // Must stop the test when it fails, because the lines below index the list.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].connection, 1);
    // The complete request is compared, so a change in the order of the headers also fails here.
    // It asks for the connection to be closed, as Basic needs no further round.
    EXPECT_EQ(requests[1].text,
              "CONNECT 192.0.2.10:443 HTTP/1.1\r\nHost: 192.0.2.10\r\nContent-Length: 0\r\n"
              "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\nProxy-Connection: close\r\n\r\n");
}

TEST(DigestDialogue, DigestIsPreferredToBasicAndNamesTheTarget) {
    AuthProxy proxy(
        {{Reply407({"Basic realm=\"p\"", "Digest realm=\"p\", nonce=\"abc\", qop=\"auth\""})}, {kOk}});
    CNonSSLSocket s;
    UseProxy(s, proxy.port());
    // Replaces the target that UseProxy set. As an IPv6 address it must appear in brackets in the
    // uri, or its last group would run into the port.
    s.setHostPort("2001:db8::7", 8443);
    ASSERT_TRUE(s.connect());
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Searching backwards from position 0 is a test for the prefix. It stops before the response,
    // whose value changes with the random-looking client nonce of each line.
    EXPECT_EQ(AuthorizationOf(requests[1].text)
                  .rfind("Digest username=\"user\", realm=\"p\", nonce=\"abc\", uri=\"[2001:db8::7]:8443\", "
                         "response=\"",
                         0),
              0u)
        << requests[1].text;
}

TEST(DigestDialogue, SecondChallengeEndsTheAttempt) {
    std::string digest = "Digest realm=\"p\", nonce=\"abc\"";
    // The third connection would succeed, so exactly two recorded requests mean that the client
    // gave up after its credentials were refused and didn't try again.
    AuthProxy proxy({{Reply407({digest})}, {Reply407({digest})}, {kOk}});
    CNonSSLSocket s;
    UseProxy(s, proxy.port());
    auto e = ThrownBy<CProxyAuthException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::connect : Return error status code from proxy");
    EXPECT_EQ(e->GetCode(), 407);
    EXPECT_EQ(proxy.requests().size(), 2u);
}

// A challenge message asking for NTLMv2 with a small target information block.
std::string ChallengeHeader() {
    // The explicit length keeps the zeros: the signature is 8 bytes with its own zero, and the
    // message type 2 follows as four bytes, lowest first. The next eight bytes leave the target
    // name empty.
    std::string m("NTLMSSP\0\2\0\0\0", 12);
    m.append(8, '\0');
    uint32_t flags = Ntlm::NEGOTIATE_TARGET_INFO | Ntlm::NEGOTIATE_NTLM | Ntlm::NEGOTIATE_UNICODE;
    // Writes the flags lowest byte first, as NTLM lays out its numbers, independent of the
    // machine's byte order.
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>(flags >> (8 * i)));
    m += "\x01\x23\x45\x67\x89\xab\xcd\xef";
    m.append(8, '\0');
    // Length 4, space 4 and offset 0x30 of the target information. The fields before it add up to
    // 12 + 8 + 4 + 8 + 8 + 8 = 48 bytes, so the block begins right at 0x30. Adding a field above
    // means changing this offset.
    m += std::string("\x04\0\x04\0\x30\0\0\0", 8);
    // The four zero bytes are the end marker of the target information list, which here holds
    // nothing else.
    return "NTLM " + CUtil::Base64Encode(m + std::string("\0\0\0\0", 4));
}

// The casts to uint8_t come first because a negative char would spread its sign over the high
// byte. Reading with at() makes a message that is too short throw instead of being read past its
// end.
uint16_t Le16(const std::string& m, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(m.at(at)) | static_cast<uint8_t>(m.at(at + 1)) << 8);
}

// First request without credentials; then negotiate and authenticate on one kept
// connection, the 407's body read away between them.
TEST(NtlmDialogue, NegotiateAndAuthenticateShareOneConnection) {
    // The second connection has two replies because NTLM authenticates a connection, not a
    // request: the authenticate message is worth nothing on another one. If any of the 300 bytes
    // of body stayed unread, they would be taken for the start of the next reply.
    AuthProxy proxy({{Reply407({"Negotiate", "NTLM", "Basic realm=\"p\""})},
                     {Reply407({ChallengeHeader()}, std::string(300, 'b')), kOk}});
    CNonSSLSocket s;
    UseProxy(s, proxy.port());
    ASSERT_TRUE(s.connect());
    EXPECT_FALSE(s.authState().ntlmInProgress);
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(AuthorizationOf(requests[0].text), "");
    EXPECT_EQ(requests[1].connection, 1);
    EXPECT_EQ(requests[2].connection, 1);
    EXPECT_EQ(AuthorizationOf(requests[1].text), "NTLM " + CUtil::Base64Encode(Ntlm::BuildNtlmNegotiate()));
    // Only the negotiate request asks to keep the connection, since another round must follow on
    // it; the last one asks for it to be closed.
    EXPECT_NE(requests[1].text.find("Proxy-Connection: Keep-Alive\r\n\r\n"), std::string::npos);
    EXPECT_NE(requests[2].text.find("Proxy-Connection: close\r\n\r\n"), std::string::npos);

    std::string type3 = AuthorizationOf(requests[2].text);
    ASSERT_EQ(type3.rfind("NTLM ", 0), 0u);
    std::string m = CUtil::Base64Decode(type3.substr(5));
    // Guards the fixed offsets read below, which all lie within this header.
    ASSERT_GE(m.size(), Ntlm::AUTHENTICATE_HEADER_SIZE);
    EXPECT_EQ(m.substr(0, 12), std::string("NTLMSSP\0\3\0\0\0", 12));
    // Offset 20 holds the length of the NT response. Of its 52 bytes, 4 are the target information
    // copied from the challenge and 48 the rest of an NTLMv2 response; the older NTLM response has
    // 24 bytes.
    EXPECT_EQ(Le16(m, 20), 4 + 48);  // NTLMv2 response
    // Length and offset of the user name stand at 36 and 40. The offset field is four bytes wide,
    // but its low half is enough for so short a message. The name is in UTF-16, so four letters
    // take eight bytes.
    EXPECT_EQ(m.substr(Le16(m, 40), Le16(m, 36)), std::string("u\0s\0e\0r\0", 8));
}

TEST(NtlmDialogue, RefusedAuthenticateIsA407) {
    // Another offer of NTLM after the authenticate message is a refusal, not the start of a new
    // round. The unused third connection would reveal a retry, as it would succeed.
    AuthProxy proxy({{Reply407({"NTLM"})}, {Reply407({ChallengeHeader()}), Reply407({"NTLM"})}, {kOk}});
    CNonSSLSocket s;
    UseProxy(s, proxy.port());
    auto e = ThrownBy<CProxyAuthException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::connect : Return error status code from proxy");
    EXPECT_EQ(e->GetCode(), 407);
    EXPECT_EQ(proxy.requests().size(), 3u);
    // The flag has to be cleared on failure as well, or a later attempt with this socket would
    // start in the middle of a dialogue.
    EXPECT_FALSE(s.authState().ntlmInProgress);
}

TEST(NtlmDialogue, UnreadableChallengeIsAnUnreadableReply) {
    // A bare "NTLM" is right in the first reply but not as an answer to the negotiate message. The
    // second text has 16 base64 characters, so at most 12 bytes, too few for a challenge; the
    // third isn't base64.
    for (const std::string& answer :
         {std::string("NTLM"), std::string("NTLM TlRMTVNTUAACAAAA"), std::string("NTLM !!!")}) {
        AuthProxy proxy({{Reply407({"NTLM"})}, {Reply407({answer})}});
        CNonSSLSocket s;
        UseProxy(s, proxy.port());
        // The fault is in the proxy's reply and not in the credentials, hence the connection
        // exception and not the one for refused authentication.
        auto e = ThrownBy<CProxyConnectionException>([&] { s.connect(); });
        ASSERT_TRUE(e) << answer;
        EXPECT_EQ(
            e->GetMessage(),
            "CNonSSLSocket::GenerateNtlmLine : Not able to analyze a proxy response( bad NTLM challenge )");
    }
}

// A proxy that stops offering NTLM after the negotiate message is answered with what it
// offers now, on the connection it kept.
TEST(NtlmDialogue, ProxyDroppingNtlmIsAnsweredWithBasic) {
    // Both replies of the second row belong to one connection, so the client has to send Basic
    // there; a third connection would get no answer.
    AuthProxy proxy({{Reply407({"NTLM"})}, {Reply407({"Basic realm=\"p\""}), kOk}});
    CNonSSLSocket s;
    UseProxy(s, proxy.port());
    ASSERT_TRUE(s.connect());
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].connection, 1);
    EXPECT_EQ(AuthorizationOf(requests[2].text), "Basic dXNlcjpzZWNyZXQ=");
    // With Basic chosen no further round is due, so the request goes back to asking for the
    // connection to be closed.
    EXPECT_NE(requests[2].text.find("Proxy-Connection: close\r\n\r\n"), std::string::npos);
}

}  // namespace
