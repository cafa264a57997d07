// The tray program's texts: its own table (used without a language library) and the two
// language libraries agree on every log text, and each carries every user text.
#include "app/sca_resources.h"

#include <gtest/gtest.h>

#include <string>

#include "app/sca_own_resources.h"
#include "app/tray_icons.h"
#include "common/string_table.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

namespace {

// Reads the table of one language id (1033 or 1041 here) from the source tree and parses it. A
// parse failure is recorded with its line and reason but does not end the test, so the caller
// still gets a table and the later lookups report what is absent.
CResourceModule Library(const char* language) {
    CResourceModule table;
    StringTableError error;
    std::string bytes =
        qvtest::ReadFileBytes(std::string(qvtest::build::kSourceDir) + "/res/" + language + "/qvres.dll");
    EXPECT_TRUE(ParseStringTable(bytes, table, error))
        << language << " line " << error.line << ": " << error.reason;
    return table;
}

// The tests see just the ids listed here. A new log text has to be added by hand to be compared
// between the tables.
const uint32_t kLogMessages[] = {
    MSG_SCAPP_SCINIT_ERROR,
    MSG_SCAPP_GET_EVENT,
    MSG_SCAPP_ANIMATION_START,
    MSG_SCAPP_ANIMATION_STOP,
    MSG_SCAPP_CHECKTIMER_START,
    MSG_SCAPP_UNKNOWN_EVENT,
    MSG_SCAPP_CO_CREATE_ERROR,
    MSG_SCAPP_INITIALIZE_FAILED,
    MSG_SCAPP_SYSTEM_INTERFACE_FAILED,
    MSG_SCAPP_UPDATE_INTERFACE_FAILED,
    MSG_SCAPP_EVENT_INTERFACE_FAILED,
    MSG_SCAPP_SET_EVENT_MASK_FAILED,
    MSG_SCAPP_SET_NOTIFY_WINDOW_FAILED,
    MSG_SCAPP_CONNECT_SERVICE_ERROR,
    MSG_SCAPP_ENUM_FAILED,
    MSG_SCAPP_STATUS,
    MSG_SCAPP_MAX_CONNECTIONS,
    MSG_SCAPP_CHECKTIMER_CALLED,
    MSG_SCAPP_ANIMATION_CALLED,
    MSG_SCAPP_INDEX_CONNECT_STATUS,
    MSG_SCAPP_COUNT_ENUM_FAILED,
    MSG_SCAPP_GET_USER_FAILED,
    MSG_SCAPP_SERVICE_START_ERROR,
    MSG_SCAPP_SERVICE_STOPPED,
    MSG_SCAPP_ON_APP_EXIT,
    MSG_SCAPP_EXIT_INSTANCE,
    MSG_SCAPP_ON_DESTROY,
    MSG_SCAPP_SERVICE_START_SUCCESS,
    MSG_SCAPP_ADD_ICON_FAILED,
    MSG_SCAPP_EDITION,
    MSG_SCAPP_UI_LANGUAGE,
};

// Kept apart from the log texts because these differ by language: the two libraries are not
// compared with each other for them.
const uint32_t kUserTexts[] = {IDS_SERVICE_WAITING,      IDS_NO_CONNECTION,  IDS_START_FAILED,
                               IDS_SERVICE_START_FAILED, IDS_SERVICE_IN_USE, IDS_NOT_CONNECTED};

TEST(ScaResourcesTest, EveryLogTextIsTheSameInEveryTable) {
    auto own = ScaOwnResources();
    CResourceModule english = Library("1033");
    CResourceModule japanese = Library("1041");
    for (uint32_t id : kLogMessages) {
        // The lookup gives an optional. The assertion after it has to stop the test, since the
        // text is dereferenced right away.
        auto text = own->LoadString(id);
        ASSERT_TRUE(text.has_value()) << id;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: 0 means the text begins with the tag.
        EXPECT_EQ(text->rfind("SCAPP:{CZr32Sca", 0), 0u) << id;
        // Optionals are compared here, so an id absent from a library fails just as a different
        // text does.
        EXPECT_EQ(english.LoadString(id), text) << id;
        EXPECT_EQ(japanese.LoadString(id), text) << id;
    }
    // The misspelt method name is the one the log has always carried.
    EXPECT_EQ(own->LoadString(MSG_SCAPP_ON_DESTROY), "SCAPP:{CZr32ScaDlg::OnDestory} OnDestroy() is called");
}

TEST(ScaResourcesTest, EveryUserTextIsInBothLanguagesAndTheProgramsOwnIsJapanese) {
    auto own = ScaOwnResources();
    CResourceModule english = Library("1033");
    CResourceModule japanese = Library("1041");
    for (uint32_t id : kUserTexts) {
        ASSERT_TRUE(english.LoadString(id).has_value()) << id;
        EXPECT_FALSE(english.LoadString(id)->empty()) << id;
        // The program's own table has to follow the Japanese library, so changing a Japanese text
        // means changing it in both places.
        EXPECT_EQ(japanese.LoadString(id), own->LoadString(id)) << id;
    }
    EXPECT_EQ(own->LoadString(IDS_SERVICE_WAITING), "サービスが開始するのを待っています");
    EXPECT_EQ(english.LoadString(AFX_IDS_APP_TITLE), "Quvonet");
    EXPECT_EQ(japanese.LoadString(AFX_IDS_APP_TITLE), "Quvonet");
    // Without a library the program keeps its own name in its boxes.
    EXPECT_FALSE(own->LoadString(AFX_IDS_APP_TITLE).has_value());
}

TEST(ScaResourcesTest, TheIconsAreThereUntilTheFirstMissingFrame) {
    for (uint32_t id : {IDI_NOT_CONNECTED, IDI_CONNECTED}) {
        auto icon = LoadTrayIcon(id);
        ASSERT_TRUE(icon.has_value()) << id;
        EXPECT_EQ(icon->resourceId, id);
        // One 32-bit value for a pixel: the count has to be width times height.
        EXPECT_EQ(icon->argb.size(), static_cast<size_t>(icon->width * icon->height));
    }
    EXPECT_NE(LoadTrayIcon(IDI_NOT_CONNECTED)->argb, LoadTrayIcon(IDI_CONNECTED)->argb);
    // Counts consecutive ids from the first frame and stops at the first one without an image, so
    // a gap in the numbering shows up as too small a count. The upper limit ends the loop even if
    // the loader answered for any id.
    uint32_t frames = 0;
    while (frames < SCA_MAX_ANIMATION_ICONS && LoadTrayIcon(IDI_ANIMATION_FIRST + frames)) ++frames;
    EXPECT_EQ(frames, TRAY_ANIMATION_FRAMES);
    // Each frame differs from the one before it, so the icon moves.
    for (uint32_t i = 1; i < frames; ++i)
        EXPECT_NE(LoadTrayIcon(IDI_ANIMATION_FIRST + i)->argb,
                  LoadTrayIcon(IDI_ANIMATION_FIRST + i - 1)->argb);
    // An id without an icon gives an empty optional, which is what ends the counting above.
    EXPECT_FALSE(LoadTrayIcon(136).has_value());
}

}  // namespace
