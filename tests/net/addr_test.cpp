/*
 * Checks address parsing, printing, masking and comparison, mostly from tables of inputs and
 * expected results. Each table is joined to a case struct and one test body, so a new input
 * normally needs only a new row. The address tests go through CAddr::Create, which hands back an
 * owned object or null, and then ask that object for its type, prefix, bytes or text. The syntax
 * table calls the three text predicates directly. The tests share no state and may run in any
 * order.
 */
#include "net/util/addr.h"

#include <gtest/gtest.h>

#include <cstring>

#include "net/util/addr_text.h"
#include "net/util/ip_addr_v4.h"
#include "net/util/ip_addr_v6.h"

using Kvor::Util::CAddr;

namespace {

// The rows use type 4 for IPv4 text, 6 for IPv6 text and 5 for six-group MAC text. With type 0 the
// test returns before it reads prefix and shown, so those two have no effect in the refusing rows.
struct CreateCase {
    const char* text;
    int type;  // 0: null
    // Without a slash the rows expect the full length: 32, 128 or 48. A MAC address keeps 48 even
    // when its text ends in /16.
    int prefix;
    // The normalised text, which can differ from the input: "2001:DB8::1/64" comes back as
    // "2001:db8::1", and "0:A:b:c:d:e" with two digits in each group.
    const char* shown;
};

class CreateTable : public testing::TestWithParam<CreateCase> {};

TEST_P(CreateTable, GivesTheAddressTheTextShows) {
    const CreateCase& c = GetParam();
    std::unique_ptr<CAddr> addr = CAddr::Create(c.text);
    if (c.type == 0) {
        EXPECT_EQ(addr, nullptr);
        return;
    }
    // Fatal on purpose: the lines below dereference addr, so a null must end the test here.
    ASSERT_NE(addr, nullptr);
    EXPECT_EQ(addr->GetType(), c.type);
    EXPECT_EQ(addr->GetPrefixLength(), c.prefix);
    EXPECT_EQ(addr->ToString(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, CreateTable,
    testing::Values(
        CreateCase{"10.0.0.1/24", 4, 24, "10.0.0.1"}, CreateCase{"10.0.0.1", 4, 32, "10.0.0.1"},
        CreateCase{"0.0.0.0", 4, 32, "0.0.0.0"}, CreateCase{"255.255.255.255/0", 4, 0, "255.255.255.255"},
        CreateCase{"fe80::1", 6, 128, "fe80::1"}, CreateCase{"2001:DB8::1/64", 6, 64, "2001:db8::1"},
        CreateCase{"::", 6, 128, "::"}, CreateCase{"1:2:3:4:5:6:7:8", 6, 128, "1:2:3:4:5:6:7:8"},
        CreateCase{"::2:3:4:5:6:7:8", 6, 128, "0:2:3:4:5:6:7:8"},
        // Written in groups only, as Create reads them (inet_ntop would write "::10.0.0.1").
        CreateCase{"::a00:1", 6, 128, "::a00:1"}, CreateCase{"::ffff:102:304", 6, 128, "::ffff:102:304"},
        CreateCase{"::100:0", 6, 128, "::100:0"},
        CreateCase{"00:11:22:33:44:55/16", 5, 48, "00:11:22:33:44:55"},
        CreateCase{"0:A:b:c:d:e", 5, 48, "00:0a:0b:0c:0d:0e"},
        // A prefix is taken as atoi reads it, without a range test.
        CreateCase{"10.0.0.1/x", 4, 0, "10.0.0.1"}, CreateCase{"10.0.0.1/200", 4, 200, "10.0.0.1"},
        CreateCase{"10.0.0.1/-1", 4, -1, "10.0.0.1"},
        // No name is ever looked up; anything not numeric is refused.
        CreateCase{"localhost", 0, 0, ""}, CreateCase{"broker.example", 0, 0, ""},
        CreateCase{"1.2.3.256", 0, 0, ""}, CreateCase{"1.2.3", 0, 0, ""}, CreateCase{"", 0, 0, ""},
        // What the resolver would read differently from the text is refused.
        CreateCase{"010.0.0.1", 0, 0, ""}, CreateCase{"0x7f.0.0.1", 0, 0, ""},
        CreateCase{"1.2.3.4 ", 0, 0, ""}, CreateCase{" 1.2.3.4", 0, 0, ""}, CreateCase{"fe80::1%1", 0, 0, ""},
        CreateCase{"::ffff:1.2.3.4", 0, 0, ""}, CreateCase{"00:11:22:33:44", 0, 0, ""},
        CreateCase{"00:11:22:33:44:555", 0, 0, ""}));

// One text is put to all three predicates, so a row that one of them accepts also shows that the
// other two refuse it.
struct TextCase {
    const char* text;
    bool v4;
    bool v6;
    bool mac;
};

class TextTests : public testing::TestWithParam<TextCase> {};

TEST_P(TextTests, AcceptOnlyTheirForm) {
    const TextCase& c = GetParam();
    // The text is streamed into each failure message, because a generated test name carries only
    // the row's index.
    EXPECT_EQ(Kvor::Util::IsIPv4Text(c.text), c.v4) << c.text;
    EXPECT_EQ(Kvor::Util::IsIPv6Text(c.text), c.v6) << c.text;
    EXPECT_EQ(Kvor::Util::IsMacText(c.text), c.mac) << c.text;
}

// The "::" has to stand for at least one group: "1:2:3:4:5:6:7::" passes with seven groups
// written, while "1:2:3:4:5:6:7:8::" is refused because eight groups leave nothing for it to
// replace. A second "::" is refused too, since the split of zeros between the two would be
// ambiguous.
INSTANTIATE_TEST_SUITE_P(
    Syntax, TextTests,
    testing::Values(TextCase{"192.0.2.1", true, false, false}, TextCase{"0.0.0.0", true, false, false},
                    TextCase{"192.0.2.", false, false, false}, TextCase{".192.0.2", false, false, false},
                    TextCase{"192..2.1", false, false, false}, TextCase{"192.0.2.1.5", false, false, false},
                    TextCase{"192.0.2.01", false, false, false}, TextCase{"+1.2.3.4", false, false, false},
                    TextCase{"1.2.3.4x", false, false, false}, TextCase{"1234.1.1.1", false, false, false},
                    TextCase{"2001:db8::1", false, true, false}, TextCase{"::", false, true, false},
                    TextCase{"::1", false, true, false}, TextCase{"1::", false, true, false},
                    TextCase{"1:2:3:4:5:6:7::", false, true, false}, TextCase{":1::", false, false, false},
                    TextCase{"1::2:", false, false, false}, TextCase{"1:::2", false, false, false},
                    TextCase{"1::2::3", false, false, false}, TextCase{"1:2:3:4:5:6:7", false, false, false},
                    TextCase{"1:2:3:4:5:6:7:8:9", false, false, false},
                    TextCase{"1:2:3:4:5:6:7:8::", false, false, false},
                    TextCase{"12345::1", false, false, false}, TextCase{"g::1", false, false, false},
                    TextCase{"1-2::3", false, false, false},
                    TextCase{"00:11:22:33:44:55", false, false, true},
                    // Six short groups make a MAC address, not an IPv6 one.
                    TextCase{"0:1:2:3:4:5", false, false, true},
                    TextCase{"00:11:22:33:44:5g", false, false, false},
                    TextCase{"00:11:22:33:44:55:", false, false, false}, TextCase{"", false, false, false}));

struct MaskCase {
    // Written without a slash, because the test appends the prefix itself.
    const char* text;
    int prefix;
    const char* masked;
};

class MaskHostBits : public testing::TestWithParam<MaskCase> {};

// The prefix comes from a server: values outside the address's length are clamped and
// nothing outside the address bytes is written (the ASan build checks that).
TEST_P(MaskHostBits, KeepsOnlyThePrefixBits) {
    const MaskCase& c = GetParam();
    std::unique_ptr<CAddr> addr = CAddr::Create(std::string(c.text) + "/" + std::to_string(c.prefix));
    ASSERT_NE(addr, nullptr);
    addr->MaskHostBits();
    EXPECT_EQ(addr->ToString(), c.masked);
    EXPECT_EQ(addr->GetPrefixLength(), c.prefix);
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, MaskHostBits,
    testing::Values(MaskCase{"10.1.2.3", 0, "0.0.0.0"}, MaskCase{"10.1.2.3", 8, "10.0.0.0"},
                    MaskCase{"10.1.2.255", 25, "10.1.2.128"}, MaskCase{"10.1.2.3", 32, "10.1.2.3"},
                    MaskCase{"10.1.2.3", 128, "10.1.2.3"}, MaskCase{"10.1.2.3", 200, "10.1.2.3"},
                    MaskCase{"10.1.2.3", -1, "0.0.0.0"}, MaskCase{"2001:db8::1", 32, "2001:db8::"},
                    MaskCase{"2001:db8:ffff::1", 36, "2001:db8:f000::"}, MaskCase{"2001:db8::1", 0, "::"},
                    MaskCase{"2001:db8::1", 127, "2001:db8::"}, MaskCase{"2001:db8::1", 128, "2001:db8::1"},
                    MaskCase{"2001:db8::1", 200, "2001:db8::1"}, MaskCase{"2001:db8::1", -1, "::"}));

// The two equal addresses differ in their written prefix, and the unequal one differs only in its
// last byte, so the six bytes alone decide.
TEST(MacAddr, IgnoresMaskAndPrefixInComparison) {
    auto a = CAddr::Create("00:11:22:33:44:55");
    auto b = CAddr::Create("00:11:22:33:44:55/16");
    auto c = CAddr::Create("00:11:22:33:44:56");
    a->MaskHostBits();
    EXPECT_EQ(a->ToString(), "00:11:22:33:44:55");
    EXPECT_TRUE(a->IsEqual(*b));
    EXPECT_FALSE(a->IsEqual(*c));
    EXPECT_EQ(a->GetLength(), 6);
}

TEST(IpAddr, ComparesAddressAndPrefixOfTheSameClassOnly) {
    auto a = CAddr::Create("10.0.0.1/24");
    EXPECT_TRUE(a->IsEqual(*CAddr::Create("10.0.0.1/24")));
    EXPECT_FALSE(a->IsEqual(*CAddr::Create("10.0.0.1/25")));
    EXPECT_FALSE(a->IsEqual(*CAddr::Create("::a00:1")));
    EXPECT_FALSE(a->IsEqual(*CAddr::Create("0a:00:00:01:00:00")));
    auto v6 = CAddr::Create("2001:db8::1/64");
    // Leading zeros and written-out zero groups make no difference, since the parsed bytes are
    // compared and not the text.
    EXPECT_TRUE(v6->IsEqual(*CAddr::Create("2001:0db8:0:0::1/64")));
    EXPECT_FALSE(v6->IsEqual(*CAddr::Create("2001:db8::1")));
}

TEST(IpAddr, BytesAreInNetworkOrderAndBounded) {
    auto v4 = CAddr::Create("192.0.2.7");
    EXPECT_EQ(v4->GetLength(), 4);
    EXPECT_EQ(v4->GetByte(0), 192);
    EXPECT_EQ(v4->GetByte(3), 7);
    // An index just past the end and a negative one both give 0, so a 0 from GetByte does not tell
    // a caller whether the index was valid.
    EXPECT_EQ(v4->GetByte(4), 0);
    EXPECT_EQ(v4->GetByte(-1), 0);
    auto v6 = CAddr::Create("2001:db8::ff");
    EXPECT_EQ(v6->GetLength(), 16);
    // Each group gives its high byte first: 2001 is 0x20, 0x01 and db8 is 0x0d, 0xb8. The final ff
    // fills only the low byte of the last group.
    const uint8_t expected[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff};
    EXPECT_EQ(std::memcmp(v6->GetBytes(), expected, 16), 0);
    EXPECT_EQ(v6->GetByte(16), 0);
}

}  // namespace
