/*
 * Checks the reading of the two version files in a program folder, VersionInfo for the number and
 * VersionNum for the text to display. The parsing of a number is tried first on bare strings, then
 * through real files in a temporary folder. Both file readers return 0 on success and 1 on
 * failure, and a failure leaves the caller's variable as it was.
 */
#include "app/version/version_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tests/support/test_env.h"

namespace {

struct NumberCase {
    const char* name;
    std::string text;
    int32_t number;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class VersionNumberText : public testing::TestWithParam<NumberCase> {};

TEST_P(VersionNumberText, ReadsTheLeadingNumberAsTheRuntimeDoes) {
    EXPECT_EQ(ParseVersionNumber(GetParam().text), GetParam().number);
}

// Blanks and a sign may come before the digits, and reading stops at the first character that does
// not fit, so "1 2" gives 1. Text without a leading number gives 0, and values beyond 32 bits stop
// at INT_MAX or INT_MIN instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionNumberText,
    testing::Values(NumberCase{"plain", "5", 5}, NumberCase{"multi_digit", "12", 12},
                    NumberCase{"digits_then_letters", "12abc", 12}, NumberCase{"line_end", "12\r\n", 12},
                    NumberCase{"leading_zeros", "0012", 12}, NumberCase{"leading_blanks", " \t 7", 7},
                    NumberCase{"plus", "+3", 3}, NumberCase{"minus", "-3", -3},
                    NumberCase{"letters", "abc", 0}, NumberCase{"empty", "", 0},
                    NumberCase{"blank_inside", "1 2", 1}, NumberCase{"too_large", "99999999999", INT_MAX},
                    NumberCase{"too_small", "-99999999999", INT_MIN}),
    [](const auto& info) { return std::string(info.param.name); });

class VersionFiles : public testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        qvtest::WriteFileBytes(dir_.Sub(name), bytes);
        return dir_.Sub(name);
    }
    qvtest::TempDir dir_;
};

TEST_F(VersionFiles, VersionInfoGivesTheNumberOfItsFirstLine) {
    struct Case {
        std::string bytes;
        int32_t number;
    } cases[] = {{"5", 5}, {"12abc", 12}, {"3\n9\n", 3}, {"10\r\n", 10}, {"", 0}, {"\n7", 0}};
    for (const Case& c : cases) {
        // Starting from -1 shows that an empty file or an empty first line really writes 0. For
        // "\n7" the 7 is on the second line and is not looked at.
        int32_t number = -1;
        EXPECT_EQ(ReadVersionNumber(Write("VersionInfo", c.bytes), number), 0) << c.bytes;
        EXPECT_EQ(number, c.number) << c.bytes;
    }
}

TEST_F(VersionFiles, AMissingVersionInfoLeavesTheNumberAsItWas) {
    int32_t number = 42;
    EXPECT_EQ(ReadVersionNumber(dir_.Sub("VersionInfo"), number), 1);
    EXPECT_EQ(number, 42);
    // A folder can exist and still not be read as a file, so it must give the same result as a
    // missing one.
    EXPECT_EQ(ReadVersionNumber(dir_.path(), number), 1) << "a folder is no version file";
    EXPECT_EQ(number, 42);
}

TEST_F(VersionFiles, VersionNumGivesTheDisplayTextWithoutItsLineEnd) {
    Write("VersionNum", "2.1.0 build 7\r\nsecond line\n");
    std::string text = "old";
    EXPECT_EQ(ReadVersionText(dir_.path(), text), 0);
    EXPECT_EQ(text, "2.1.0 build 7");
}

// The bytes are Windows-1252 and the result is UTF-8, so the single byte E9 becomes C3 A9. A line
// of 200 characters is cut to its first 127 and still counts as success.
TEST_F(VersionFiles, VersionNumIsEightBitTextOfAtMost127Characters) {
    Write("VersionNum", "Version \xE9t\xE9\n");  // Windows-1252
    std::string text;
    ASSERT_EQ(ReadVersionText(dir_.path(), text), 0);
    EXPECT_EQ(text, "Version \xC3\xA9t\xC3\xA9");

    Write("VersionNum", std::string(200, 'v') + "\n");
    ASSERT_EQ(ReadVersionText(dir_.path(), text), 0);
    EXPECT_EQ(text, std::string(127, 'v'));
}

TEST_F(VersionFiles, AMissingVersionNumIsReported) {
    std::string text = "kept";
    EXPECT_EQ(ReadVersionText(dir_.path(), text), 1);
    EXPECT_EQ(text, "kept");
}

}  // namespace
