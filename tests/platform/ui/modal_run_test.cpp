/*
 * Checks that a modal run nested inside the loop keeps messages, sends, timers, tasks and
 * descriptors going until it is ended or the loop quits. The fixture's window opens such a run
 * inside its own procedure, so that procedure is entered again for whatever arrives while the
 * first call is still waiting. The remaining tests use modal runs directly to pin how nested runs
 * unwind, which result counts and how a watched descriptor behaves under nesting.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/event_loop.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kOpenBox = ui_message::kUser + 10;
constexpr uint32_t kAnswer = ui_message::kUser + 11;

// A controller window in the shape of the tray program: one message opens a modal
// "box"; tray events, timers, sends and pipe bytes keep coming while it is open.
class ModalRunTest : public ::testing::Test {
protected:
    ManualClock clock;
    EventLoop loop{clock};
    std::vector<std::string> log;
    // Points at a run on the procedure's stack and is set only while that run is open. It is a
    // plain pointer because the loop's thread alone uses it; boxShown is atomic because another
    // thread polls it.
    ModalRun* openBox = nullptr;
    std::atomic<bool> boxShown = false;
    uint32_t trayMessage = RegisterMessageName("TaskbarIconMessage");

    WindowHandle window = *loop.AddWindow("controller", [this](const WindowMessage& m) -> intptr_t {
        if (m.message == kOpenBox) {
            ModalRun box(loop);
            openBox = &box;
            log.push_back("box open");
            boxShown = true;
            // This call of the procedure stops here while later messages reach the same procedure
            // through the nested run.
            intptr_t answer = loop.RunModal(box);
            // Cleared before the box leaves scope, so a late answer finds null and is ignored
            // instead of touching a dead object.
            openBox = nullptr;
            log.push_back("box closed " + std::to_string(answer));
        } else if (m.message == trayMessage) {
            log.push_back("tray " + std::to_string(m.lParam) + (openBox ? " during box" : ""));
        } else if (m.message == kAnswer && openBox) {
            // Runs in the nested call; the value becomes what RunModal returns to the call that
            // opened the box.
            openBox->End(static_cast<intptr_t>(m.wParam));
        } else if (m.message == ui_message::kTimer) {
            log.push_back("timer " + std::to_string(m.wParam) + (openBox ? " during box" : ""));
        }
        return 0;
    });
};

TEST_F(ModalRunTest, TrayEventIsHandledWhileABoxIsOpenAndTheBoxEndsAfterwards) {
    ASSERT_TRUE(PostToWindow(window, kOpenBox));
    std::thread tray([&] {
        // kOpenBox was queued before this thread began and one thread's posts keep their order, so
        // the sequence is fixed: open, tray, answer, quit.
        PostToWindow(window, trayMessage, 100, ui_message::kRightButtonUp);
        PostToWindow(window, kAnswer, 6);  // Yes
        PostToWindow(window, ui_message::kQuit);
    });
    loop.Run();
    tray.join();
    EXPECT_EQ(log, (std::vector<std::string>{"box open", "tray 517 during box", "box closed 6"}));
}

TEST_F(ModalRunTest, TimersSendsAndDescriptorsKeepRunningInsideTheBox) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Counts the pipe byte and the probe's timer, so the worker can tell when both have been
    // handled.
    std::atomic<int> events = 0;
    auto watch = loop.WatchFd(fds[0], FdInterest::kReadable, [&](short) {
        char c;
        if (::read(fds[0], &c, 1) != 1) return;
        log.push_back(std::string("pipe ") + c + (openBox ? " during box" : ""));
        ++events;
    });
    constexpr uint32_t kProbe = ui_message::kUser + 12;
    WindowHandle probe = *loop.AddWindow("probe", [&](const WindowMessage& m) -> intptr_t {
        if (m.message == ui_message::kTimer) ++events;
        // Yields 1 only if the box is open at that moment, which proves that the send was answered
        // from inside the modal run.
        return m.message == kProbe && openBox != nullptr ? 1 : 0;
    });
    ASSERT_TRUE(loop.StartTimer(window, 111, 200ms));
    ASSERT_TRUE(loop.StartTimer(probe, 1, 200ms));
    ASSERT_TRUE(PostToWindow(window, kOpenBox));
    Result<intptr_t> inBox = 0;
    std::thread worker([&] {
        ASSERT_EQ(::write(fds[1], "p", 1), 1);
        clock.Advance(200ms);
        // The manual clock moved on another thread; waking the loop makes it look at its timers
        // again.
        loop.Wake();
        while (events < 2) std::this_thread::yield();
        inBox = SendToWindow(probe, kProbe);
        PostToWindow(window, kAnswer, 7);
        PostToWindow(window, ui_message::kQuit);
    });
    loop.Run();
    worker.join();
    ASSERT_TRUE(inBox.ok());
    EXPECT_EQ(*inBox, 1);
    // The pipe byte and the timer may come in either order; both come while the box is open.
    ASSERT_EQ(log.size(), 4u);
    // Sorts only the two middle entries, so the box must still open first and close last.
    std::sort(log.begin() + 1, log.end() - 1);
    EXPECT_EQ(log, (std::vector<std::string>{"box open", "pipe p during box", "timer 111 during box",
                                             "box closed 7"}));
    loop.Unwatch(*watch);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(ModalRunTest, QuitEndsTheBoxWithItsCancelResultAndStillEndsTheOuterRun) {
    ASSERT_TRUE(PostToWindow(window, kOpenBox));
    std::thread other([&] {
        while (!boxShown) std::this_thread::yield();
        // One quit has two effects: the unanswered box returns its cancel result, 2, and the outer
        // Run returns 4.
        loop.Quit(4);
    });
    EXPECT_EQ(loop.Run(), 4);
    other.join();
    EXPECT_EQ(log, (std::vector<std::string>{"box open", "box closed 2"}));
}

TEST(ModalRunNesting, InnerRunEndsFirstAndAnEndedOuterRunWaitsForIt) {
    EventLoop loop;
    ModalRun outer(loop);
    ModalRun inner(loop);
    std::vector<std::string> order;
    loop.PostTask([&] {
        // The outer RunModal is below this task on the stack, so it cannot return before the inner
        // one does, although its result is already set.
        outer.End(1);  // the outer box is answered while the inner one is still open
        // Posted before the inner run starts, because RunModal on the next line blocks and only
        // the nested run can execute this task.
        loop.PostTask([&] { inner.End(2); });
        order.push_back("inner " + std::to_string(loop.RunModal(inner)));
    });
    order.push_back("outer " + std::to_string(loop.RunModal(outer)));
    EXPECT_EQ(order, (std::vector<std::string>{"inner 2", "outer 1"}));
}

TEST(ModalRunNesting, EndedBeforeItStartsReturnsAtOnceAndTheFirstResultWins) {
    EventLoop loop;
    ModalRun run(loop);
    run.End(5);
    // Ignored, since the run already has its result.
    run.End(9);
    EXPECT_EQ(loop.RunModal(run), 5);
}

TEST(ModalRunNesting, EndFromAnotherThreadWakesTheWaitingLoop) {
    EventLoop loop;
    ModalRun run(loop);
    std::thread page([&] {
        // Gives the loop time to fall asleep, so that End has to wake it and not merely be noticed
        // on entry.
        std::this_thread::sleep_for(5ms);
        run.End(7);
    });
    EXPECT_EQ(loop.RunModal(run), 7);
    page.join();
}

TEST(ModalRunNesting, DescriptorIsNotReenteredByANestedRun) {
    EventLoop loop;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Each call reads one byte, so two bytes make exactly two calls.
    ASSERT_EQ(::write(fds[1], "xy", 2), 2);
    int depth = 0;
    int maxDepth = 0;
    int calls = 0;
    auto watch = loop.WatchFd(fds[0], FdInterest::kReadable, [&](short) {
        ++calls;
        maxDepth = std::max(maxDepth, ++depth);
        if (calls == 1) {
            // A box opened from the pipe handler, with the pipe still readable.
            ModalRun box(loop);
            // Ends the box from inside its own run; the pipe stays readable all that time, which
            // would tempt the nested loop to call the handler again.
            loop.PostTask([&] { box.End(1); });
            loop.RunModal(box);
        }
        char c;
        (void)::read(fds[0], &c, 1);
        --depth;
    });
    loop.RunUntilIdle();
    // A watch is held back while its own callback is still on the stack; the second byte is served
    // after the first call has returned.
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(calls, 2);
    loop.Unwatch(*watch);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace qv::platform
