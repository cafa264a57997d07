/*
 * Checks how the text of an update list becomes a version number and a message, with no network
 * involved. The table cases cut a whole body into lines with SplitUpdateList, hand them to a fresh
 * checker's Parse and read both results back. The remaining tests take the splitting alone, two
 * parses on one checker, and the building of the list's address.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/version/simple_version_checker.h"

namespace {

struct ListCase {
    const char* name;
    std::string body;
    int32_t latest;
    std::string message;
};

// GoogleTest finds this overload by the argument's type, so a failing case prints its name instead
// of the raw bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class UpdateList : public testing::TestWithParam<ListCase> {};

TEST_P(UpdateList, GivesTheNewestVersionAndTheMessage) {
    SimpleVersionChecker checker;
    checker.Parse(SplitUpdateList(GetParam().body));
    EXPECT_EQ(checker.GetLatestVersion(), GetParam().latest);
    EXPECT_EQ(checker.GetMessage(), GetParam().message);
}

// A line is cut at its first "=": "Message=a=b=c" keeps "a=b=c", and "LatestVer=2=3" gives "2=3",
// read as 2. Keys are compared exactly, so another case or a leading blank leaves the number at 0.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateList,
    testing::Values(ListCase{"lf", "LatestVer=12\nMessage=new adapter driver\n", 12, "new adapter driver"},
                    // The "\r" of a CRLF list stays part of the value; the number ends before it.
                    ListCase{"crlf", "LatestVer=12\r\nMessage=hello\r\n", 12, "hello\r"},
                    ListCase{"later_key_wins", "LatestVer=3\nMessage=a\nLatestVer=14\nMessage=b\n", 14, "b"},
                    ListCase{"no_equals", "garbage line\nLatestVer=7\n=also empty key\n", 7, ""},
                    ListCase{"empty_lines", "\n\n\nLatestVer=9\n\n\n", 9, ""},
                    ListCase{"no_latest", "Message=nothing new\n", 0, "nothing new"},
                    ListCase{"value_holds_equals", "Message=a=b=c\nLatestVer=2=3\n", 2, "a=b=c"},
                    ListCase{"no_final_line_end", "LatestVer=10", 10, ""},
                    ListCase{"key_case_matters", "latestver=10\n", 0, ""},
                    ListCase{"blank_around_key", " LatestVer=10\n", 0, ""},
                    ListCase{"eight_bit_message", "Message=d\xE9j\xE0 vu\n", 0, "d\xC3\xA9j\xC3\xA0 vu"},
                    ListCase{"empty", "", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Only "\n" separates lines, so a lone "\r" between two line feeds still counts as a line.
TEST(UpdateListLines, SplitsAtLineFeedsAndDropsEmptyLines) {
    EXPECT_EQ(SplitUpdateList("a\r\n\nb\n\r\nc"), (std::vector<std::string>{"a\r", "b", "\r", "c"}));
    EXPECT_TRUE(SplitUpdateList("\n\n").empty());
}

TEST(UpdateListLines, ASecondParseForgetsTheFirst) {
    SimpleVersionChecker checker;
    checker.Parse({"LatestVer=5", "Message=m"});
    checker.Parse({"Other=1"});
    EXPECT_EQ(checker.GetLatestVersion(), 0);
    EXPECT_EQ(checker.GetMessage(), "");
}

TEST(UpdateListUrl, AppendsTheListNameToTheBaseAsItStands) {
    EXPECT_EQ(UpdateListUrl("https://update.example/quvo/"), "https://update.example/quvo/VersionInfo_rk9");
    EXPECT_EQ(UpdateListUrl("https://update.example/quvo?x="),
              "https://update.example/quvo?x=VersionInfo_rk9");
}

}  // namespace
