/*
 * Drives real threads through start, stop, pause, timer ticks, registered events and trees of
 * children, then checks a set of named events without a thread. A test sets the steering fields of
 * its thread, calls Start, and usually waits for the initialised event before it acts; the hooks
 * then report back from the running thread through events and atomic counters. A child made with
 * new belongs to the parent given to its constructor: its Start registers it there, and the parent
 * deletes it once it has ended. The shared alive counter makes those deletions visible, and return
 * values are checked together with the error code the call leaves behind.
 */
#include "service/core/zr_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "service/core/thread_event.h"

using namespace std::chrono_literals;
using qv::platform::Event;

namespace {

// A thread whose hooks a test steers: its InitThread may fail, its timer and event
// callbacks count, and its OnStop may be held back until the test releases it.
class TestThread : public CZRThread {
public:
    // The counter goes up here and down in the destructor, so it tells how many objects exist, not
    // how many threads run. It must outlive every thread object that points to it.
    explicit TestThread(CZRThread* parent = nullptr, std::atomic<int>* alive = nullptr)
        : CZRThread(parent), alive_(alive) {
        if (alive_) ++*alive_;
    }
    ~TestThread() override {
        if (alive_) --*alive_;
    }

    // Runs on the new thread. With failInit set, the initialised event stays unset, so a test of
    // that case must watch something else, such as the alive counter. The timeout is set before
    // the event, so a test released by the event finds the timer already configured.
    int InitThread() override {
        if (!CZRThread::InitThread()) return 0;
        if (failInit) return 0;
        if (tick) SetTimeout(tick);
        initialised.Set();
        return 1;
    }
    // Reports the stop before it blocks, so a test can tell a thread that received its stop and
    // hangs from one that was never asked. The wait has no time limit: a test that sets holdStop
    // has to set release, or the thread never ends.
    int OnStop() override {
        stopSeen.Set();
        if (holdStop) qv::platform::WaitForOne(release.AsWaitItem(), std::nullopt);
        return CZRThread::OnStop();
    }
    void ExitThread() override {
        CZRThread::ExitThread();
        ++exits;
    }
    int OnTimer() override {
        ++timers;
        if (endOnTimer) EndLoop();
        return 1;
    }
    // The cast holds because the tests register this callback on TestThread objects alone. The
    // thread id is stored before the atomic counter goes up, so a test that has seen the new count
    // can read the plain id without a race.
    static int Count(CZRThread* thread, qv::platform::WaitItem) {
        auto* self = static_cast<TestThread*>(thread);
        self->callbackThread = std::this_thread::get_id();
        ++self->events;
        return 1;
    }

    // These four are plain fields read by the thread, so they must be set before Start.
    bool failInit = false;
    bool holdStop = false;
    bool endOnTimer = false;
    uint32_t tick = 0;
    // Manual reset keeps all three events set once they are signalled: a test may look late or
    // twice, and a second pass through OnStop would not block after release.
    Event initialised = *Event::Create(Event::Mode::kManualReset);
    Event stopSeen = *Event::Create(Event::Mode::kManualReset);
    Event release = *Event::Create(Event::Mode::kManualReset);
    std::atomic<int> exits{0};
    std::atomic<int> timers{0};
    std::atomic<int> events{0};
    std::thread::id callbackThread;

private:
    std::atomic<int>* alive_;
};

bool Ready(const Event& event, std::chrono::milliseconds wait = 5s) {
    return qv::platform::WaitForOne(event.AsWaitItem(), wait) == 0;
}

// Polls about once a millisecond on the calling thread. The predicate is tried before the clock is
// looked at, so a condition that already holds succeeds at once.
template <class Predicate>
bool Eventually(Predicate predicate, std::chrono::milliseconds wait = 30s) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(ZRThreadTest, StartAndStopRunTheHooksOnce) {
    TestThread thread;
    ASSERT_EQ(thread.Start(), 1);
    EXPECT_EQ(thread.GetErrorCode(), S_OK);
    ASSERT_TRUE(Ready(thread.initialised));
    // A running thread refuses a second Start without being disturbed: the Stop below still
    // succeeds and clears the error code.
    EXPECT_EQ(thread.Start(), 0);
    EXPECT_EQ(thread.GetErrorCode(), ZRTHREAD_E_HANDLE);
    EXPECT_EQ(thread.Stop(), 1);
    EXPECT_EQ(thread.GetErrorCode(), S_OK);
    EXPECT_EQ(thread.exits, 1);
    EXPECT_FALSE(thread.IsRunning());
}

TEST(ZRThreadTest, SecondStopFindsNoThread) {
    TestThread thread;
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_EQ(thread.Stop(), 1);
    // The successful Stop gave up the thread, so this one has nothing to wait for and fails the
    // same way as a Stop before any Start.
    EXPECT_EQ(thread.Stop(), 0);
    EXPECT_EQ(thread.GetErrorCode(), ZRTHREAD_E_HANDLE);
}

TEST(ZRThreadTest, StopBeforeStartReturnsAtOnce) {
    TestThread thread;
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(thread.Stop(), 0);
    EXPECT_EQ(thread.GetErrorCode(), ZRTHREAD_E_HANDLE);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    // The stop event outlived that call: a later start runs normally.
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(Ready(thread.initialised));
    EXPECT_EQ(thread.Stop(), 1);
}

TEST(ZRThreadTest, StopWhileTheThreadEndsByItself) {
    TestThread thread;
    thread.tick = 1;
    thread.endOnTimer = true;
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(Eventually([&] { return !thread.IsRunning(); }));
    // A thread that ended by itself still has to be collected: this Stop returns 1, not the 0 of a
    // thread that was never started or already stopped.
    EXPECT_EQ(thread.Stop(), 1);
    EXPECT_EQ(thread.exits, 1);
}

TEST(ZRThreadTest, TimeoutCallsOnTimer) {
    TestThread thread;
    thread.tick = 10;
    ASSERT_EQ(thread.Start(), 1);
    // Three calls show that the timeout repeats and does not fire just once.
    EXPECT_TRUE(Eventually([&] { return thread.timers >= 3; }));
    EXPECT_EQ(thread.Stop(), 1);
}

// Nothing is ever killed: a thread that ignores its stop is reported and left alive
// with its object, and a later Stop finds it ended.
TEST(ZRThreadTest, ThreadIgnoringStopIsLeftAliveAndStopsLater) {
    auto thread = std::make_unique<TestThread>();
    thread->holdStop = true;
    thread->SetStopLimit(100ms);
    ASSERT_EQ(thread->Start(), 1);
    ASSERT_TRUE(Ready(thread->initialised));
    // OnStop is held, so the 100 ms limit runs out. The object keeps its thread after the failure,
    // which is why Start is refused below and a second Stop can still succeed.
    EXPECT_EQ(thread->Stop(), 0);
    EXPECT_EQ(thread->GetErrorCode(), ZRTHREAD_E_TIMEOUT);
    EXPECT_TRUE(thread->IsRunning());
    EXPECT_TRUE(thread->stopSeen.IsSet());
    EXPECT_EQ(thread->Start(), 0);
    thread->release.Set();
    EXPECT_EQ(thread->Stop(), 1);
    EXPECT_EQ(thread->exits, 1);
}

TEST(ZRThreadTest, ChildIgnoringStopKeepsTheTreeAlive) {
    std::atomic<int> alive{0};
    auto parent = std::make_unique<TestThread>(nullptr, &alive);
    // Longer than the child's 100 ms, so the child's limit can run out while the parent is still
    // within its own.
    parent->SetStopLimit(2s);
    ASSERT_EQ(parent->Start(), 1);
    auto* child = new TestThread(parent.get(), &alive);
    child->holdStop = true;
    child->SetStopLimit(100ms);
    ASSERT_EQ(child->Start(), 1);
    ASSERT_TRUE(Ready(child->initialised));

    EXPECT_EQ(parent->Stop(), 0);
    EXPECT_EQ(parent->GetErrorCode(), ZRTHREAD_E_TIMEOUT);
    // Neither object was deleted: the child is still running and may use its own members and its
    // parent.
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(parent->GetChildCount(), 1u);
    EXPECT_TRUE(child->IsRunning());

    child->release.Set();
    EXPECT_EQ(parent->Stop(), 1);
    EXPECT_EQ(parent->GetChildCount(), 0u);
    // The second Stop deleted the child, leaving just the parent object in the count.
    EXPECT_EQ(alive, 1);
    parent.reset();
    EXPECT_EQ(alive, 0);
}

TEST(ZRThreadTest, FailedInitStillExitsAndTheParentSeesTheChildEnd) {
    std::atomic<int> alive{0};
    TestThread parent;
    ASSERT_EQ(parent.Start(), 1);
    ASSERT_TRUE(Ready(parent.initialised));
    auto* child = new TestThread(&parent, &alive);
    child->failInit = true;
    // Start succeeds although InitThread will fail, since that failure happens later on the
    // child's own thread. From here the parent may delete the child at any moment, so the pointer
    // must not be used again.
    ASSERT_EQ(child->Start(), 1);
    EXPECT_TRUE(Eventually([&] { return alive == 0; }));
    // Two is the size of the table with no child and no registered event; each of those adds one
    // entry.
    EXPECT_TRUE(Eventually([&] { return parent.GetTableCount() == 2; }));
    EXPECT_EQ(parent.GetChildCount(), 0u);
    EXPECT_EQ(parent.Stop(), 1);
}

TEST(ZRThreadTest, ChildEndingByItselfIsDeletedAndTheTableShrinks) {
    std::atomic<int> alive{0};
    TestThread parent;
    ASSERT_EQ(parent.Start(), 1);
    auto* stays = new TestThread(&parent, &alive);
    auto* ends = new TestThread(&parent, &alive);
    ends->tick = 20;
    ends->endOnTimer = true;
    ASSERT_EQ(stays->Start(), 1);
    ASSERT_TRUE(Ready(stays->initialised));
    // Two basic entries plus the first child. Waiting for this before the second child starts
    // gives the later check a known size to return to.
    ASSERT_TRUE(Eventually([&] { return parent.GetTableCount() == 3; }));
    ASSERT_EQ(ends->Start(), 1);
    EXPECT_TRUE(Eventually([&] { return alive == 1; }));
    EXPECT_TRUE(Eventually([&] { return parent.GetTableCount() == 3; }));
    EXPECT_EQ(parent.GetChildCount(), 1u);
    EXPECT_EQ(parent.SearchChildThread(stays->GetThreadHandle()), stays);
    EXPECT_EQ(parent.Stop(), 1);
    EXPECT_EQ(alive, 0);
}

TEST(ZRThreadTest, ChildRegisteredTwiceIsRefused) {
    TestThread parent;
    TestThread child;
    EXPECT_EQ(parent.AddChildThread(&child), 1);
    EXPECT_EQ(parent.AddChildThread(&child), 0);
    EXPECT_EQ(parent.GetErrorCode(), ZRTHREAD_E_DUPLICATE);
    EXPECT_EQ(parent.GetChildCount(), 1u);
    EXPECT_EQ(child.Start(), 1);  // the parent is not child's parent: no registration
    EXPECT_EQ(child.Stop(), 1);
    // A handle that belongs to no child gives null, even with a child registered.
    EXPECT_EQ(parent.SearchChildThread(12345), nullptr);
}

TEST(ZRThreadTest, RegisteredEventsCallBackOnTheThreadAndStopComesFirst) {
    TestThread thread;
    auto signal = *Event::Create(Event::Mode::kAutoReset);
    EXPECT_EQ(thread.AddEvent(signal, &TestThread::Count), 1);
    // The table can be built before the thread starts: two basic entries and the signal make
    // three.
    EXPECT_EQ(thread.UpdateEventTable(), 3);
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(Ready(thread.initialised));
    signal.Set();
    ASSERT_TRUE(Eventually([&] { return thread.events == 1; }));
    EXPECT_NE(thread.callbackThread, std::this_thread::get_id());

    // Removing an event that was never registered also returns 1, so the table count is what shows
    // that nothing was taken out.
    EXPECT_EQ(thread.RemoveEvent(Event::Create(Event::Mode::kAutoReset)->AsWaitItem()), 1);
    EXPECT_EQ(thread.GetTableCount(), 3);
    EXPECT_EQ(thread.RemoveEvent(signal.AsWaitItem()), 1);
    EXPECT_EQ(thread.GetTableCount(), 2);
    signal.Set();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(thread.events, 1);
    EXPECT_EQ(thread.Stop(), 1);
}

TEST(ZRThreadTest, StopIsServedBeforeARegisteredEvent) {
    TestThread thread;
    thread.holdStop = false;
    auto signal = *Event::Create(Event::Mode::kAutoReset);
    thread.AddEvent(signal, &TestThread::Count);
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(Ready(thread.initialised));
    ASSERT_EQ(thread.Pause(), 1);
    ASSERT_TRUE(Eventually([&] { return thread.GetTableCount() == 3; }));
    // Gives the thread time to take up the pause; a signal that came earlier could still be served
    // and counted.
    std::this_thread::sleep_for(20ms);
    signal.Set();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(thread.events, 0);  // paused: events wait
    EXPECT_EQ(thread.Stop(), 1);  // stop and the event both pending: the stop wins
    EXPECT_EQ(thread.events, 0);
}

TEST(ZRThreadTest, PausedThreadServesEventsAgainAfterRestart) {
    TestThread thread;
    auto signal = *Event::Create(Event::Mode::kAutoReset);
    thread.AddEvent(signal, &TestThread::Count);
    EXPECT_EQ(thread.Pause(), 0);
    EXPECT_EQ(thread.GetErrorCode(), ZRTHREAD_E_HANDLE);
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(Ready(thread.initialised));
    ASSERT_EQ(thread.Pause(), 1);
    std::this_thread::sleep_for(20ms);
    // An auto-reset event stays set until a wait takes it, so this signal survives the pause and
    // is served once after Restart.
    signal.Set();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(thread.events, 0);
    ASSERT_EQ(thread.Restart(), 1);
    EXPECT_TRUE(Eventually([&] { return thread.events == 1; }));
    EXPECT_EQ(thread.Stop(), 1);
}

// Many children started, ending by themselves and being stopped with their parent at
// once: no child is lost, leaked or deleted while it runs (run under TSan and ASan).
TEST(ZRThreadTest, StartStopStormOfChildren) {
    std::atomic<int> alive{0};
    for (int round = 0; round < 3; ++round) {
        auto parent = std::make_unique<TestThread>(nullptr, &alive);
        ASSERT_EQ(parent->Start(), 1);
        // Seeded with the round number, so each round draws the same numbers on every run, though
        // thread timing still varies.
        std::mt19937 random(round);
        for (int i = 0; i < 60; ++i) {
            auto* child = new TestThread(parent.get(), &alive);
            // Gives a tick from 1 to 5: a draw of 7 makes 1 + 7 % 5 = 3.
            child->tick = 1 + random() % 5;
            // A child that gets a grandchild below must not end (and be deleted by its
            // parent) before the grandchild is registered with it.
            bool withGrandchild = i % 4 == 0;
            child->endOnTimer = random() % 2 == 0 && !withGrandchild;
            // A child with endOnTimer may already be deleted when Start returns, so after this
            // line the pointer is used just for children that get a grandchild.
            ASSERT_EQ(child->Start(), 1);
            if (withGrandchild) {
                auto* grandchild = new TestThread(child, &alive);
                grandchild->tick = 2;
                ASSERT_EQ(grandchild->Start(), 1);
            }
        }
        // A pause of 0 to 9 ms lets the stop arrive while some children are still starting and
        // others are already ending.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 10));
        EXPECT_EQ(parent->Stop(), 1);
        EXPECT_EQ(parent->GetChildCount(), 0u);
        parent.reset();
        // Covers the grandchildren too, since they share the counter: up to 1 + 60 + 15 objects in
        // a round must all be gone.
        EXPECT_EQ(alive, 0);
    }
}

TEST(ThreadEventTest, NamedEventsAreFoundAndWaitedForByTheirShortName) {
    CThreadEvent events;
    EXPECT_EQ(events.WaitEvents(ZRTHREAD_INFINITE), "");  // nothing kept: no wait at all
    events.SetOwnerThreadId(0x1a2b);
    // The full name is the owner's thread id in lower-case hex without 0x, an underscore and the
    // short name.
    EXPECT_EQ(events.MakeEventName("ANSWER_YES"), "1a2b_ANSWER_YES");
    const auto* yes = events.CreateEvent("ANSWER_YES");
    const auto* no = events.CreateEvent("ANSWER_NO");
    ASSERT_TRUE(yes && no);
    EXPECT_EQ(events.GetEvent("ANSWER_NO"), no);
    // Short names are matched with their case.
    EXPECT_EQ(events.GetEvent("answer_no"), nullptr);
    EXPECT_EQ(events.WaitEvents(10), "");
    no->Set();
    EXPECT_EQ(events.WaitEvents(ZRTHREAD_INFINITE), "ANSWER_NO");
    auto stop = *Event::Create(Event::Mode::kManualReset, true);
    events.SetExtraHandle(stop.AsWaitItem());
    // The extra handle ends even an endless wait, with the same empty result as a timeout, so the
    // caller can't tell the two apart by the name.
    EXPECT_EQ(events.WaitEvents(ZRTHREAD_INFINITE), "");
    yes->Set();
    // The stop event is manual reset and still set, yet the name comes back: a signalled named
    // event wins over the extra handle.
    EXPECT_EQ(events.WaitEvents(ZRTHREAD_INFINITE), "ANSWER_YES");
    events.CloseEvents();
    EXPECT_EQ(events.GetEvent("ANSWER_YES"), nullptr);
}

}  // namespace
