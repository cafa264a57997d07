// The tunnel server's texts: where a reply ends, its values, and the values the client
// takes from it (banner, challenge, hardware address, address, port list).

#include "net/protocol/zr_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kvor::ZR::Protocol;
using namespace std::string_literals;

namespace {

// One reply text and what parsing it must give. The code counts just in rows whose error is kCode;
// the others carry 0 as a filler.
struct ParseCase {
    const char* name;
    std::string reply;
    ZRReplyParse::Error error;
    int32_t code;
    std::vector<std::string> values;
};

class ParseReplyTable : public testing::TestWithParam<ParseCase> {};

// The values are compared for failed parses as well, so a refused reply must leave the list empty.
TEST_P(ParseReplyTable, Values) {
    const ParseCase& c = GetParam();
    ZRReplyParse parse = ParseReplyText(c.reply);
    EXPECT_EQ(parse.error, c.error);
    if (c.error == ZRReplyParse::Error::kCode) {
        EXPECT_EQ(parse.code, c.code);
    }
    EXPECT_EQ(parse.values, c.values);
}

using E = ZRReplyParse::Error;

// "20\n" has three bytes, enough to get past the length error, and then fails with code 20. The
// leading 200 decides success: "2001" passes too and gives one empty value, as "200 " does, while
// a bare "200" gives none. After "200 OK" the following lines are the values, up to a line with a
// lone dot or the end of the text. A code that is not a number reads as 0, and a sign or a leading
// blank is accepted.
INSTANTIATE_TEST_SUITE_P(
    Replies, ParseReplyTable,
    testing::Values(ParseCase{"Empty", "", E::kLength, 0, {}}, ParseCase{"TwoBytes", "20", E::kLength, 0, {}},
                    ParseCase{"ThreeBytesNotOk", "20\n", E::kCode, 20, {}},
                    ParseCase{"BareOk", "200\r\n", E::kNone, 0, {}},
                    ParseCase{"SingleValue", "200 <abc>\r\n", E::kNone, 0, {"<abc>"}},
                    ParseCase{"SingleValueKeepsBlanks", "200  a b \r\n", E::kNone, 0, {" a b "}},
                    ParseCase{"OkAndBlank", "200 \r\n", E::kNone, 0, {""}},
                    ParseCase{"List", "200 OK\r\nA\r\nB\r\n.\r\n", E::kNone, 0, {"A", "B"}},
                    ParseCase{"ListStopsAtDot", "200 OK\r\nA\r\n.\r\nB\r\n", E::kNone, 0, {"A"}},
                    ParseCase{"ListWithoutDot", "200 OK\r\nA\r\nB\r\n", E::kNone, 0, {"A", "B"}},
                    ParseCase{"ListLastLineUnended", "200 OK\r\nA\r\nB", E::kNone, 0, {"A", "B"}},
                    ParseCase{"ListEmptyLine", "200 OK\r\nA\r\n\r\nB\r\n.\r\n", E::kNone, 0, {"A", "", "B"}},
                    ParseCase{"EmptyList", "200 OK\r\n.\r\n", E::kNone, 0, {}},
                    ParseCase{"BareThenLine", "200\r\nX", E::kNone, 0, {"X"}},
                    ParseCase{"NoLineEnd", "200 text", E::kNone, 0, {}},
                    ParseCase{"ErrorCode", "403 already connected\r\n", E::kCode, 403, {}},
                    ParseCase{"Garbage", "\x01\x7f@#garbage\r\n", E::kCode, 0, {}},
                    ParseCase{"SignedCode", "-20 x\r\n", E::kCode, -20, {}},
                    ParseCase{"BlankBeforeCode", " 20 x\r\n", E::kCode, 20, {}},
                    ParseCase{"CodeOfFourDigits", "2001\r\n", E::kNone, 0, {""}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// Bytes as they might stand in the receive buffer, the shape of reply expected, and where it ends.
// The length is compared for complete replies alone, so other rows leave it 0.
struct EndCase {
    const char* name;
    std::string bytes;
    ZRReplyShape shape;
    ZRReplyEnd::State state;
    size_t length;
};

class ReplyEndTable : public testing::TestWithParam<EndCase> {};

// Checks the state first, because a length has no meaning for a reply that is incomplete or holds
// a zero byte.
TEST_P(ReplyEndTable, End) {
    const EndCase& c = GetParam();
    ZRReplyEnd end = FindReplyEnd(c.bytes, c.shape);
    EXPECT_EQ(end.state, c.state);
    if (c.state == ZRReplyEnd::State::kComplete) {
        EXPECT_EQ(end.length, c.length);
    }
}

using S = ZRReplyShape;
using R = ZRReplyEnd::State;

// The length counts the line ends. "200 OK\r\n" is 8, "A\r\n" 3 and ".\r\n" 3, so the complete
// list ends at 14 and NEXT lies outside. A session list ends after its third value, 8 + 3 * 5 =
// 23, and a dot line that follows is not counted; with fewer values the dot ends it, 8 + 5 + 3 =
// 16. A first line other than 200 is a whole reply in both list shapes. A zero byte is an error
// inside the reply but not behind its end, and the s suffix keeps such bytes in the strings.
INSTANTIATE_TEST_SUITE_P(
    Segments, ReplyEndTable,
    testing::Values(
        EndCase{"LineIncomplete", "200 <ab", S::kLine, R::kIncomplete, 0},
        EndCase{"LineHalfLineEnd", "200 OK\r", S::kLine, R::kIncomplete, 0},
        EndCase{"Line", "200 OK\r\n", S::kLine, R::kComplete, 8},
        // Bytes after the reply (a frame after LINK) are not part of it.
        EndCase{"LineThenFrame", "200 OK\r\n\x00\x02\x00\x00"s, S::kLine, R::kComplete, 8},
        EndCase{"BareLineFeedIsNoEnd", "200 OK\n", S::kLine, R::kIncomplete, 0},
        EndCase{"ZeroInReply", "200 <a\0b>\r\n"s, S::kLine, R::kZeroByte, 0},
        EndCase{"ZeroInIncompleteReply", "200 <a\0"s, S::kLine, R::kZeroByte, 0},
        EndCase{"BannerOneLine", "hub\r\n", S::kTwoLines, R::kIncomplete, 0},
        EndCase{"BannerTwoLines", "hub\r\n200 OK\r\nX", S::kTwoLines, R::kComplete, 13},
        EndCase{"ListFirstLineOnly", "200 OK\r\n", S::kList, R::kIncomplete, 0},
        EndCase{"ListBeforeDot", "200 OK\r\nA\r\nB\r\n", S::kList, R::kIncomplete, 0},
        EndCase{"ListDotUnended", "200 OK\r\nA\r\n.", S::kList, R::kIncomplete, 0},
        EndCase{"ListComplete", "200 OK\r\nA\r\n.\r\nNEXT", S::kList, R::kComplete, 14},
        EndCase{"ListDotInsideLineIsNoEnd", "200 OK\r\nA.\r\n", S::kList, R::kIncomplete, 0},
        EndCase{"ListErrorIsOneLine", "500 busy\r\n", S::kList, R::kComplete, 10},
        EndCase{"ListGarbageIsOneLine", "xyz\r\n", S::kList, R::kComplete, 5},
        EndCase{"SessionThreeValues", "200 OK\r\n<c>\r\n<a>\r\n<1>\r\n", S::kSessionList, R::kComplete, 23},
        EndCase{"SessionThreeValuesAndDot", "200 OK\r\n<c>\r\n<a>\r\n<1>\r\n.\r\n", S::kSessionList,
                R::kComplete, 23},
        EndCase{"SessionTwoValues", "200 OK\r\n<c>\r\n<a>\r\n", S::kSessionList, R::kIncomplete, 0},
        EndCase{"SessionShortList", "200 OK\r\n<c>\r\n.\r\n", S::kSessionList, R::kComplete, 16},
        EndCase{"SessionError", "402 no\r\n", S::kSessionList, R::kComplete, 8}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// The text runs from the first opening bracket to the first closing one after it, so "<a<b>" gives
// "a<b". An empty pair gives an empty string, which is a result; a missing or reversed pair gives
// nullopt.
TEST(BracketText, FirstPair) {
    EXPECT_EQ(BracketText("<abc>"), "abc");
    EXPECT_EQ(BracketText("x <a> <b>"), "a");
    EXPECT_EQ(BracketText("<>"), "");
    EXPECT_EQ(BracketText("<a<b>"), "a<b");
    EXPECT_EQ(BracketText("a>b<"), std::nullopt);
    EXPECT_EQ(BracketText("<abc"), std::nullopt);
    EXPECT_EQ(BracketText(""), std::nullopt);
}

// A row without an address stands for text that must be refused.
struct HwCase {
    const char* text;
    std::optional<std::array<uint8_t, 6>> mac;
};

// Colon, hyphen and dot all separate groups and may be mixed. One separator may follow the sixth
// group, but it does not replace a missing one: five groups and a colon are refused, as are an
// empty group and one of three digits.
TEST(HwAddress, SixGroupsOfOneOrTwoHexDigits) {
    using Mac = std::array<uint8_t, 6>;
    const HwCase cases[] = {
        {"00:00:5e:00:53:01", Mac{0x00, 0x00, 0x5e, 0x00, 0x53, 0x01}},
        {"0-0-5E-0-53-1", Mac{0x00, 0x00, 0x5e, 0x00, 0x53, 0x01}},
        {"aa.bb.cc.dd.ee.ff.", Mac{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
        {"00:00:5e:00:53", std::nullopt},
        {"00:00:5e:00:53:", std::nullopt},
        {"000:00:5e:00:53:01", std::nullopt},
        {"00:00:5e:00:53:01:02", std::nullopt},
        {"00::00:5e:00:53:01", std::nullopt},
        {"g0:00:5e:00:53:01", std::nullopt},
        {"00:00:5e:00:53:01-", Mac{0x00, 0x00, 0x5e, 0x00, 0x53, 0x01}},
        {"00:00:5e:00:53:01xy", std::nullopt},
        {"", std::nullopt},
    };
    // All rows share one test, so the text is added to the message to show which one failed.
    for (const HwCase& c : cases) EXPECT_EQ(ParseHwAddress(c.text), c.mac) << c.text;
}

// The last three fields are read for accepted addresses alone.
struct AddressCase {
    const char* value;
    bool ok;
    std::string text;
    int32_t prefix;
    int32_t family;
};

// A missing prefix or /0 becomes 32 for IPv4 and 64 for IPv6. An IPv6 value gets the character "1"
// appended as text, without being rewritten: "2001:db8:1::" becomes "2001:db8:1::1", and a last
// group "0" becomes "01". The family is compared with plain numbers, 2 and 23, not with the
// platform's own constants, which can differ.
TEST(AssignedAddress, CompletionPrefixAndFamily) {
    const AddressCase cases[] = {
        {"192.0.2.7", true, "192.0.2.7", 32, 2},
        {"192.0.2.7/24", true, "192.0.2.7", 24, 2},
        {"192.0.2.7/0", true, "192.0.2.7", 32, 2},
        {"192.0.2.7/32", true, "192.0.2.7", 32, 2},
        {"192.0.2.7/33", false, "", 0, 0},
        {"2001:db8:1::", true, "2001:db8:1::1", 64, 23},
        {"2001:db8:1::/48", true, "2001:db8:1::1", 48, 23},
        {"2001:db8:1::/0", true, "2001:db8:1::1", 64, 23},
        {"2001:db8:1::/128", true, "2001:db8:1::1", 128, 23},
        {"2001:db8:1::/129", false, "", 0, 0},
        {"2001:db8:0:0:0:0:0:0/64", true, "2001:db8:0:0:0:0:0:01", 64, 23},
        // "1" appended makes a group of five digits: no address.
        {"2001:db8:0:0:0:0:0:ffff", false, "", 0, 0},
        {"192.0.2.256", false, "", 0, 0},
        {"192.0.2.7/", false, "", 0, 0},
        {"192.0.2.7/-1", false, "", 0, 0},
        {"192.0.2.7/24x", false, "", 0, 0},
        {"192.0.2.7/0024", false, "", 0, 0},
        {"unspec", false, "", 0, 0},
        {"", false, "", 0, 0},
    };
    for (const AddressCase& c : cases) {
        std::optional<ZRAssignedAddress> a = ParseAssignedAddress(c.value);
        // A wrong verdict ends the whole test here, so the rows after it are not tried.
        ASSERT_EQ(a.has_value(), c.ok) << c.value;
        // A row refused as expected has no address to look into.
        if (!a) continue;
        EXPECT_EQ(a->text, c.text) << c.value;
        EXPECT_EQ(a->prefixLength, c.prefix) << c.value;
        EXPECT_EQ(a->family, c.family) << c.value;
    }
}

// A number outside 1 to 65535 drops out alone, and so does an empty entry; a blank, a sign or a
// letter refuses the whole list.
TEST(PortList, OutOfRangeSkippedOtherwiseRefused) {
    using Ports = std::vector<uint16_t>;
    EXPECT_EQ(ParsePortList("1000,2000"), Ports({1000, 2000}));
    EXPECT_EQ(ParsePortList("1000,,2000"), Ports({1000, 2000}));
    // 65536 and 99999999999 must be skipped, not wrapped into some other port; 65535 is the last
    // one kept.
    EXPECT_EQ(ParsePortList("0,65535,65536,99999999999,1"), Ports({65535, 1}));
    // Empty text is a valid list without ports, which differs from the nullopt of a refused one.
    EXPECT_EQ(ParsePortList(""), Ports{});
    EXPECT_EQ(ParsePortList("1000, 2000"), std::nullopt);
    EXPECT_EQ(ParsePortList("-1"), std::nullopt);
    EXPECT_EQ(ParsePortList("80a"), std::nullopt);
}

// A second line that does not start with a number gives 0, while a missing second line gives
// nullopt, so the two can be told apart.
TEST(Banner, HubStatusOnTheSecondLine) {
    EXPECT_EQ(HubBannerStatus("hub\r\n200 OK\r\n"), 200);
    EXPECT_EQ(HubBannerStatus("hub\r\n503 busy\r\n"), 503);
    EXPECT_EQ(HubBannerStatus("hub\r\nbusy\r\n"), 0);
    EXPECT_EQ(HubBannerStatus("hub\r\n"), std::nullopt);
    // The 200 on the first line does not count, and the second line has no line end yet.
    EXPECT_EQ(HubBannerStatus("hub 200\r\n200"), std::nullopt);
}

// The parts are separated by slashes: the fourth is the version, the fifth the status.
// "srv/1.0/PPP/2/200 OK" therefore gives 2 and 200. A missing version reads as 0 but a missing
// status as nullopt; text in place of either number reads as 0.
TEST(Banner, PppVersionAndStatus) {
    ZRPppBanner b = ParsePppBanner("srv/1.0/PPP/2/200 OK\r\n");
    EXPECT_EQ(b.version, 2);
    EXPECT_EQ(b.status, 200);
    // The same variable is assigned again, so the missing status must come back as nullopt and not
    // as the 200 from before.
    b = ParsePppBanner("srv/1.0/PPP/9\r\n");
    EXPECT_EQ(b.version, 9);
    EXPECT_EQ(b.status, std::nullopt);
    b = ParsePppBanner("srv/1.0\r\n");
    EXPECT_EQ(b.version, 0);
    EXPECT_EQ(b.status, std::nullopt);
    b = ParsePppBanner("srv/1.0/PPP/1/503 busy\r\n");
    EXPECT_EQ(b.version, 1);
    EXPECT_EQ(b.status, 503);
    b = ParsePppBanner("srv/1.0/PPP/x/OK\r\n");
    EXPECT_EQ(b.version, 0);
    EXPECT_EQ(b.status, 0);
    // A version too large for 32 bits stops at the largest value instead of wrapping.
    b = ParsePppBanner("srv/1.0/PPP/99999999999/200\r\n");
    EXPECT_EQ(b.version, INT32_MAX);
}

}  // namespace
