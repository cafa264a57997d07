/*
 * Checks the tray that keeps its icons and a record of operations in memory, and lets a test play
 * the user. Notify changes an icon's state; Mouse and Choose send messages to the owner window,
 * whose handler appends them to seen. The loop has to run before seen is examined.
 */
#include "platform/tray/recording_tray.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/event_loop.h"

namespace qv::platform {
namespace {

class RecordingTrayTest : public ::testing::Test {
protected:
    // The window is created from loop and its handler writes to seen, so both are declared, and
    // thus constructed, before window.
    EventLoop loop;
    RecordingTray tray;
    std::vector<WindowMessage> seen;
    uint32_t callback = RegisterMessageName("TaskbarIconMessage");
    WindowHandle window = *loop.AddWindow("tray owner", [this](const WindowMessage& m) -> intptr_t {
        seen.push_back(m);
        return 0;
    });

    TrayIconData Data() const { return TrayIconData{100, window, callback}; }
};

TEST_F(RecordingTrayTest, KeepsTheIconsStateAcrossOperations) {
    auto add = Data();
    add.icon = TrayImage{134};
    ASSERT_TRUE(tray.Notify(TrayOperation::kAdd, add));
    // Adding the same id twice is refused, but the attempt is still recorded.
    EXPECT_EQ(tray.Notify(TrayOperation::kAdd, add).error().win32, win32::kInvalidParameter);

    auto tip = Data();
    tip.tooltip = "Waiting for the service";
    ASSERT_TRUE(tray.Notify(TrayOperation::kModify, tip));
    auto balloon = Data();
    balloon.balloon = TrayBalloon{"Quvo", "Connected"};
    ASSERT_TRUE(tray.Notify(TrayOperation::kModify, balloon));

    auto state = tray.IconState(100);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->image->resourceId, 134u);  // unchanged by the later operations
    EXPECT_EQ(state->tooltip, "Waiting for the service");
    EXPECT_EQ(state->balloon, (TrayBalloon{"Quvo", "Connected"}));

    // An empty balloon takes away the one shown, whereas data without a balloon leaves it alone.
    balloon.balloon = TrayBalloon{};
    ASSERT_TRUE(tray.Notify(TrayOperation::kModify, balloon));
    EXPECT_FALSE(tray.IconState(100)->balloon.has_value());

    ASSERT_TRUE(tray.Notify(TrayOperation::kDelete, Data()));
    EXPECT_FALSE(tray.IconState(100).has_value());
    EXPECT_EQ(tray.Notify(TrayOperation::kModify, tip).error().win32, win32::kInvalidParameter);
    // Refused operations count too: two adds, tip, balloon, its removal, delete and the last
    // modify make seven.
    EXPECT_EQ(tray.Operations().size(), 7u);
}

TEST_F(RecordingTrayTest, PlaysADesktopThatTimesOut) {
    tray.FailNext(TrayOperation::kAdd, Error{win32::kTimeout}, 2);
    EXPECT_EQ(tray.Notify(TrayOperation::kAdd, Data()).error().win32, win32::kTimeout);
    // The failures are tied to adding: this modify fails because no icon exists and uses up
    // neither of the two, so the next add still times out.
    EXPECT_EQ(tray.Notify(TrayOperation::kModify, Data()).error().win32, win32::kInvalidParameter);
    EXPECT_EQ(tray.Notify(TrayOperation::kAdd, Data()).error().win32, win32::kTimeout);
    EXPECT_TRUE(tray.Notify(TrayOperation::kAdd, Data()));
}

TEST_F(RecordingTrayTest, MouseAndMenuReachTheWindow) {
    ASSERT_TRUE(tray.Notify(TrayOperation::kAdd, Data()));
    ASSERT_TRUE(tray.Mouse(100, ui_message::kRightButtonUp));
    EXPECT_FALSE(tray.Mouse(101, ui_message::kRightButtonUp));
    TrayMenu menu{{32773, "Connect", true}, {0, "", false, true}, {32777, "Settings"}};
    ASSERT_TRUE(tray.ShowMenu(window, 100, menu));
    EXPECT_EQ(tray.Choose(32773).error().win32, win32::kInvalidParameter);  // greyed
    EXPECT_FALSE(tray.Choose(32777));  // the menu closed with the first choice
    ASSERT_TRUE(tray.ShowMenu(window, 100, menu));
    ASSERT_TRUE(tray.Choose(32777));
    loop.RunUntilIdle();
    // The click on unknown icon 101 and the two refused choices sent nothing.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, callback);
    EXPECT_EQ(seen[0].wParam, 100u);
    EXPECT_EQ(seen[0].lParam, ui_message::kRightButtonUp);
    EXPECT_EQ(seen[1].message, ui_message::kCommand);
    EXPECT_EQ(seen[1].wParam, 32777u);
}

}  // namespace
}  // namespace qv::platform
