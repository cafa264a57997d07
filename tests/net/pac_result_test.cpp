// The texts of proxy auto-config: FindProxyForURL answers and the helper's channel frames.

#include "net/pac/pac_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/pac/pac_channel.h"
#include "net/pac/pac_engine_holder.h"

using namespace Kvor::Net::Proxy;

namespace {

// An answer of FindProxyForURL names only host and port, so the other two members stay empty in
// every expected entry.
ProxyEntry Proxy(const std::string& host, int port) { return ProxyEntry{host, port, "", ""}; }
// DIRECT is represented by an entry with nothing set, not by an empty list; an empty list means
// that the answer held nothing usable.
const ProxyEntry kDirect{};

struct ResultCase {
    const char* name;
    std::string answer;
    std::vector<ProxyEntry> entries;
};

// Prints the row's name, because the answers can hold tabs and blanks that are hard to read in a
// failure message.
void PrintTo(const ResultCase& c, std::ostream* out) { *out << c.name; }

class PacResultTable : public testing::TestWithParam<ResultCase> {};

TEST_P(PacResultTable, GivesTheEntriesInOrder) {
    EXPECT_EQ(ParsePacResult(GetParam().answer), GetParam().entries);
}

// Pieces are judged one by one: an unusable one is dropped and the rest keep their order, so
// "PROXY a:65536; DIRECT" still gives the direct entry. Ports run from 1 to 65535. An IPv6 address
// needs its brackets, because without them the colon before the port can't be told from the
// others, and the brackets aren't part of the stored host. Keywords count only in upper case and
// as whole words.
INSTANTIATE_TEST_SUITE_P(
    Answers, PacResultTable,
    testing::Values(
        ResultCase{"proxy_then_direct", "PROXY a:8080; DIRECT", {Proxy("a", 8080), kDirect}},
        ResultCase{"direct", "DIRECT", {kDirect}}, ResultCase{"only_socks", "SOCKS socks.example:1080", {}},
        ResultCase{"socks_skipped", "SOCKS s:1080; PROXY p:3128", {Proxy("p", 3128)}},
        ResultCase{"empty", "", {}}, ResultCase{"empty_pieces", ";; ;\t;", {}},
        ResultCase{"blanks_around", "  PROXY   a:1 ;DIRECT  ", {Proxy("a", 1), kDirect}},
        ResultCase{"ipv6_literal", "PROXY [2001:db8::8]:3128", {Proxy("2001:db8::8", 3128)}},
        ResultCase{"highest_port", "PROXY a:65535", {Proxy("a", 65535)}},
        ResultCase{"no_port", "PROXY a; DIRECT", {kDirect}},
        ResultCase{"port_too_large", "PROXY a:65536; DIRECT", {kDirect}},
        ResultCase{"port_zero", "PROXY a:0", {}}, ResultCase{"port_not_decimal", "PROXY a:80x", {}},
        ResultCase{"port_negative", "PROXY a:-1", {}}, ResultCase{"port_with_colon", "PROXY a:1:2", {}},
        ResultCase{"ipv6_unbracketed", "PROXY 2001:db8::8:3128", {}},
        ResultCase{"empty_host", "PROXY :8080", {}}, ResultCase{"blank_in_host", "PROXY a b:1", {}},
        ResultCase{"lower_case_keyword", "proxy a:1; direct", {}},
        ResultCase{"keyword_glued", "PROXYa:1; DIRECTLY", {}},
        ResultCase{"other_keyword", "HTTPS h:443; DIRECT", {kDirect}},
        ResultCase{"unclosed_bracket", "PROXY [2001:db8::8:3128", {}}),
    [](const testing::TestParamInfo<ResultCase>& info) { return info.param.name; });

// An empty path means that the URL isn't accepted as a file URL at all.
struct FileUrlCase {
    const char* url;
    std::optional<std::string> path;
};

void PrintTo(const FileUrlCase& c, std::ostream* out) { *out << c.url; }

class PacFileUrlTable : public testing::TestWithParam<FileUrlCase> {};

TEST_P(PacFileUrlTable, KeepsOneLeadingSlash) { EXPECT_EQ(PacFilePath(GetParam().url), GetParam().path); }

INSTANTIATE_TEST_SUITE_P(FileUrls, PacFileUrlTable,
                         testing::Values(FileUrlCase{"file:///etc/proxy.pac", "/etc/proxy.pac"},
                                         FileUrlCase{"file:////etc//proxy.pac", "/etc//proxy.pac"},
                                         FileUrlCase{"file://etc/proxy.pac", "/etc/proxy.pac"},
                                         FileUrlCase{"FILE:///x.pac", "/x.pac"},
                                         FileUrlCase{"file:///my%20proxy%2Fa.pac", "/my proxy/a.pac"},
                                         FileUrlCase{"file:///odd%2.pac%zz", "/odd%2.pac%zz"},
                                         FileUrlCase{"file:///d/\xc3\xa9t\xc3\xa9.pac",
                                                     "/d/\xc3\xa9t\xc3\xa9.pac"},
                                         FileUrlCase{"http://example.com/proxy.pac", std::nullopt},
                                         FileUrlCase{"file:/x.pac", std::nullopt}));

using pac_channel::FrameRead;
using pac_channel::FrameType;

TEST(PacChannel, FramesComeBackWhole) {
    // The length 18 is 6 + 1 + 11. Without it the string would end at the zero byte, and the test
    // would no longer prove that payloads may hold one.
    std::string payload("script\0with a zero", 18);
    std::string bytes =
        pac_channel::EncodeFrame(FrameType::kLoad, payload) + pac_channel::EncodeFrame(FrameType::kFind, "");
    FrameRead first = pac_channel::ReadFrame(bytes);
    ASSERT_EQ(first.state, FrameRead::State::kFrame);
    EXPECT_EQ(first.type, FrameType::kLoad);
    EXPECT_EQ(first.payload, payload);
    // The used count of one frame is the offset of the next, which is how frames lying back to
    // back in one buffer are taken apart.
    FrameRead second = pac_channel::ReadFrame(std::string_view(bytes).substr(first.used));
    ASSERT_EQ(second.state, FrameRead::State::kFrame);
    EXPECT_EQ(second.type, FrameType::kFind);
    // With an empty payload the frame is its header alone.
    EXPECT_EQ(second.used, pac_channel::HEADER_SIZE);
    // Every shorter prefix asks for more.
    for (size_t n = 0; n < first.used; ++n)
        EXPECT_EQ(pac_channel::ReadFrame(std::string_view(bytes).substr(0, n)).state,
                  FrameRead::State::kNeedMore);
}

TEST(PacChannel, RefusesUnknownTypesAndOversizedFrames) {
    // The literal ends at its first zero when it is converted, so only "X" arrives: an unknown
    // type is refused before the header is complete.
    EXPECT_EQ(pac_channel::ReadFrame("X\0\0\0\0").state, FrameRead::State::kBad);
    // This header and the next differ in a single length byte. Here it takes the length over the
    // limit and the frame is refused at once; without it the length is allowed and the reader
    // waits for the payload.
    EXPECT_EQ(pac_channel::ReadFrame(std::string("R\x01\x00\x80\x00", 5)).state, FrameRead::State::kBad);
    EXPECT_EQ(pac_channel::ReadFrame(std::string("R\x00\x00\x80\x00", 5)).state, FrameRead::State::kNeedMore);
}

TEST(PacChannel, FindPayloadSplitsAtTheZero) {
    std::string url;
    std::string host;
    ASSERT_TRUE(pac_channel::DecodeFind(pac_channel::EncodeFind("http://h/", "h"), url, host));
    EXPECT_EQ(url, "http://h/");
    EXPECT_EQ(host, "h");
    EXPECT_FALSE(pac_channel::DecodeFind("no separator", url, host));
    // A second zero is refused, as it would otherwise end up inside the host. The explicit length
    // keeps both zeros in the string.
    EXPECT_FALSE(pac_channel::DecodeFind(std::string("a\0b\0c", 5), url, host));
}

}  // namespace
