/*
 * Checks waiting on several things at once: events, sockets and the end of a thread all become
 * wait items, and the wait returns the index of the one that was ready or a timeout value. The
 * lowest ready index wins, and only that item is consumed. Zero timeouts turn a wait into a poll,
 * so most checks need no other thread.
 */
#include "platform/base/wait.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/event.h"
#include "platform/base/thread.h"

using namespace qv::platform;
using namespace std::chrono_literals;

namespace {

Event Make(Event::Mode mode, bool set = false) { return std::move(Event::Create(mode, set)).value(); }

}  // namespace

TEST(WaitForAny, SimultaneousSignalsAreServedLowestIndexFirst) {
    Event a = Make(Event::Mode::kAutoReset);
    Event b = Make(Event::Mode::kAutoReset);
    Event c = Make(Event::Mode::kAutoReset);
    std::vector<WaitItem> items{a.AsWaitItem(), b.AsWaitItem(), c.AsWaitItem()};
    // Set in the reverse of the list order, so that an answer by time of signalling would differ
    // from one by index.
    c.Set();
    b.Set();
    a.Set();
    EXPECT_EQ(WaitForAny(items, 0ms), 0);
    EXPECT_EQ(WaitForAny(items, 0ms), 1);
    EXPECT_EQ(WaitForAny(items, 0ms), 2);
    // The three waits above each used up one signal, so nothing is left.
    EXPECT_EQ(WaitForAny(items, 0ms), kWaitTimedOut);
}

TEST(WaitForAny, AutoResetIsConsumedManualResetStays) {
    struct Case {
        Event::Mode mode;
        bool setAfterFirstWait;
    } cases[] = {{Event::Mode::kAutoReset, false}, {Event::Mode::kManualReset, true}};
    for (const auto& c : cases) {
        Event e = Make(c.mode, true);
        WaitItem item = e.AsWaitItem();
        EXPECT_EQ(WaitForOne(item, 0ms), 0);
        EXPECT_EQ(e.IsSet(), c.setAfterFirstWait);
        // Needed for the manual-reset event, which is still set after its wait; the auto-reset one
        // was already cleared by it.
        e.Reset();
        EXPECT_EQ(WaitForOne(item, 0ms), kWaitTimedOut);
    }
}

TEST(WaitForAny, OnlyTheReturnedItemIsConsumed) {
    Event a = Make(Event::Mode::kAutoReset, true);
    Event b = Make(Event::Mode::kAutoReset, true);
    std::vector<WaitItem> items{a.AsWaitItem(), b.AsWaitItem()};
    EXPECT_EQ(WaitForAny(items, 0ms), 0);
    EXPECT_TRUE(b.IsSet());
}

TEST(WaitForAny, OneAutoResetSignalWakesExactlyOneWaiter) {
    Event e = Make(Event::Mode::kAutoReset);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            // Only a waiter that got the signal counts; the others run into their 500 ms timeout
            // and leave the count alone.
            if (WaitForOne(e.AsWaitItem(), 500ms) == 0) ++woken;
        });
    }
    // Gives the four threads time to be waiting when the signal comes, so that they compete for
    // it.
    std::this_thread::sleep_for(50ms);
    e.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 1);
}

TEST(WaitForAny, TimesOutAfterRoughlyTheTimeOut) {
    Event e = Make(Event::Mode::kManualReset);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForOne(e.AsWaitItem(), 60ms), kWaitTimedOut);
    // Only the lower bound is checked, since a busy machine may wake the thread much later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
}

TEST(WaitForAny, SocketAndEventTogether) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Event stop = Make(Event::Mode::kManualReset);
    // The stop event comes first so that it wins over a socket that still has data.
    std::vector<WaitItem> items{stop.AsWaitItem(), WaitItem{pair[0], WaitItem::Kind::kReadable}};

    EXPECT_EQ(WaitForAny(items, 0ms), kWaitTimedOut);
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    EXPECT_EQ(WaitForAny(items, 1s), 1);
    EXPECT_EQ(WaitForAny(items, 0ms), 1);  // data stays until it is read
    stop.Set();
    EXPECT_EQ(WaitForAny(items, 0ms), 0);  // and the lower index wins
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(WaitForAny, PeerCloseCountsAsReady) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);
    // A closed peer makes a read return at once with end of file, so the socket is ready although
    // no data came.
    EXPECT_EQ(WaitForOne(WaitItem{pair[0], WaitItem::Kind::kReadable}, 1s), 0);
    ::close(pair[0]);
}

TEST(Thread, EndIsWaitableAndJoined) {
    Thread thread;
    Event go = Make(Event::Mode::kManualReset);
    // The thread blocks on the event without a time limit, which keeps it running through the
    // checks below until go is set.
    ASSERT_TRUE(thread.Start([&] { WaitForOne(go.AsWaitItem(), std::nullopt); }));
    EXPECT_FALSE(thread.Start([] {}).ok());
    EXPECT_EQ(WaitForOne(thread.FinishedItem(), 20ms), kWaitTimedOut);
    EXPECT_FALSE(thread.Join(10ms));
    go.Set();
    EXPECT_EQ(WaitForOne(thread.FinishedItem(), 2s), 0);
    // The finished item was already signalled, so a join with no waiting time must succeed, and it
    // leaves the object as not started.
    EXPECT_TRUE(thread.Join(0ms));
    EXPECT_FALSE(thread.Started());
}
