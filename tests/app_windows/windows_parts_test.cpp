// The windows' parts that need no browser: the language codes, the broker rows, the
// file list and the positions the pages report.
#include <gtest/gtest.h>

#include "app/windows/ui_language_code.h"
#include "app/windows/version_dlg.h"
#include "app/windows/window_place.h"
#include "app/windows/window_text.h"

namespace {

TEST(UiLanguageCode, TheTableOfLanguageNumbers) {
    // Two ids, 1028 and 3076, share the code zh-hk. Ids without a code of their own, such as 1031
    // and 0, give en rather than an empty text.
    const std::pair<uint16_t, const char*> table[] = {{1041, "ja"},    {2052, "zh-cn"}, {1028, "zh-hk"},
                                                      {3076, "zh-hk"}, {1033, "en"},    {1031, "en"},
                                                      {0, "en"}};
    for (auto [id, code] : table) EXPECT_EQ(GetUILanguageCode(id), code) << id;
}

TEST(VersionRows, ABrokerTextWithASemicolonIsTwoRows) {
    using Rows = std::vector<CVersionDlg::Row>;
    EXPECT_EQ(CVersionDlg::BrokerRows("https://a.example/b;https://c.example/d"),
              (Rows{{"Primary Broker URI", "https://a.example/b"},
                    {"Secondary Broker URI", "https://c.example/d"}}));
    EXPECT_EQ(CVersionDlg::BrokerRows("https://a.example/b"), (Rows{{"Broker URI", "https://a.example/b"}}));
    // Only the first ";" splits.
    EXPECT_EQ(CVersionDlg::BrokerRows("a;b;c"),
              (Rows{{"Primary Broker URI", "a"}, {"Secondary Broker URI", "b;c"}}));
    // An empty text still gives one row, with an empty value, not an empty list.
    EXPECT_EQ(CVersionDlg::BrokerRows(""), (Rows{{"Broker URI", ""}}));
}

TEST(VersionRows, TheFilesInTheirOrderWithTheLanguageLibrary) {
    // The language id becomes the folder of qvres.dll, so 1041 gives 1041/qvres.dll. The vectors
    // are compared whole, so the order counts too.
    EXPECT_EQ(CVersionDlg::FileNames(1041),
              (std::vector<std::string>{"qvapp", "qvservice", "qvsupport", "qvsc.so", "1041/qvres.dll",
                                        "qvdrvhost", "Nicflip"}));
}

TEST(WindowPlace, TheWorkAreaAndPointAsThePageReportsThem) {
    auto area = ParseWorkArea("0,27,1920,1053");
    ASSERT_TRUE(area);
    // The four numbers are left, top, width and height, not two corners. The right edge is 0+1920
    // and the bottom edge 27+1053=1080; both lie outside, so (1919,1079) is the last point inside.
    EXPECT_TRUE(area->Contains({0, 27}));
    EXPECT_TRUE(area->Contains({1919, 1079}));
    EXPECT_FALSE(area->Contains({1920, 100}));
    EXPECT_FALSE(area->Contains({100, 26}));
    EXPECT_FALSE(area->Contains({-5, 100}));
    // Parsing is strict: a wrong count, a trailing comma, a leading space and a zero width are
    // refused as well as letters.
    for (const char* bad : {"", "1,2,3", "1,2,3,4,5", "a,b,c,d", "0,0,0,100", "1,2,3,", " 1,2,3,4"})
        EXPECT_FALSE(ParseWorkArea(bad)) << bad;
    auto point = ParseWindowPoint("-10,20");
    ASSERT_TRUE(point);
    EXPECT_EQ(point->x, -10);
    EXPECT_EQ(point->y, 20);
    EXPECT_FALSE(ParseWindowPoint("10"));
}

TEST(WindowText, OnlyTheFirstPercentSIsFilled) {
    EXPECT_EQ(FormatWithText("Version %s", "1.2"), "Version 1.2");
    // The text is not run through printf, so the later %s and %d stay as they are.
    EXPECT_EQ(FormatWithText("%s and %s %d", "a"), "a and %s %d");
    EXPECT_EQ(FormatWithText("no place", "a"), "no place");
}

}  // namespace
