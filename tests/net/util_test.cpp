/*
 * Checks the utility functions for URI splitting, MD5, hexadecimal and Base64 text, and for
 * telling paths from other text. The URI tests run from two tables, one of accepted URIs with
 * their parts and one of refused URIs with the exact exception text. The other tests compare fixed
 * inputs with known results and concentrate on the edges: empty input, binary bytes, the largest
 * values and text that breaks off. Only the path test touches the file system, in a temporary
 * folder.
 */
#include "net/util/util.h"

#include <gtest/gtest.h>

#include <array>

#include "tests/support/test_env.h"

using Kvor::Util::CUriAnalysisFailedException;
using Kvor::Util::CUtil;
using Kvor::Util::CUtilException;

namespace {

struct UriCase {
    const char* uri;
    const char* host;
    uint16_t port;
    bool https;
    const char* path;
};

class AnalyzeUri : public testing::TestWithParam<UriCase> {};

TEST_P(AnalyzeUri, SplitsTheUri) {
    const UriCase& c = GetParam();
    std::string host, path;
    uint16_t port = 0;
    // Starts as the opposite of the expected value, so a call that leaves it untouched fails the
    // row. The port starts at 0 for the same reason, which no row expects.
    bool https = !c.https;
    CUtil::AnalyzeURI(c.uri, host, port, https, path);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(https, c.https);
    EXPECT_EQ(path, c.path);
}

// Without a port the scheme decides: 443 for https, 80 for http, 21 for ftp. The scheme's case
// does not matter, a missing path becomes "/", and the brackets around an IPv6 address are dropped
// so that its colons are not taken for a port separator.
INSTANTIATE_TEST_SUITE_P(
    Uris, AnalyzeUri,
    testing::Values(UriCase{"https://broker/path/x.cgi", "broker", 443, true, "/path/x.cgi"},
                    UriCase{"HTTP://h:8080", "h", 8080, false, "/"},
                    UriCase{"hTTpS://h", "h", 443, true, "/"},
                    UriCase{"https://[2001:db8::1]:8443/a", "2001:db8::1", 8443, true, "/a"},
                    UriCase{"http://[2001:db8::]:81/", "2001:db8::", 81, false, "/"},
                    UriCase{"http://[2001:db8::1]/", "2001:db8::1", 80, false, "/"},
                    UriCase{"http://h:65535/q?a=%20", "h", 65535, false, "/q?a=%20"},
                    UriCase{"ftp://h", "h", 21, false, "/"},
                    // User information is not recognised: it stays in the host.
                    UriCase{"http://u@h/", "u@h", 80, false, "/"}));

struct UriFailure {
    const char* uri;
    const char* message;
};

class AnalyzeUriFailure : public testing::TestWithParam<UriFailure> {};

// FAIL returns from the test when nothing was thrown. An exception of another type is not caught
// here, and GoogleTest reports it as a failure.
TEST_P(AnalyzeUriFailure, ThrowsTheText) {
    std::string host, path;
    uint16_t port = 0;
    bool https = false;
    try {
        CUtil::AnalyzeURI(GetParam().uri, host, port, https, path);
        FAIL() << "no exception for " << GetParam().uri;
    } catch (const CUriAnalysisFailedException& e) {
        EXPECT_EQ(e.GetMessage(), GetParam().message);
        EXPECT_EQ(e.GetCode(), 0);
    }
}

constexpr const char* kNotUri = "CUtil::AnalyzeURI : Is Not URI.";
// The text is compared exactly, including the class name in front, which is not the class being
// called.
constexpr const char* kPortZero = "CSortListInfo::DivideStrUint : The Port Num is \"0\".";

// An empty port after the colon counts as port 0, unlike a URI without a colon, which gets the
// default of its scheme. Cut to 16 bits, 65536 would become 0 and 99999 would become 34463, so
// both must be refused before any such conversion.
INSTANTIATE_TEST_SUITE_P(
    Failures, AnalyzeUriFailure,
    testing::Values(
        UriFailure{"broker/path", kNotUri}, UriFailure{"http:///path", kNotUri},
        UriFailure{"http://", kNotUri}, UriFailure{"http://:80/", kNotUri},
        UriFailure{"http://[]:80/", kNotUri}, UriFailure{"http://[::1]x/", kNotUri},
        UriFailure{"http://h:0/", kPortZero}, UriFailure{"http://h:/", kPortZero},
        UriFailure{"nosuchscheme://h/",
                   "CUtil::AnalyzeURI : The Service or Port Num \"nosuchscheme\" is NOT Supported."},
        // The resolver would wrap these to another port.
        UriFailure{"http://h:65536/",
                   "CUtil::AnalyzeURI : The Service or Port Num \"65536\" is NOT Supported."},
        UriFailure{"http://h:99999/",
                   "CUtil::AnalyzeURI : The Service or Port Num \"99999\" is NOT Supported."},
        UriFailure{"http://h:-1/", "CUtil::AnalyzeURI : The Service or Port Num \"-1\" is NOT Supported."},
        UriFailure{"http://h:80 /",
                   "CUtil::AnalyzeURI : The Service or Port Num \"80 \" is NOT Supported."}));

// The lengths matter as well: 62 characters leave no room in a 64-byte block for the padding and
// the length field, and 80 characters fill more than one block.
TEST(MD5Hex, MatchesTheRfc1321Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, digest] : vectors) EXPECT_EQ(CUtil::MD5Hex(input), digest) << input;
    // The explicit length keeps the leading NUL from ending the input. Only the size of the result
    // is checked: 16 bytes give 32 digits.
    EXPECT_EQ(CUtil::MD5Hex(std::string("\0\xff", 2)).size(), 32u);
}

// Bytes such as 0x01 and 0x9a have two different halves, so swapped nibbles would show, and 0x00
// shows that leading zeros are kept.
TEST(ToHex, RendersHighNibbleFirstInLowerCase) {
    std::array<uint8_t, 16> bytes{0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff,
                                  0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x9a};
    EXPECT_EQ(CUtil::ToHex(bytes), "00017f80abcdefff102030405060709a");
}

// The inputs cover each remainder of the length divided by 3: one byte left over gives "==", two
// give "=", none gives no padding.
TEST(Base64, MatchesTheRfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(CUtil::Base64Encode(plain), encoded);
        EXPECT_EQ(CUtil::Base64Decode(encoded), plain);
    }
}

// All 256 byte values, NUL included, have to survive the round trip. The two searches make sure
// that the last two characters of the alphabet really occur in the text.
TEST(Base64, CoversTheWholeAlphabetAndBinaryBytes) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    std::string encoded = CUtil::Base64Encode(all);
    EXPECT_NE(encoded.find('+'), std::string::npos);
    EXPECT_NE(encoded.find('/'), std::string::npos);
    EXPECT_EQ(CUtil::Base64Decode(encoded), all);
}

// Decoding does not throw on such input: it returns what was complete up to that point and ignores
// the rest, even if valid Base64 follows.
TEST(Base64, DecodingStopsAtPaddingOrAForeignCharacter) {
    EXPECT_EQ(CUtil::Base64Decode("Zm8=Zm9v"), "fo");
    EXPECT_EQ(CUtil::Base64Decode("Zm9v\r\nZm9v"), "foo");
    EXPECT_EQ(CUtil::Base64Decode("Zm9vY"), "foo");  // a lone sixth of a byte makes nothing
    EXPECT_EQ(CUtil::Base64Decode("*"), "");
}

// Sixteen digits fill 64 bits; the last refused text is 2 to the power of 64, one more than fits.
// Signs, blanks and a 0x prefix are refused too, so no part of the text is silently skipped.
TEST(ReadHexNumber, ReadsOnlyWholeHexadecimalText) {
    EXPECT_EQ(CUtil::ReadHexNumber("0"), 0u);
    EXPECT_EQ(CUtil::ReadHexNumber("1a2B"), 0x1a2bu);
    EXPECT_EQ(CUtil::ReadHexNumber("ffffffffffffffff"), ~uint64_t{0});
    for (const char* bad : {"", "x", "1g", " 1", "1 ", "-1", "0x10", "10000000000000000"}) {
        try {
            CUtil::ReadHexNumber(bad);
            FAIL() << "accepted \"" << bad << "\"";
        } catch (const CUtilException& e) {
            EXPECT_EQ(e.GetMessage(), "bad lexical cast");
            EXPECT_EQ(e.GetCode(), 0);
        }
    }
}

// The result is 1 for a folder, 0 for a file and -1 for anything that is not an existing path,
// such as the text of a certificate.
TEST(GetPathKind, TellsFoldersFilesAndTexts) {
    qvtest::TempDir dir;
    qvtest::WriteFileBytes(dir.Sub("cert.pem"), "x");
    EXPECT_EQ(CUtil::GetPathKind(dir.path()), 1);
    EXPECT_EQ(CUtil::GetPathKind(dir.Sub("cert.pem")), 0);
    EXPECT_EQ(CUtil::GetPathKind(dir.Sub("missing")), -1);
    EXPECT_EQ(CUtil::GetPathKind(""), -1);
    EXPECT_EQ(CUtil::GetPathKind("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"), -1);
    // Longer than 260 characters is never a path, even where the file system would take it.
    EXPECT_EQ(CUtil::GetPathKind(std::string(261, '/')), -1);
    // A run of slashes names the root folder whatever its length, so the limit alone explains why
    // 260 gives 1 and 261 gives -1.
    EXPECT_EQ(CUtil::GetPathKind(std::string(260, '/')), 1);
}

}  // namespace
