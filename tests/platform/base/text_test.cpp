/*
 * Checks conversions between UTF-8 and UTF-16, as units or as little-endian bytes, and to and from
 * a selectable ANSI code page, then two kinds of case mapping. Malformed or unmappable input
 * mostly turns into substitute characters instead of failing. The code page is state shared by the
 * conversions, so the test that changes it puts the default back.
 */
#include "platform/base/text.h"

#include <gtest/gtest.h>

using namespace qv::platform;

TEST(Utf16, RoundTripsEveryPlane) {
    const std::string samples[] = {"", "abc", "Grüße", "日本語", "\xF0\x9F\x98\x80 smile", "a\0b"};
    for (const auto& s : samples) {
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
        EXPECT_EQ(*Utf16LeToUtf8(Utf8ToUtf16Le(s)), s);
    }
}

TEST(Utf16, LittleEndianBytesWithoutTerminatorOrMark) {
    // The bytes contain zeros, so the expected string needs its length given; without it the
    // literal would end after the A.
    EXPECT_EQ(Utf8ToUtf16Le("A\xC3\xA9"), std::string("A\0\xE9\0", 4));
    // U+1F600 lies beyond U+FFFF and becomes the pair D83D DE00, each unit stored low byte first.
    EXPECT_EQ(Utf8ToUtf16Le("\xF0\x9F\x98\x80"), std::string("\x3D\xD8\x00\xDE", 4));
}

TEST(Utf16, CountsUnitsNotBytes) {
    EXPECT_EQ(Utf16Length("abc"), 3u);
    EXPECT_EQ(Utf16Length("日本"), 2u);
    EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"), 2u);
}

// Bytes that cannot belong to a sequence are replaced one by one: the three bytes encoding the
// surrogate D800 give three marks, while a sequence cut short at the end gives one.
TEST(Utf16, MalformedInputBecomesReplacementCharacters) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"\xFF", "\xEF\xBF\xBD"},
        {"a\xC3", "a\xEF\xBF\xBD"},                                // cut sequence at the end
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(c.in)), c.out);
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    // Three bytes cannot be whole 16-bit units, so there is no value at all, unlike the
    // replacements above.
    EXPECT_FALSE(Utf16LeToUtf8(std::string("abc")).has_value());
}

TEST(AnsiCodePage, Windows1252ByDefault) {
    EXPECT_EQ(AnsiCodePage(), "WINDOWS-1252");
    EXPECT_EQ(Utf8ToAnsi("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");
    EXPECT_EQ(AnsiToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
}

TEST(AnsiCodePage, UnmappableCharactersBecomeQuestionMarksOrTheFallback) {
    EXPECT_EQ(Utf8ToAnsi("a\xE6\x97\xA5z"), "a?z");
    // The fallback receives a whole code point, so U+1F600 arrives once as 128512 and not as two
    // surrogates.
    auto reference = [](char32_t cp) { return "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";"; };
    EXPECT_EQ(Utf8ToAnsi("a\xE6\x97\xA5z\xF0\x9F\x98\x80", reference), "a&#26085;z&#128512;");
}

// Windows-1252 has no character at 0x81; it becomes U+0081, which is C2 81 in UTF-8.
TEST(AnsiCodePage, UndefinedBytesKeepTheirValue) { EXPECT_EQ(AnsiToUtf8("\x81"), "\xC2\x81"); }

TEST(AnsiCodePage, CanBeChangedToAnotherCodePage) {
    ASSERT_FALSE(SetAnsiCodePage("NO-SUCH-CODEPAGE"));
    ASSERT_TRUE(SetAnsiCodePage("CP932"));
    EXPECT_EQ(Utf8ToAnsi("\xE6\x97\xA5"), "\x93\xFA");
    EXPECT_EQ(AnsiToUtf8("\x93\xFA"), "\xE6\x97\xA5");
    // Later tests in the same process expect the default code page.
    ASSERT_TRUE(SetAnsiCodePage("WINDOWS-1252"));
}

TEST(CaseFolding, AsciiOnly) {
    EXPECT_TRUE(EqualsNoCase("LogName", "LOGNAME"));
    EXPECT_FALSE(EqualsNoCase("LogName", "LogNam"));
    EXPECT_EQ(ToUpperAscii("abc-\xC3\xA9"), "ABC-\xC3\xA9");
}

TEST(CaseFolding, UpperBmpMapsOneCharacterForOne) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"user", "USER"}, Case{"m\xC3\xBCller", "M\xC3\x9CLLER"},
                          Case{"\xCE\xB1\xD0\xB0", "\xCE\x91\xD0\x90"},  // Greek and Cyrillic a
                          Case{"stra\xC3\x9F"
                               "e",
                               "STRA\xC3\x9F"
                               "E"},                                     // no one-letter capital
                          Case{"\xF0\x90\x90\xA8", "\xF0\x90\x90\xA8"},  // beyond U+FFFF stays
                          Case{"", ""}})
        EXPECT_EQ(ToUpperBmp(c.in), c.out) << c.in;
}
