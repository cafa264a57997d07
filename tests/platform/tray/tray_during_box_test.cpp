#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/tray/recording_tray.h"
#include "platform/ui/event_loop.h"
#include "platform/ui/scripted_prompt.h"

namespace qv::platform {
namespace {

// The tray program's shape: a question box is open on the user-interface thread when
// the person clicks the tray icon; the click is handled while the box waits, and the
// box ends when it is answered afterwards.
TEST(TrayDuringBox, TrayClickIsHandledWhileAQuestionBoxIsOpen) {
    EventLoop loop;
    RecordingTray tray;
    ScriptedPrompt prompt;
    uint32_t taskbar = RegisterMessageName("TaskbarIconMessage");
    constexpr uint32_t kQuestion = ui_message::kUser + 64;
    std::vector<std::string> log;
    bool questionOpen = false;

    WindowHandle window = kNoWindow;
    window = *loop.AddWindow("QVApplication-box", [&](const WindowMessage& m) -> intptr_t {
        if (m.message == kQuestion) {
            questionOpen = true;
            auto answer =
                prompt.ShowBox({"Connect again?", "Quvo", BoxButtons::kYesNo, BoxIcon::kExclamation});
            questionOpen = false;
            log.push_back(answer == BoxResult::kYes ? "answered yes" : "answered no");
            loop.Quit();
        } else if (m.message == taskbar) {
            log.push_back("tray " + std::to_string(m.lParam) +
                          (questionOpen ? " while the box is open" : ""));
            if (m.lParam == ui_message::kRightButtonUp) prompt.Answer(BoxResult::kYes);
        }
        return 0;
    });
    TrayIconData icon{100, window, taskbar};
    ASSERT_TRUE(tray.Notify(TrayOperation::kAdd, icon));

    prompt.OnShow([&](const BoxRequest&) {
        // The person's mouse, from another thread, once the box is up.
        std::thread([&] {
            tray.Mouse(100, ui_message::kMouseMove);
            tray.Mouse(100, ui_message::kRightButtonUp);
        }).join();
    });
    ASSERT_TRUE(PostToWindow(window, kQuestion));
    loop.Run();

    EXPECT_EQ(log, (std::vector<std::string>{"tray 512 while the box is open",
                                             "tray 517 while the box is open", "answered yes"}));
    EXPECT_FALSE(prompt.BoxOpen());
    loop.RemoveWindow(window);
}

}  // namespace
}  // namespace qv::platform
