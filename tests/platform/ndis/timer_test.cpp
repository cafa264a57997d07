/*
 * Checks timers on two kinds of queue: a driven one, where due routines run when the test calls
 * Advance, and a threaded one that fires on its own thread in real time. Driven tests can state
 * exact times and run counts, while threaded ones use a gate, atomics and short sleeps. A timer
 * gets its queue, routine and context from Initialize before it is set.
 */
#include "platform/ndis/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::platform::ndis {
namespace {

using std::chrono::milliseconds;

struct Log {
    std::vector<int> fired;
};

// A timer routine receives a single context pointer, so the log and the timer's number travel
// together.
struct Tick {
    Log* log;
    int id;
};

void Record(void* context) {
    auto* tick = static_cast<Tick*>(context);
    tick->log->fired.push_back(tick->id);
}

TEST(DrivenTimers, RunWhenDueInTimeOrder) {
    ManualClock clock;
    auto queue = TimerQueue::CreateDriven(clock);
    Log log;
    Tick a{&log, 1}, b{&log, 2};
    Timer ta, tb;
    ta.Initialize(*queue, Record, &a);
    tb.Initialize(*queue, Record, &b);
    ta.Set(milliseconds(100));
    tb.Set(milliseconds(50));
    // At 49 ms nothing is due. Another 60 ms brings the clock to 109, past both 50 and 100, and
    // the routines run by due time, not in the order they were set.
    EXPECT_EQ(queue->Advance(milliseconds(49)), 0u);
    EXPECT_EQ(queue->Advance(milliseconds(60)), 2u);
    EXPECT_EQ(log.fired, (std::vector<int>{2, 1}));
    EXPECT_FALSE(ta.Armed());
}

TEST(DrivenTimers, CancelAndRearm) {
    ManualClock clock;
    auto queue = TimerQueue::CreateDriven(clock);
    Log log;
    Tick a{&log, 1};
    Timer timer;
    timer.Initialize(*queue, Record, &a);
    // Cancel returns true only if it disarmed the timer, so one that was never set gives false.
    EXPECT_FALSE(timer.Cancel());
    timer.Set(milliseconds(10));
    EXPECT_TRUE(timer.Cancel());
    EXPECT_EQ(queue->Advance(milliseconds(20)), 0u);

    timer.Set(milliseconds(10));
    queue->Advance(milliseconds(5));
    // The clock stands at 25 and the timer was due at 30; now it is due at 35. Six more
    // milliseconds reach 31, past the old time, and nothing runs. Four more reach 35 exactly, and
    // it runs once.
    timer.Set(milliseconds(10));  // re-arming moves the time
    EXPECT_EQ(queue->Advance(milliseconds(6)), 0u);
    EXPECT_EQ(queue->Advance(milliseconds(4)), 1u);
    EXPECT_EQ(queue->ArmedCount(), 0u);
}

TEST(ThreadedTimers, ACancelledTimerNeverRuns) {
    auto queue = TimerQueue::CreateThreaded();
    Log log;
    Tick a{&log, 1};
    {
        Timer timer;
        timer.Initialize(*queue, Record, &a);
        timer.Set(std::chrono::hours(1));
        // Let the queue's thread settle into waiting for this timer, then take it away.
        std::this_thread::sleep_for(milliseconds(5));
        EXPECT_TRUE(timer.Cancel());
    }
    std::this_thread::sleep_for(milliseconds(5));
    EXPECT_TRUE(log.fired.empty());
}

// The mutex guards both flags. The routine sets entered and the test sets open, and one condition
// variable announces both.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};

void WaitAtGate(void* context) {
    auto* gate = static_cast<Gate*>(context);
    std::unique_lock lock(gate->mutex);
    gate->entered = true;
    gate->changed.notify_all();
    // Waiting releases the mutex, which lets the test see entered and later set open.
    gate->changed.wait(lock, [&] { return gate->open; });
}

TEST(ThreadedTimers, FireOnTheirThreadAndCanBeWaitedFor) {
    auto queue = TimerQueue::CreateThreaded();
    Gate gate;
    Timer timer;
    timer.Initialize(*queue, WaitAtGate, &gate);
    timer.Set(milliseconds(1));
    {
        std::unique_lock lock(gate.mutex);
        // The predicate also covers a routine that reached the gate before this wait began.
        gate.changed.wait(lock, [&] { return gate.entered; });
    }
    // Running: cancelling is too late, and waiting lasts until the routine returns.
    EXPECT_FALSE(timer.Cancel());
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        timer.WaitForRoutine();
        waited = true;
    });
    // Gives WaitForRoutine time to return too early. A slow waiter thread can't make the check
    // fail wrongly.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(waited);
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.changed.notify_all();
    waiter.join();
    EXPECT_TRUE(waited);
}

// The counter is atomic because the queue's thread adds to it while the test polls.
void Count(void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }

// The queue's thread is woken only for a time sooner than the one it waits for; a timer
// set sooner, or moved sooner, must still fire on time.
TEST(ThreadedTimers, ATimerSetSoonerThanTheOneWaitedForFiresOnTime) {
    auto queue = TimerQueue::CreateThreaded();
    std::atomic<int> late{0}, soon{0}, moved{0};
    Timer lateTimer, soonTimer, movedTimer;
    lateTimer.Initialize(*queue, Count, &late);
    soonTimer.Initialize(*queue, Count, &soon);
    movedTimer.Initialize(*queue, Count, &moved);
    lateTimer.Set(std::chrono::hours(1));
    std::this_thread::sleep_for(milliseconds(5));  // the thread waits for the hour
    movedTimer.Set(std::chrono::hours(2));         // later: nothing to wake for
    soonTimer.Set(milliseconds(10));
    movedTimer.Set(milliseconds(20));
    // Polls for up to 15000 times 2 ms, about 30 seconds, and stops once both have fired. That
    // spares slow machines, yet stays far below the hour that a missed wake-up would cost.
    for (int i = 0; i < 15000 && (soon == 0 || moved == 0); ++i) std::this_thread::sleep_for(milliseconds(2));
    EXPECT_EQ(soon.load(), 1);
    EXPECT_EQ(moved.load(), 1);
    EXPECT_EQ(late.load(), 0);
    EXPECT_TRUE(lateTimer.Cancel());
}

}  // namespace
}  // namespace qv::platform::ndis
