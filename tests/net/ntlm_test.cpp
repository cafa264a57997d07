// NTLM hashes, responses and messages against the published example values of the NTLM
// specification (user "User", domain "Domain", password "Password", server challenge
// 0123456789abcdef, client challenge aaaaaaaaaaaaaaaa, time 0).

#include <gtest/gtest.h>

#include <cstring>

#include "net/proxy/ntlm_crypto.h"
#include "net/proxy/ntlm_message.h"
#include "tests/net/auth_test_util.h"

using namespace Kvor::Net::Proxy::Ntlm;
using nettest::Hex;
using nettest::Unhex;

namespace {

// Stored in wire order, not as a 64-bit number: ChallengeMessage copies these bytes straight into
// a message, and the parser must return them unchanged.
const Block8 kServerChallenge{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const Block8 kClientChallenge{0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
// The example's target information: NetBIOS domain "Domain", NetBIOS computer "Server", end.
const std::string kTargetInfo =
    Unhex("02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000");

TEST(NtlmVectors, Hashes) {
    EXPECT_EQ(Hex(NtHash("Password")), "a46ecfd7d3e5be03630ec990b6f5164d");
    EXPECT_EQ(Hex(LmHash("Password")), "e50ad92fe673450930a80f8c0a5b027b");
    // The version 2 key starts from the NT hash rather than the password, so a wrong NtHash fails
    // this line as well as the first.
    EXPECT_EQ(Hex(NtlmV2Key(NtHash("Password"), "User", "Domain")), "0cf446880e611facb7821b2f543912ed");
}

TEST(NtlmVectors, DesKeyExpansion) {
    // The seven key bytes spread over eight: the parity bit is not part of the key, so a
    // key and its parity-adjusted form encrypt alike; a wrong spread would not.
    const std::array<uint8_t, 7> key{0x50, 0x41, 0x53, 0x53, 0x57, 0x4f, 0x52};  // "PASSWOR"
    // The result is the first half of the LM hash expected in Hashes, so a failure here as well as
    // there points to the key spread or the cipher, not to how LmHash prepares the password.
    Block8 magic;
    std::memcpy(magic.data(), "KGS!@#$%", 8);
    EXPECT_EQ(Hex(DesEncrypt7(key, magic)), "e52cac67419a9a22");
}

// Both responses come from the same function and differ only in the hash. The 16 hash bytes are
// padded with zeros to 21 and cut into three 7-byte DES keys; each encrypts the challenge, giving
// 3 * 8 = 24 bytes.
TEST(NtlmVectors, Version1Responses) {
    EXPECT_EQ(Hex(DesLongResponse(NtHash("Password"), kServerChallenge)),
              "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(Hex(DesLongResponse(LmHash("Password"), kServerChallenge)),
              "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
}

struct LayoutField {
    size_t length;
    size_t offset;
};

// Decodes the eight-byte descriptor at the given position: a 16-bit length, the same length again,
// then a 32-bit offset from the start of the message, all little-endian. A mismatch between the
// lengths is recorded but the first one is still returned, so the caller's checks go on.
LayoutField FieldAt(const std::string& message, size_t at) {
    // Going through uint8_t keeps bytes from 0x80 up from being sign-extended into a huge size_t,
    // and at() throws on a truncated message instead of reading past it.
    auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(message.at(i))); };
    EXPECT_EQ(byte(at) | byte(at + 1) << 8, byte(at + 2) | byte(at + 3) << 8) << "length twice at " << at;
    return {byte(at) | byte(at + 1) << 8,
            byte(at + 4) | byte(at + 5) << 8 | byte(at + 6) << 16 | byte(at + 7) << 24};
}

// substr throws if the offset lies beyond the message but silently shortens a length that runs
// over the end; the payload walk in LayoutAndResponses catches that second case.
std::string FieldBytes(const std::string& message, size_t at) {
    LayoutField field = FieldAt(message, at);
    return message.substr(field.offset, field.length);
}

const NtlmIdentity kExampleIdentity{"User", "Password", "Domain", "COMPUTER"};

// One challenge and the answer it must produce. The responses are lower-case hex, and the name
// becomes part of the test's name, so it must be unique and free of spaces and punctuation.
struct VariantCase {
    const char* name;
    uint32_t challengeFlags;
    uint32_t authenticateFlags;
    std::string lmResponse;
    std::string ntResponse;
};

class NtlmAuthenticate : public testing::TestWithParam<VariantCase> {};

// The whole authenticate message: header fields, payload order without gaps, the
// response of the variant the challenge's flags ask for.
TEST_P(NtlmAuthenticate, LayoutAndResponses) {
    const VariantCase& c = GetParam();
    NtlmChallenge challenge{c.challengeFlags, kServerChallenge,
                            (c.challengeFlags & NEGOTIATE_TARGET_INFO) ? kTargetInfo : ""};
    std::optional<std::string> message =
        BuildNtlmAuthenticate(challenge, kExampleIdentity, kClientChallenge, 0);
    // Must be fatal, since the next line dereferences the optional.
    ASSERT_TRUE(message);
    const std::string& m = *message;
    // The length is given because the literal contains zero bytes; without it the string would end
    // after "NTLMSSP".
    EXPECT_EQ(m.substr(0, 12), std::string("NTLMSSP\0\3\0\0\0", 12));
    EXPECT_EQ(Hex(FieldBytes(m, 12)), c.lmResponse);
    EXPECT_EQ(Hex(FieldBytes(m, 20)), c.ntResponse);
    EXPECT_EQ(FieldBytes(m, 28), std::string("D\0o\0m\0a\0i\0n\0", 12));
    EXPECT_EQ(FieldBytes(m, 36), std::string("U\0s\0e\0r\0", 8));
    EXPECT_EQ(FieldBytes(m, 44), std::string("C\0O\0M\0P\0U\0T\0E\0R\0", 16));
    // Both lengths are zero, so the offset 0x9e selects no bytes. The same eight bytes are
    // expected for each variant, whatever the size of its message.
    EXPECT_EQ(Hex(m.substr(52, 8)), "000000009e000000");  // no session key
    uint32_t flags = 0;
    std::memcpy(&flags, m.data() + 60, 4);
    EXPECT_EQ(flags, c.authenticateFlags);
    // domain, user, workstation, LM, NT: one after the other from offset 64 to the end
    size_t at = AUTHENTICATE_HEADER_SIZE;
    // Descriptors stand in the header in a different order from their payload, hence LM (12) and
    // NT (20) come last. For Version1 the offsets are 64, 76, 84, 100 and 124, and the walk ends
    // at 148, which must be the message's size.
    for (size_t field : {28u, 36u, 44u, 12u, 20u}) {
        EXPECT_EQ(FieldAt(m, field).offset, at) << "field at " << field;
        at += FieldAt(m, field).length;
    }
    EXPECT_EQ(at, m.size());
}

// What follows the 16-byte proof in a version 2 NT response: version bytes, time 0, client
// challenge, four zero bytes, the target information and four more zero bytes. That is 28 + 36 + 4
// = 68 bytes. kTargetInfo must stay defined above, as globals here are initialised from top to
// bottom.
const std::string kV2Blob =
    "0101000000000000"
    "0000000000000000"
    "aaaaaaaaaaaaaaaa"
    "00000000" +
    Hex(kTargetInfo) + "00000000";

// The LM field shows the variant: a DES response for version 1, the client challenge and 16 zero
// bytes for the session form, a 16-byte proof and the client challenge for version 2. Only the
// first case sets the Unicode flag, yet the names are expected as UTF-16 in each.
INSTANTIATE_TEST_SUITE_P(
    Variants, NtlmAuthenticate,
    testing::Values(VariantCase{"Version1", NEGOTIATE_NTLM | NEGOTIATE_UNICODE, AUTHENTICATE_FLAGS_V1,
                                "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13",
                                "67c43011f30298a2ad35ece64f16331c44bdbed927841f94"},
                    // Extended session security without target information is still version 1.
                    VariantCase{"Version1WithoutTargetInfo",
                                NEGOTIATE_EXTENDED_SESSIONSECURITY | NEGOTIATE_NTLM, AUTHENTICATE_FLAGS_V1,
                                "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13",
                                "67c43011f30298a2ad35ece64f16331c44bdbed927841f94"},
                    VariantCase{"Ntlm2Session",
                                NEGOTIATE_TARGET_INFO | NEGOTIATE_EXTENDED_SESSIONSECURITY | NEGOTIATE_NTLM,
                                AUTHENTICATE_FLAGS_NTLM2_SESSION,
                                "aaaaaaaaaaaaaaaa00000000000000000000000000000000",
                                "7537f803ae367128ca458204bde7caf81e97ed2683267232"},
                    VariantCase{"Version2", NEGOTIATE_TARGET_INFO | NEGOTIATE_NTLM, AUTHENTICATE_FLAGS_V2,
                                "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa",
                                "68cd0ab851e51c96aabc927bebef6a1c" + kV2Blob}),
    [](const testing::TestParamInfo<VariantCase>& info) { return info.param.name; });

TEST(NtlmNegotiate, FixedMessage) {
    // Signature, type 1 and flags take 16 bytes; the 72 zero digits are 36 more, 52 in all.
    EXPECT_EQ(Hex(BuildNtlmNegotiate()), "4e544c4d5353500001000000078208a2" + std::string(72, '0'));
    EXPECT_EQ(BuildNtlmNegotiate().size(), NEGOTIATE_MESSAGE_SIZE);
}

// NTLMv2 upper-cases the user by Unicode rules and hashes the domain as sent.
TEST(NtlmV2Key, UpperCasesTheUserOnly) {
    Hash16 nt = NtHash("Password");
    EXPECT_EQ(NtlmV2Key(nt, "user", "Domain"), NtlmV2Key(nt, "USER", "Domain"));
    EXPECT_NE(NtlmV2Key(nt, "User", "Domain"), NtlmV2Key(nt, "User", "DOMAIN"));
    // The UTF-8 forms of U+00FC and U+00DC: upper-casing only ASCII letters would leave them
    // different and the keys unequal.
    EXPECT_EQ(NtlmV2Key(nt, "j\xC3\xBCrgen", "d"), NtlmV2Key(nt, "J\xC3\x9CRGEN", "d"));
}

TEST(NtlmAuthenticate, RefusesTextsTooLongForTheirLength) {
    NtlmChallenge challenge{NEGOTIATE_NTLM, kServerChallenge, ""};
    NtlmIdentity identity = kExampleIdentity;
    identity.user.assign(0x8000, 'u');  // 0x10000 bytes as UTF-16
    EXPECT_FALSE(BuildNtlmAuthenticate(challenge, identity, kClientChallenge, 0));
    // 0xFFFE bytes, the longest UTF-16 text a 16-bit length can hold; one more character would
    // wrap the length to 0.
    identity.user.assign(0x7FFF, 'u');
    EXPECT_TRUE(BuildNtlmAuthenticate(challenge, identity, kClientChallenge, 0));
    // With this flag alone the version 2 response is chosen, which carries the target information
    // plus 48 bytes of its own in one field with a 16-bit length.
    challenge = {NEGOTIATE_TARGET_INFO, kServerChallenge, std::string(TARGET_INFO_MAX + 1, 'i')};
    EXPECT_FALSE(BuildNtlmAuthenticate(challenge, kExampleIdentity, kClientChallenge, 0));
}

// A challenge message: signature, type 2, flags, server challenge, and (with the target
// information flag) the target information's length and offset.
std::string ChallengeMessage(uint32_t flags, uint16_t infoLength, uint32_t infoOffset, size_t size = 48,
                             std::string tail = "") {
    std::string m("NTLMSSP\0\2\0\0\0", 12);
    m.append(8, '\0');  // target name: none
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>(flags >> (8 * i)));
    m += std::string(reinterpret_cast<const char*>(kServerChallenge.data()), 8);
    m.append(8, '\0');  // context
    m.push_back(static_cast<char>(infoLength & 0xFF));
    m.push_back(static_cast<char>(infoLength >> 8));
    m.push_back(static_cast<char>(infoLength & 0xFF));
    m.push_back(static_cast<char>(infoLength >> 8));
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>(infoOffset >> (8 * i)));
    // Cuts or pads the 48-byte header, so the tail starts at offset `size`. The server challenge
    // ends at byte 32 and the target information fields start at 40, which is why the cases below
    // cut at 31, 32 and 40.
    m.resize(size, '\0');
    return m + tail;
}

struct ParseCase {
    const char* name;
    std::string message;
    bool valid;
    std::string targetInfo;
};

class NtlmChallengeParse : public testing::TestWithParam<ParseCase> {};

TEST_P(NtlmChallengeParse, ChecksEveryOffsetAndLength) {
    const ParseCase& c = GetParam();
    std::optional<NtlmChallenge> parsed = ParseNtlmChallenge(c.message);
    ASSERT_EQ(parsed.has_value(), c.valid);
    // Refused messages end here; their targetInfo is not looked at.
    if (!parsed) return;
    EXPECT_EQ(parsed->serverChallenge, kServerChallenge);
    EXPECT_EQ(parsed->targetInfo, c.targetInfo);
}

constexpr uint32_t kInfo = NEGOTIATE_TARGET_INFO | NEGOTIATE_NTLM;

// "xyzw" starts at 48, so offset 50 and length 2 give "zw". Offset 48 with length 0 is accepted in
// a 48-byte message, 49 is not. In OffsetWrapping, 0xFFFFFFF8 + 16 is 8 in 32 bits, which a
// wrapped sum would let through. TargetInfoTooLongToAnswer really has its 0xFFFF bytes, so the
// size limit must refuse it, not the bounds check. The negotiate message has the right signature
// and enough length, leaving its type as the reason.
INSTANTIATE_TEST_SUITE_P(
    Messages, NtlmChallengeParse,
    testing::Values(
        ParseCase{"WithTargetInfo", ChallengeMessage(kInfo, 6, 48, 48, "abcdef"), true, "abcdef"},
        ParseCase{"TargetInfoEndingTheMessage", ChallengeMessage(kInfo, 2, 50, 48, "xyzw"), true, "zw"},
        ParseCase{"EmptyTargetInfoAtTheEnd", ChallengeMessage(kInfo, 0, 48), true, ""},
        ParseCase{"NoFlagNoTargetInfoRead", ChallengeMessage(NEGOTIATE_NTLM, 500, 9999), true, ""},
        ParseCase{"ShortFormWithoutTargetInfo", ChallengeMessage(NEGOTIATE_NTLM, 0, 0, 32), true, ""},
        ParseCase{"Empty", "", false, ""},
        ParseCase{"TooShortForTheChallenge", ChallengeMessage(NEGOTIATE_NTLM, 0, 0, 31), false, ""},
        ParseCase{"FlagButNoTargetInfoFields", ChallengeMessage(kInfo, 0, 0, 40), false, ""},
        ParseCase{"TargetInfoPastTheEnd", ChallengeMessage(kInfo, 7, 48, 48, "abcdef"), false, ""},
        ParseCase{"OffsetPastTheEnd", ChallengeMessage(kInfo, 0, 49), false, ""},
        ParseCase{"OffsetWrapping", ChallengeMessage(kInfo, 16, 0xFFFFFFF8, 48, std::string(16, 'a')), false,
                  ""},
        ParseCase{"TargetInfoTooLongToAnswer",
                  ChallengeMessage(kInfo, 0xFFFF, 48, 48, std::string(0xFFFF, 'a')), false, ""},
        ParseCase{"WrongSignature", "NTLMSSQ" + ChallengeMessage(kInfo, 0, 48).substr(7), false, ""},
        ParseCase{"NegotiateMessageInstead", BuildNtlmNegotiate(), false, ""}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// Target information decides first: without it the answer is version 1, even for flags of 0.
// Extended session security matters only beside it, choosing the session form over version 2.
TEST(NtlmResponseChoice, FollowsTheChallengeFlags) {
    EXPECT_EQ(ChooseNtlmResponse(0), NtlmResponseKind::kV1);
    EXPECT_EQ(ChooseNtlmResponse(NEGOTIATE_EXTENDED_SESSIONSECURITY), NtlmResponseKind::kV1);
    EXPECT_EQ(ChooseNtlmResponse(NEGOTIATE_TARGET_INFO | NEGOTIATE_EXTENDED_SESSIONSECURITY),
              NtlmResponseKind::kNtlm2Session);
    EXPECT_EQ(ChooseNtlmResponse(NEGOTIATE_TARGET_INFO), NtlmResponseKind::kV2);
}

}  // namespace
