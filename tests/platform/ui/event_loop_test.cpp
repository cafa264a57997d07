/*
 * Drives the event loop from outside through posted and sent messages, quit codes, the queue
 * limit, registered message numbers, timers and watched descriptors. A typical test adds a window
 * whose procedure records what it receives in captured variables, then turns the loop with Run,
 * which blocks until a quit, or with RunUntilIdle, which handles what is ready and returns a
 * count. Procedures run on the thread that turns the loop, so their plain variables need no lock
 * as long as workers touch them only before a join. Most timer tests put a manual clock under the
 * loop, so due times are exact and nothing sleeps.
 */
#include "platform/ui/event_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

// Counted up from kUser to stay apart from numbers such as kTimer, kQuit and kDestroy, which the
// loop delivers itself.
constexpr uint32_t kPing = ui_message::kUser + 1;

TEST(EventLoopPost, MessagesFromManyThreadsKeepEachThreadsOrder) {
    EventLoop loop;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    // Starts at -1 so that each thread's first number, 0, passes the "one more than the last"
    // check.
    std::vector<int> lastSeen(kThreads, -1);
    int received = 0;
    bool inOrder = true;
    auto window = loop.AddWindow("order", [&](const WindowMessage& m) -> intptr_t {
        if (m.message != kPing) return 0;
        int thread = static_cast<int>(m.wParam);
        int seq = static_cast<int>(m.lParam);
        // A gap, a repeat or a swap within one thread trips this. Order between threads is left
        // open, as the posters race each other.
        if (seq != lastSeen[thread] + 1) inOrder = false;
        lastSeen[thread] = seq;
        // The quit comes with message 4 * 2000 = 8000, so a lost message would leave Run waiting
        // instead of returning 7.
        if (++received == kThreads * kPerThread) loop.Quit(7);
        return 0;
    });
    ASSERT_TRUE(window.ok());
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop variable moves on while the posters are running.
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The queue may be full for a moment; a poster tries again.
                while (!PostToWindow(*window, kPing, t, i)) std::this_thread::yield();
            }
        });
    }
    EXPECT_EQ(loop.Run(), 7);
    for (auto& p : posters) p.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received, kThreads * kPerThread);
}

TEST(EventLoopPost, OneThreadsMessagesAndTasksArriveInPostingOrder) {
    EventLoop loop;
    std::vector<int> seen;
    auto window = loop.AddWindow("tasks", [&](const WindowMessage& m) -> intptr_t {
        if (m.message == kPing) seen.push_back(static_cast<int>(m.wParam));
        return 0;
    });
    ASSERT_TRUE(PostToWindow(*window, kPing, 1));
    // The task sits between two messages. If tasks were drained apart from messages, 2 would end
    // up first or last in the list.
    ASSERT_TRUE(loop.PostTask([&] { seen.push_back(2); }));
    ASSERT_TRUE(PostToWindow(*window, kPing, 3));
    loop.RunUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(EventLoopSend, WorkerThreadWaitsForTheResultOfTheLoopsThread) {
    EventLoop loop;
    std::thread::id handledOn;
    auto window = loop.AddWindow("send", [&](const WindowMessage& m) -> intptr_t {
        if (m.message != kPing) return 0;
        handledOn = std::this_thread::get_id();
        return static_cast<intptr_t>(m.wParam) * 2 + m.lParam;
    });
    // Starts as an error, so ok() below can only come from the send itself.
    Result<intptr_t> answer = Error{};
    std::thread worker([&] {
        answer = SendToWindow(*window, kPing, 20, 2);
        // Quits only after the send has returned; the loop has to keep running until then to
        // produce the answer, 20 * 2 + 2 = 42.
        loop.Quit();
    });
    loop.Run();
    worker.join();
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, 42);
    // Run is on the test's thread, so this shows that the procedure ran there and not on the
    // sending worker.
    EXPECT_EQ(handledOn, std::this_thread::get_id());
}

TEST(EventLoopSend, OnTheLoopsOwnThreadTheProcedureRunsAtOnce) {
    EventLoop loop;
    int calls = 0;
    auto window = loop.AddWindow("direct", [&](const WindowMessage&) -> intptr_t { return ++calls; });
    auto answer = SendToWindow(*window, kPing);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, 1);
    // A count of 0 shows that the direct call left nothing behind in the queue.
    EXPECT_EQ(loop.RunUntilIdle(), 0u);
}

TEST(EventLoopSend, TimedOutSendIsNotHandledLater) {
    EventLoop loop;
    int calls = 0;
    auto window = loop.AddWindow("late", [&](const WindowMessage&) -> intptr_t { return ++calls; });
    Result<intptr_t> answer = 0;
    // Nobody turns the loop during these 20 ms, so the send can only time out.
    std::thread worker([&] { answer = SendToWindow(*window, kPing, 0, 0, 20ms); });
    worker.join();
    EXPECT_EQ(answer.error().win32, win32::kTimeout);
    loop.RunUntilIdle();
    // The sender has already been told that it failed, so the abandoned message must not reach the
    // procedure when the loop runs at last.
    EXPECT_EQ(calls, 0);
}

TEST(EventLoopSend, SendWaitingWhenTheLoopGoesAwayFails) {
    auto loop = std::make_unique<EventLoop>();
    auto window = loop->AddWindow("gone", [](const WindowMessage&) -> intptr_t { return 1; });
    std::atomic<bool> queued = false;
    Result<intptr_t> answer = 0;
    std::thread worker([&] {
        // Set before the send, so it proves only that the worker has started; the short sleep
        // below makes it likely that the send is already waiting.
        queued = true;
        answer = SendToWindow(*window, kPing);
    });
    while (!queued) std::this_thread::yield();
    std::this_thread::sleep_for(10ms);  // the send is queued or about to be; both must fail
    // Destroying the loop has to release the waiting sender, or the join below would never return.
    loop.reset();
    worker.join();
    EXPECT_EQ(answer.error().win32, win32::kInvalidWindowHandle);
}

TEST(EventLoopWindows, PostAndSendToARemovedWindowFailCleanly) {
    EventLoop loop;
    std::vector<uint32_t> seen;
    auto window = loop.AddWindow("short-lived", [&](const WindowMessage& m) -> intptr_t {
        seen.push_back(m.message);
        return 0;
    });
    ASSERT_TRUE(PostToWindow(*window, kPing));  // queued before the window goes
    EXPECT_TRUE(IsWindow(*window));
    loop.RemoveWindow(*window);
    EXPECT_FALSE(IsWindow(*window));
    EXPECT_EQ(PostToWindow(*window, kPing).error().win32, win32::kInvalidWindowHandle);
    EXPECT_EQ(SendToWindow(*window, kPing).error().win32, win32::kInvalidWindowHandle);
    loop.RunUntilIdle();
    // The ping queued before the removal is dropped; the procedure sees the destroy notice and
    // nothing else.
    EXPECT_EQ(seen, (std::vector<uint32_t>{ui_message::kDestroy}));
    EXPECT_EQ(PostToWindow(kNoWindow, kPing).error().win32, win32::kInvalidWindowHandle);
}

TEST(EventLoopWindows, FoundByTextAndHandlesAreNotReused) {
    EventLoop loop;
    auto proc = [](const WindowMessage&) -> intptr_t { return 0; };
    auto first = loop.AddWindow("QVApplication-test", proc);
    EXPECT_EQ(FindWindowByText("QVApplication-test"), *first);
    EXPECT_EQ(FindWindowByText("nothing"), kNoWindow);
    loop.RemoveWindow(*first);
    auto second = loop.AddWindow("QVApplication-test", proc);
    // A caller still holding the first handle must not reach the second window by accident, even
    // though both have the same text.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(FindWindowByText("QVApplication-test"), *second);
    loop.RemoveWindow(*second);
}

TEST(EventLoopWindows, PostedQuitEndsTheRunWithItsCode) {
    EventLoop loop;
    auto window = loop.AddWindow("quit", [](const WindowMessage&) -> intptr_t { return 0; });
    // The code travels in wParam and becomes the return value of Run.
    std::thread other([&] { PostToWindow(*window, ui_message::kQuit, 3); });
    EXPECT_EQ(loop.Run(), 3);
    other.join();
}

TEST(EventLoopWindows, AFullQueueRefusesMoreMessages) {
    EventLoop loop;
    auto window = loop.AddWindow("full", [](const WindowMessage&) -> intptr_t { return 0; });
    int accepted = 0;
    while (PostToWindow(*window, kPing)) ++accepted;
    // Nothing drains the queue while the test posts, so the count at the first refusal is the
    // limit itself.
    EXPECT_EQ(accepted, 10000);
    EXPECT_EQ(PostToWindow(*window, kPing).error().win32, win32::kNotEnoughQuota);
    EXPECT_EQ(loop.RunUntilIdle(), 10000u);
    // The refusal is not lasting: once the queue has been drained, posting works again.
    EXPECT_TRUE(PostToWindow(*window, kPing));
}

TEST(RegisteredMessages, OneNumberPerNameFromC000) {
    uint32_t a = RegisterMessageName("TaskbarIconMessage");
    uint32_t b = RegisterMessageName("ScaLibraryMessage");
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_GE(b, 0xC000u);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterMessageName("TaskbarIconMessage"), a);
    // Names are compared without regard to case, so both spellings share one number.
    EXPECT_EQ(RegisterMessageName("taskbariconmessage"), a);
    EXPECT_EQ(RegisterMessageName(""), 0u);
}

// The order of the members matters: the loop is built on the clock, and the window is added to the
// loop with a procedure that writes to fired. Members are destroyed in reverse, so the clock
// outlives the loop.
class EventLoopTimers : public ::testing::Test {
protected:
    ManualClock clock;
    EventLoop loop{clock};
    std::vector<uintptr_t> fired;
    WindowHandle window = *loop.AddWindow("timers", [this](const WindowMessage& m) -> intptr_t {
        if (m.message == ui_message::kTimer) fired.push_back(m.wParam);
        return 0;
    });
};

TEST_F(EventLoopTimers, FireByIdOnTheInjectedClock) {
    ASSERT_TRUE(loop.StartTimer(window, 111, 200ms));
    ASSERT_TRUE(loop.StartTimer(window, 110, 10s));
    // One millisecond short of the 200 ms period, to pin the exact moment of firing.
    clock.Advance(199ms);
    loop.RunUntilIdle();
    EXPECT_TRUE(fired.empty());
    clock.Advance(1ms);
    loop.RunUntilIdle();
    EXPECT_EQ(fired, (std::vector<uintptr_t>{111}));
    // The timer repeats without being started again.
    clock.Advance(200ms);
    loop.RunUntilIdle();
    EXPECT_EQ(fired, (std::vector<uintptr_t>{111, 111}));
    // The clock goes from 400 ms to 10.4 s. Timer 111 was next due at 600 ms and timer 110 at 10
    // s, hence their order; the many periods that 111 missed shrink to one firing.
    clock.Advance(10s);
    loop.RunUntilIdle();
    // Both were due; the one due first fires first, and a late timer fires once.
    EXPECT_EQ(fired, (std::vector<uintptr_t>{111, 111, 111, 110}));
}

TEST_F(EventLoopTimers, StopRestartAndRemovedWindow) {
    ASSERT_TRUE(loop.StartTimer(window, 1, 100ms));
    clock.Advance(60ms);
    ASSERT_TRUE(loop.StartTimer(window, 1, 100ms));  // restarts from now
    // Now at 120 ms: past the first due time of 100 ms, but short of the restarted one at 160 ms.
    clock.Advance(60ms);
    loop.RunUntilIdle();
    EXPECT_TRUE(fired.empty());
    EXPECT_TRUE(loop.StopTimer(window, 1));
    // The return value tells whether there was a timer to stop.
    EXPECT_FALSE(loop.StopTimer(window, 1));
    clock.Advance(1s);
    loop.RunUntilIdle();
    EXPECT_TRUE(fired.empty());

    ASSERT_TRUE(loop.StartTimer(window, 2, 100ms));
    // Removing the window takes its running timer along, so the second that passes next brings
    // nothing.
    loop.RemoveWindow(window);
    clock.Advance(1s);
    loop.RunUntilIdle();
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(loop.StartTimer(window, 2, 100ms).error().win32, win32::kInvalidWindowHandle);
}

TEST_F(EventLoopTimers, TimerStoppedByAnEarlierHandlerDoesNotFire) {
    WindowHandle other = *loop.AddWindow("stopper", [this](const WindowMessage& m) -> intptr_t {
        if (m.message == ui_message::kTimer) {
            fired.push_back(m.wParam);
            // After the jump of 1 s both timers are due. Timer 5, due at 100 ms, is handled first
            // and stops timer 6, due at 150 ms, which must then be skipped although its time had
            // already come.
            loop.StopTimer(window, 6);
        }
        return 0;
    });
    ASSERT_TRUE(loop.StartTimer(other, 5, 100ms));
    ASSERT_TRUE(loop.StartTimer(window, 6, 150ms));
    clock.Advance(1s);
    loop.RunUntilIdle();
    EXPECT_EQ(fired, (std::vector<uintptr_t>{5}));
}

TEST(EventLoopTimersRealClock, RunWakesForTheNextTimer) {
    EventLoop loop;
    int ticks = 0;
    auto window = loop.AddWindow("tick", [&](const WindowMessage& m) -> intptr_t {
        // The tick is counted only for timer messages, because && skips the increment for others.
        if (m.message == ui_message::kTimer && ++ticks == 3) loop.Quit();
        return 0;
    });
    // No thread posts anything here, so Run must limit its own wait to the timer's due time or it
    // would sleep on.
    ASSERT_TRUE(loop.StartTimer(*window, 1, 5ms));
    loop.Run();
    EXPECT_EQ(ticks, 3);
}

TEST(EventLoopFds, WatchedDescriptorCallsBackUntilUnwatched) {
    EventLoop loop;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string got;
    auto watch = loop.WatchFd(fds[0], FdInterest::kReadable, [&](short) {
        char buffer[16];
        auto n = ::read(fds[0], buffer, sizeof(buffer));
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
    });
    ASSERT_TRUE(watch.ok());
    EXPECT_EQ(loop.RunUntilIdle(), 0u);
    std::thread writer([&] { ASSERT_EQ(::write(fds[1], "abc", 3), 3); });
    writer.join();
    loop.RunUntilIdle();
    EXPECT_EQ(got, "abc");
    loop.Unwatch(*watch);
    // The byte makes the pipe readable again, but with the watch gone there is no callback and "d"
    // stays unread.
    ASSERT_EQ(::write(fds[1], "d", 1), 1);
    EXPECT_EQ(loop.RunUntilIdle(), 0u);
    EXPECT_EQ(got, "abc");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(EventLoopFds, ClosedPeerIsReported) {
    EventLoop loop;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    short seen = 0;
    // Declared ahead of the watch so that the callback can capture it; it gets its value before
    // the loop runs the callback.
    EventLoop::WatchId id = 0;
    id = *loop.WatchFd(fds[0], FdInterest::kReadable, [&](short events) {
        seen = events;
        // A hang-up does not go away by reading, so the descriptor would stay ready if the watch
        // were kept. This also covers a callback that removes its own watch.
        loop.Unwatch(id);
    });
    ::close(fds[1]);
    loop.RunUntilIdle();
    // The hang-up is reported although only readability was asked for.
    EXPECT_NE(seen & POLLHUP, 0);
    ::close(fds[0]);
}

}  // namespace
}  // namespace qv::platform
