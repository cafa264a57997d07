// The NTLM and Digest answers against an independent computation (tests/net/auth_reference.py:
// Python's hashlib and hmac, PyCryptodome's MD4 and DES) for fixed inputs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/proxy/digest_auth.h"
#include "net/proxy/ntlm_message.h"
#include "tests/net/auth_test_util.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

using namespace Kvor::Net::Proxy;
using namespace Kvor::Net::Proxy::Ntlm;
using nettest::Hex;
using nettest::Unhex;

namespace {

constexpr const char* kPython = "/usr/bin/python3";
const std::string kScript = std::string(qvtest::build::kTestSourceDir) + "/auth_reference.py";

// Exit status by which the script reports that it cannot compute here. Run turns it into nullopt
// and the tests then skip, whereas another nonzero status counts as a failure.
constexpr int kReferenceUnavailable = 77;

// Base of both suites. A skip in SetUp keeps the test body from running, so the bodies need not
// check for the interpreter themselves.
class Reference : public testing::Test {
protected:
    void SetUp() override {
        if (::access(kPython, X_OK) != 0) GTEST_SKIP() << "python3 is missing";
    }

    // The reference's output without its line end; nullopt when it cannot run here.
    static std::optional<std::string> Run(std::vector<std::string> args) {
        // The interpreter and the script path go in front, which leaves the caller's list as the
        // script's own arguments. args is a copy, so the caller's vector is unchanged.
        args.insert(args.begin(), {kPython, kScript});
        std::string out;
        int status = qvtest::RunProgram(args, &out);
        if (status == kReferenceUnavailable) return std::nullopt;
        // A non-fatal check, because the ASSERT macros cannot be used in a function that returns a
        // value. The output is still returned, and the caller's comparison then runs on it.
        EXPECT_EQ(status, 0) << "reference failed";
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
};

constexpr const char* kNoCryptodome = "PyCryptodome is missing (scripts/packages/net.list)";

const Block8 kServerChallenge{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
// Holds a zero byte and bytes above 0x7f, so code that handled it as a C string or as signed
// characters would give a different answer.
const Block8 kClientChallenge{0x5c, 0x1e, 0x00, 0xff, 0x80, 0x7f, 0x3a, 0xa5};
// Both sides are given this same time, so the answers do not depend on the clock.
constexpr uint64_t kFileTime = 0x01DA5E8C3B2F1A00ULL;  // early 2024
const std::string kTargetInfo =
    Unhex("02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000");

// Builds the server's message by hand. The fixed part is 12 + 8 + 4 + 8 + 8 + 8 + 8 = 56 bytes,
// and the target info follows it.
std::string ChallengeMessage(uint32_t flags) {
    // The length is given explicitly because the literal contains zero bytes, at which the plain
    // constructor would stop.
    std::string m("NTLMSSP\0\2\0\0\0", 12);
    m.append(8, '\0');
    // Lowest byte first, so flags of 0x0201 would be written as 01 02 00 00.
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>(flags >> (8 * i)));
    m.append(reinterpret_cast<const char*>(kServerChallenge.data()), 8);
    m.append(8, '\0');
    std::string info = (flags & NEGOTIATE_TARGET_INFO) ? kTargetInfo : "";
    // Length, length again, then the offset 56, all little-endian. Only the low byte of the size
    // is written, so the info must stay under 256 bytes; it is 36 here, or 0 without the flag.
    // Adding a field to the fixed part means changing the 56.
    m += std::string{static_cast<char>(info.size()), 0, static_cast<char>(info.size()), 0, 56, 0, 0, 0};
    m.append(8, '\0');  // version
    return m + info;
}

struct NtlmCase {
    const char* name;
    uint32_t flags;
    NtlmIdentity identity;
};

class NtlmReference : public Reference, public testing::WithParamInterface<NtlmCase> {};

TEST_P(NtlmReference, AuthenticateMessageMatches) {
    const NtlmCase& c = GetParam();
    std::string challengeMessage = ChallengeMessage(c.flags);
    std::optional<NtlmChallenge> challenge = ParseNtlmChallenge(challengeMessage);
    ASSERT_TRUE(challenge);
    // Built and asserted before the script runs, so a failure on our side shows even where the
    // reference cannot run.
    std::optional<std::string> ours =
        BuildNtlmAuthenticate(*challenge, c.identity, kClientChallenge, kFileTime);
    ASSERT_TRUE(ours);
    std::optional<std::string> expected =
        Run({"ntlm", Hex(challengeMessage), c.identity.user, c.identity.password, c.identity.domain,
             c.identity.workstation, Hex(kClientChallenge), std::to_string(kFileTime)});
    if (!expected) GTEST_SKIP() << kNoCryptodome;
    EXPECT_EQ(Hex(*ours), *expected);
}

// These flag sets choose the answer's variant. kV1 is the only one without target info, and
// kSession differs from kV2 just by the extended session security flag. NEGOTIATE_UNICODE is set
// in kV1 alone.
constexpr uint32_t kV1 = NEGOTIATE_NTLM | NEGOTIATE_UNICODE;
constexpr uint32_t kSession = NEGOTIATE_TARGET_INFO | NEGOTIATE_EXTENDED_SESSIONSECURITY | NEGOTIATE_NTLM;
constexpr uint32_t kV2 = NEGOTIATE_TARGET_INFO | NEGOTIATE_NTLM;
const NtlmIdentity kAscii{"User", "Password", "Domain", "COMPUTER"};
// Non-ASCII everywhere; a password longer than the LM hash's 14 bytes; a user whose
// upper case needs Unicode rules ("ß" has no one-letter capital and stays).
const NtlmIdentity kWide{
    "j\xC3\xBCrgen.stra\xC3\x9F"
    "e",
    "p\xC3\xA4sswort-\xE2\x82\xAC-longer-than-14", "host.\xCE\xB1\xCE\xB2.example", "WS-\xCE\xA9"};
// Zero-length password, domain and workstation, to cover empty fields in the built message.
const NtlmIdentity kEmpty{"u", "", "", ""};

INSTANTIATE_TEST_SUITE_P(Variants, NtlmReference,
                         testing::Values(NtlmCase{"V1Ascii", kV1, kAscii}, NtlmCase{"V1Wide", kV1, kWide},
                                         NtlmCase{"SessionAscii", kSession, kAscii},
                                         NtlmCase{"SessionWide", kSession, kWide},
                                         NtlmCase{"V2Ascii", kV2, kAscii}, NtlmCase{"V2Wide", kV2, kWide},
                                         NtlmCase{"V2EmptyTexts", kV2, kEmpty}),
                         [](const testing::TestParamInfo<NtlmCase>& info) { return info.param.name; });

struct DigestCase {
    const char* name;
    std::string challenge;
    std::string user;
    std::string password;
    std::string uri;
};

// The challenge is given as a whole header line, so parsing is compared with the reference as well
// as the hashing.
class DigestReference : public Reference, public testing::WithParamInterface<DigestCase> {};

TEST_P(DigestReference, LineMatches) {
    const DigestCase& c = GetParam();
    // The client nonce and the count 1 are fixed and go to both sides; the answer is hashed from
    // them, so they must agree in the two calls below.
    constexpr const char* kCnonce = "0a4f113b0a4f113b";
    std::string ours =
        BuildDigestLine(ParseDigestChallenge(c.challenge), {c.user, c.password, c.uri, 1, kCnonce});
    std::optional<std::string> expected =
        Run({"digest", c.challenge, c.user, c.password, c.uri, "1", kCnonce});
    if (!expected) GTEST_SKIP() << kNoCryptodome;
    // Run has removed the script's line end, while BuildDigestLine ends its header line with CRLF.
    EXPECT_EQ(ours, *expected + "\r\n");
}

const std::string kHead = "Proxy-Authenticate: Digest ";

// Md5Sess and QuotedMd5SessIsPlainMd5 differ only in the quotes around the algorithm value.
// QuoteInUser has the user a"b\c, whose quote and backslash are both special inside a quoted
// header value.
INSTANTIATE_TEST_SUITE_P(
    Challenges, DigestReference,
    testing::Values(
        DigestCase{"QopAuth",
                   kHead + "realm=\"Squid proxy\", nonce=\"ZmFrZW5vbmNl\", qop=\"auth\", stale=false",
                   "alice", "secret", "192.0.2.10:443"},
        DigestCase{"NoQop", kHead + "realm=\"r\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c0\"", "alice",
                   "secret", "192.0.2.10:443"},
        DigestCase{"Md5Sess", kHead + "realm=\"r\", nonce=\"n1\", algorithm=MD5-sess, qop=\"auth\"", "alice",
                   "secret", "proxy.example:8080"},
        DigestCase{"QuotedMd5SessIsPlainMd5",
                   kHead + "realm=\"r\", nonce=\"n1\", algorithm=\"MD5-sess\", qop=\"auth\"", "alice",
                   "secret", "proxy.example:8080"},
        DigestCase{"AuthIntOnly",
                   kHead + "realm=\"r\", nonce=\"n2\", qop=\"auth-int\", opaque=\"5ccc069c403ebaf9\"",
                   "alice", "secret", "[2001:db8::1]:443"},
        DigestCase{"WideTexts", kHead + "realm=\"r\", nonce=\"n3\", qop=\"auth,auth-int\"", "j\xC3\xBCrgen",
                   "p\xC3\xA4ss\xE2\x82\xAC", "192.0.2.10:443"},
        DigestCase{"QuoteInUser", kHead + "realm=\"r\", nonce=\"n4\", qop=\"auth\"", "a\"b\\c", "pw",
                   "192.0.2.10:443"}),
    [](const testing::TestParamInfo<DigestCase>& info) { return info.param.name; });

}  // namespace
