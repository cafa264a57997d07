#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/base/clock.h"

namespace qv::platform::ndis {

class Timer;

// Runs the routines of one-shot timers when they fall due: either on a thread of its
// own against the system's steady clock, or, for tests, only when the test advances a
// manual clock and asks for the due routines to run on its own thread.
class TimerQueue {
public:
    static std::unique_ptr<TimerQueue> CreateThreaded();
    static std::unique_ptr<TimerQueue> CreateDriven(ManualClock& clock);

    // Every timer must have been cancelled (or run) and destroyed first.
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // Driven queues: advances the clock, then runs every timer that has fallen due, in
    // the order of their times, on the calling thread. Returns how many ran.
    size_t Advance(std::chrono::milliseconds by);
    size_t RunDue();

    size_t ArmedCount() const;

private:
    friend class Timer;
    using TimePoint = SteadyClock::time_point;

    TimerQueue(const SteadyClock& clock, ManualClock* manual);
    void ThreadLoop();
    // Takes the earliest timer that is due (marking it running); null when none is.
    Timer* TakeDue(std::unique_lock<std::mutex>& lock);
    void RunTaken(Timer* timer, std::unique_lock<std::mutex>& lock);

    const SteadyClock& clock_;
    ManualClock* manual_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::pair<TimePoint, Timer*>> armed_;
    // When the queue's thread wakes by itself: the time it waits for (max without an
    // armed timer), or min while it is not waiting and looks at the timers anyway. A timer
    // set for later needs no wake-up; the driver's send watchdog is set once per frame.
    TimePoint wakeAt_ = TimePoint::min();
    bool stopping_ = false;
    std::thread thread_;
};

// A one-shot timer whose routine runs on the queue's thread (or the driving test's).
// Default-constructed inside a zeroed context and initialized later, as drivers do.
class Timer {
public:
    using Routine = void (*)(void* context);

    Timer() = default;
    // Cancels and waits for a running routine.
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void Initialize(TimerQueue& queue, Routine routine, void* context);

    // Arms the timer (again) to run once after the delay.
    void Set(std::chrono::milliseconds delay);
    // True when the timer was armed: that run will not happen. A routine that has
    // already started is not waited for.
    bool Cancel();
    // Returns once no run of the routine is in progress; from the routine itself at once.
    void WaitForRoutine();

    bool Armed() const;

private:
    friend class TimerQueue;

    TimerQueue* queue_ = nullptr;
    Routine routine_ = nullptr;
    void* context_ = nullptr;
    // Guarded by the queue's mutex.
    bool armed_ = false;
    TimerQueue::TimePoint due_{};
    uint32_t running_ = 0;
    std::thread::id runner_{};
};

}  // namespace qv::platform::ndis
