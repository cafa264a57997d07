/*
 * Tests timers on two kinds of queue. On a driven queue the test moves the time itself: Advance
 * runs what has fallen due and returns how many ran, so exact times can be checked. A threaded
 * queue runs routines on its own thread, so those tests need a gate and short sleeps. Initialize
 * ties a timer to its queue, routine and context pointer, and has to come before Set.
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
    EXPECT_EQ(queue->Advance(milliseconds(49)), 0u);
    // 49 + 60 = 109 is past both times, so one call runs both: the timer due at 50 goes ahead of
    // the one due at 100, although it was set later.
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
    EXPECT_FALSE(timer.Cancel());
    timer.Set(milliseconds(10));
    EXPECT_TRUE(timer.Cancel());
    EXPECT_EQ(queue->Advance(milliseconds(20)), 0u);

    // The clock stands at 20, so this is due at 30. Set again at 25, it moves to 35: nothing runs
    // at 31, and the one run comes at 35.
    timer.Set(milliseconds(10));
    queue->Advance(milliseconds(5));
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

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};

// Holds a routine in mid-run: it announces its entry, then blocks until the test opens the gate.
// The wait releases the mutex, without which the test could not set open.
void WaitAtGate(void* context) {
    auto* gate = static_cast<Gate*>(context);
    std::unique_lock lock(gate->mutex);
    gate->entered = true;
    gate->changed.notify_all();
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
        gate.changed.wait(lock, [&] { return gate.entered; });
    }
    // Running: cancelling is too late, and waiting lasts until the routine returns.
    EXPECT_FALSE(timer.Cancel());
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        timer.WaitForRoutine();
        waited = true;
    });
    // Gives a WaitForRoutine that returned too early the time to set waited while the gate is
    // still closed.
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

}  // namespace
}  // namespace qv::platform::ndis
