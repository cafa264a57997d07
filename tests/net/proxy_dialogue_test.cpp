/*
 * Checks the text side of an HTTP CONNECT exchange without opening a socket: building the request,
 * refusing hosts that would corrupt it, and reading a reply's status, header end, body framing and
 * chunk sizes. The tests share no state. Two calls belong together: ProxyStatusWindow says how
 * many leading bytes to look at, and ParseProxyStatus then gets just those bytes.
 */
#include "net/socket/proxy_dialogue.h"

#include <gtest/gtest.h>

#include "net/util/util_exception.h"

using namespace Kvor::Net;

namespace {

TEST(ProxyConnectRequest, HasTheRequestLinesInOrder) {
    EXPECT_EQ(BuildProxyConnectRequest("broker.example", 443, "", false),
              "CONNECT broker.example:443 HTTP/1.1\r\nHost: broker.example\r\nContent-Length: 0\r\n"
              "Proxy-Connection: close\r\n\r\n");
    // The extra header text goes in verbatim between Content-Length and Proxy-Connection, so it
    // must bring its own CRLF; the last argument turns close into Keep-Alive.
    EXPECT_EQ(BuildProxyConnectRequest("192.0.2.1", 8080, "Proxy-Authorization: NTLM TlRMTVNTUAAB\r\n", true),
              "CONNECT 192.0.2.1:8080 HTTP/1.1\r\nHost: 192.0.2.1\r\nContent-Length: 0\r\n"
              "Proxy-Authorization: NTLM TlRMTVNTUAAB\r\nProxy-Connection: Keep-Alive\r\n\r\n");
}

TEST(ProxyConnectRequest, BracketsIPv6Literals) {
    EXPECT_EQ(BuildProxyConnectRequest("2001:db8::1", 443, "", false),
              "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]\r\nContent-Length: 0\r\n"
              "Proxy-Connection: close\r\n\r\n");
    // A host that already has brackets must not get a second pair.
    EXPECT_EQ(FormatConnectTarget("[2001:db8::1]", 80), "[2001:db8::1]:80");
    EXPECT_EQ(FormatConnectTarget("h", 80), "h:80");
}

TEST(ProxyConnectRequest, RefusesHostsThatWouldSplitTheRequest) {
    EXPECT_TRUE(IsValidConnectHost("broker.example"));
    EXPECT_TRUE(IsValidConnectHost("2001:db8::1"));
    // A CR or LF would end the request line early, and the rest would be read as a header of its
    // own.
    for (const char* bad : {"", "a b", "a\rb", "a\nb", "a\r\nX-Injected: 1", "a\tb", "a\x7f", "a\x01"})
        EXPECT_FALSE(IsValidConnectHost(bad)) << bad;
    // The explicit length is needed: built from a bare pointer, the string would stop at the NUL
    // and be just "a".
    EXPECT_FALSE(IsValidConnectHost(std::string("a\0b", 3)));
}

struct StatusCase {
    const char* received;
    // Leading bytes to parse; 0 means too little has arrived to decide.
    size_t window;
    int status;  // -1: not a status
};

class ProxyStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ProxyStatus, IsReadFromTheStartOfTheStatusLine) {
    const StatusCase& c = GetParam();
    size_t window = ProxyStatusWindow(c.received);
    EXPECT_EQ(window, c.window);
    if (window == 0) return;
    std::optional<int> status = ParseProxyStatus(std::string_view(c.received).substr(0, window));
    EXPECT_EQ(status.value_or(-1), c.status);
}

// The window is 12 bytes, "HTTP/1.1 " (9) plus three digits, or fewer when a line feed comes
// sooner: "HTTP 200" with its CRLF gives 10. Eleven bytes without a line feed give 0. A second
// blank before the code leaves only " 20" inside the window, which is no status.
INSTANTIATE_TEST_SUITE_P(
    Replies, ProxyStatus,
    testing::Values(StatusCase{"HTTP/1.1 200 Connection established\r\n\r\n", 12, 200},
                    StatusCase{"HTTP/1.0 407 Proxy Authentication Required\r\n", 12, 407},
                    StatusCase{"HTTP/1.1 20", 0, 0}, StatusCase{"", 0, 0},
                    StatusCase{"HTTP 200\r\n\r\n", 10, 200}, StatusCase{"HTTP/1.1 2\r\n\r\n", 12, 2},
                    StatusCase{"HTTP/1.1 xyz\r\n", 12, -1}, StatusCase{"HTTP/1.1200\r\n", 12, -1},
                    StatusCase{"garbage-without-blank\r\n", 12, -1}, StatusCase{"\n", 1, -1},
                    StatusCase{"HTTP/1.0  200 OK\r\n", 12, -1}));

TEST(ProxyHeaderEnd, IsFoundAcrossPieces) {
    EXPECT_EQ(FindHeaderEnd("", "HTTP/1.1 200 OK\r\n\r\nDATA"), 19u);
    // The result counts from the start of the second piece: its first 3 bytes finish the blank
    // line, so DATA begins at 3.
    EXPECT_EQ(FindHeaderEnd("HTTP/1.1 200 OK\r", "\n\r\nDATA"), 3u);
    EXPECT_EQ(FindHeaderEnd("HTTP/1.1 200 OK\r\n\r", "\nX"), 1u);
    EXPECT_EQ(FindHeaderEnd("HTTP/1.1 200 OK\r\n", "\r"), std::nullopt);
    EXPECT_EQ(FindHeaderEnd("", ""), std::nullopt);
    EXPECT_EQ(FindHeaderEnd("\r\n", "\r\n"), 2u);
}

struct FramingCase {
    const char* header;
    ProxyBodyFraming::Kind kind;
    uint64_t length;
};

class BodyFraming : public testing::TestWithParam<FramingCase> {};

TEST_P(BodyFraming, FollowsTheHeaderLines) {
    ProxyBodyFraming f = ParseProxyBodyFraming(GetParam().header);
    EXPECT_EQ(f.kind, GetParam().kind);
    EXPECT_EQ(f.length, GetParam().length);
}

using K = ProxyBodyFraming::Kind;
// Chunked wins over Content-Length in either order and leaves the length 0. The twenty nines
// exceed the 64-bit maximum of about 1.8e19 and must be invalid, not wrapped.
INSTANTIATE_TEST_SUITE_P(
    Headers, BodyFraming,
    testing::Values(
        FramingCase{"HTTP/1.1 407 X\r\nContent-Length: 12\r\n\r\n", K::kLength, 12},
        FramingCase{"HTTP/1.1 407 X\r\ncontent-length:7\r\n\r\n", K::kLength, 7},
        FramingCase{"HTTP/1.1 407 X\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", K::kChunked,
                    0},
        FramingCase{"HTTP/1.1 407 X\r\nContent-Length: 5\r\ntransfer-encoding: gzip, Chunked\r\n\r\n",
                    K::kChunked, 0},
        FramingCase{"HTTP/1.1 407 X\r\nTransfer-Encoding: gzip\r\n\r\n", K::kNone, 0},
        FramingCase{"HTTP/1.1 407 X\r\nX-Content-Length: 5\r\n\r\n", K::kNone, 0},
        FramingCase{"HTTP/1.1 407 X\r\nContent-Length: -5\r\n\r\n", K::kInvalid, 0},
        FramingCase{"HTTP/1.1 407 X\r\nContent-Length: 99999999999999999999\r\n\r\n", K::kInvalid, 0},
        FramingCase{"", K::kNone, 0}));

TEST(ChunkSizeLine, IsHexadecimalWithExtensionsIgnored) {
    EXPECT_EQ(ParseChunkSizeLine("1a"), 26u);
    EXPECT_EQ(ParseChunkSizeLine("0"), 0u);
    EXPECT_EQ(ParseChunkSizeLine("10;name=value"), 16u);
    EXPECT_EQ(ParseChunkSizeLine("A \t"), 10u);
    for (const char* bad : {"", "zz", ";x", "-1"}) {
        try {
            ParseChunkSizeLine(bad);
            FAIL() << bad;
        } catch (const Kvor::Util::CUtilException& e) {
            EXPECT_EQ(e.GetMessage(), "bad lexical cast");
        }
    }
}

}  // namespace
