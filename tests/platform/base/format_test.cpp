/*
 * Checks printf-style formatting whose result is an optional string, so a format that does not fit
 * its arguments gives no value instead of wrong text. One table pairs calls with the text they
 * must produce, and a list of refusals covers the rest. Plain %s substitution is checked apart,
 * because there other percent signs must survive untouched.
 */
#include "platform/base/format.h"

#include <gtest/gtest.h>

using namespace qv::platform;

// Precision counts characters, not bytes: %.2s keeps six of the nine bytes of three characters.
// %hu keeps the low 16 bits, so 70000 - 65536 = 4464.
TEST(Format, FillsConversionsLikeTheRuntime) {
    struct Case {
        std::optional<std::string> got;
        std::string want;
    } cases[] = {
        {Format("<%06d>,", 4273), "<004273>,"},
        {Format("[E%08x]", 0x87060003u), "[E87060003]"},
        {Format("[E%08x]", -2147024894), "[E80070002]"},  // a signed code prints as its 32 bits
        {Format("%s:{%s} %s", "LIB_PIPE", "CNamedPipe::PipeReadFile", "x"),
         "LIB_PIPE:{CNamedPipe::PipeReadFile} x"},
        {Format("%u", -1), "4294967295"},
        {Format("%I64u", uint64_t{1} << 40), "1099511627776"},
        {Format("%lld", int64_t{-5}), "-5"},
        {Format("%5s|%-5s|", "ab", "cd"), "   ab|cd   |"},
        {Format("%.2s", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"), "\xE6\x97\xA5\xE6\x9C\xAC"},
        {Format("%c%c", 'o', 0xE9), "o\xC3\xA9"},
        {Format("%ls", std::u16string(u"wide")), "wide"},
        {Format("%*d", 4, 7), "   7"},
        {Format("%.3f", 1.5), "1.500"},
        {Format("100%%"), "100%"},
        {Format("%02x", 255), "ff"},
        {Format("%hu", 70000), "4464"},
        {Format("%s", static_cast<const char*>(nullptr)), "(null)"},
    };
    for (const auto& c : cases) {
        // Stops before the next line would dereference an empty optional; the wanted text names
        // the row.
        ASSERT_TRUE(c.got.has_value()) << c.want;
        EXPECT_EQ(*c.got, c.want);
    }
}

TEST(Format, RefusesMismatchedOrMissingArguments) {
    EXPECT_FALSE(Format("%d", "text").has_value());
    EXPECT_FALSE(Format("%s", 5).has_value());
    EXPECT_FALSE(Format("%f", 5).has_value());
    EXPECT_FALSE(Format("%s %s", "one").has_value());
    EXPECT_FALSE(Format("%n", 5).has_value());
    EXPECT_FALSE(Format("%", 5).has_value());
    EXPECT_FALSE(Format("%y").has_value());
}

TEST(Format, SubstitutesOnlyStringsInOutsideTexts) {
    std::vector<std::string> args{"2001:db8::1", "Office"};
    EXPECT_EQ(SubstituteStrings("Address %s on %s", args), "Address 2001:db8::1 on Office");
    // Two arguments meet three %s: the third becomes empty text, while %d and %% pass through.
    EXPECT_EQ(SubstituteStrings("%d%% %s %s %s", args), "%d%% 2001:db8::1 Office ");
    EXPECT_EQ(SubstituteStrings("%n%x%", args), "%n%x%");
}
