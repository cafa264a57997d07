/*
 * Keeps armed timers in a set ordered by due time and runs each routine with the queue's mutex
 * released. Arming, cancelling and taking a due timer all change the set and the timer's own state
 * under that mutex, so one arming is either cancelled or run, not both. One condition variable
 * serves the queue's thread and those waiting for a routine to end, which is why it is signalled
 * with notify_all.
 */
#include "platform/ndis/timer.h"

#include <cassert>

namespace qv::platform::ndis {

std::unique_ptr<TimerQueue> TimerQueue::CreateThreaded() {
    std::unique_ptr<TimerQueue> queue(new TimerQueue(SteadyClock::System(), nullptr));
    queue->thread_ = std::thread([q = queue.get()] { q->ThreadLoop(); });
    return queue;
}

std::unique_ptr<TimerQueue> TimerQueue::CreateDriven(ManualClock& clock) {
    return std::unique_ptr<TimerQueue>(new TimerQueue(clock, &clock));
}

TimerQueue::TimerQueue(const SteadyClock& clock, ManualClock* manual) : clock_(clock), manual_(manual) {}

TimerQueue::~TimerQueue() {
    {
        std::lock_guard lock(mutex_);
        assert(armed_.empty());
        // Set under the mutex, so the thread cannot miss it between testing the flag and going to
        // sleep.
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

size_t TimerQueue::Advance(std::chrono::milliseconds by) {
    if (manual_) manual_->Advance(by);
    return RunDue();
}

size_t TimerQueue::RunDue() {
    size_t ran = 0;
    std::unique_lock lock(mutex_);
    while (Timer* timer = TakeDue(lock)) {
        RunTaken(timer, lock);
        ++ran;
    }
    return ran;
}

size_t TimerQueue::ArmedCount() const {
    std::lock_guard lock(mutex_);
    return armed_.size();
}

Timer* TimerQueue::TakeDue(std::unique_lock<std::mutex>&) {
    if (armed_.empty() || armed_.begin()->first > clock_.Now()) return nullptr;
    Timer* timer = armed_.begin()->second;
    armed_.erase(armed_.begin());
    timer->armed_ = false;
    // A count, not a flag: the routine may arm its timer again, and a second thread calling RunDue
    // may start it before the first run ends.
    ++timer->running_;
    timer->runner_ = std::this_thread::get_id();
    return timer;
}

void TimerQueue::RunTaken(Timer* timer, std::unique_lock<std::mutex>& lock) {
    Timer::Routine routine = timer->routine_;
    void* context = timer->context_;
    // Released so that the routine can set or cancel timers, which take this mutex. The timer is
    // touched again afterwards, so it must outlive the call.
    lock.unlock();
    routine(context);
    lock.lock();
    if (--timer->running_ == 0) timer->runner_ = {};
    changed_.notify_all();
}

void TimerQueue::ThreadLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (Timer* timer = TakeDue(lock)) {
            RunTaken(timer, lock);
            continue;
        }
        if (armed_.empty()) {
            wakeAt_ = TimePoint::max();
            changed_.wait(lock);
        } else {
            // A copy: the timer may be cancelled, and its entry gone, while we wait.
            const TimePoint due = armed_.begin()->first;
            wakeAt_ = due;
            changed_.wait_until(lock, due);
        }
        wakeAt_ = TimePoint::min();
    }
}

Timer::~Timer() {
    if (!queue_) return;
    Cancel();
    WaitForRoutine();
}

void Timer::Initialize(TimerQueue& queue, Routine routine, void* context) {
    queue_ = &queue;
    routine_ = routine;
    context_ = context;
}

void Timer::Set(std::chrono::milliseconds delay) {
    assert(queue_);
    bool sooner;
    {
        std::lock_guard lock(queue_->mutex_);
        // Erased under the old due time, since that is part of the key; changing due_ first would
        // leave the old entry behind.
        if (armed_) queue_->armed_.erase({due_, this});
        due_ = queue_->clock_.Now() + delay;
        armed_ = true;
        queue_->armed_.insert({due_, this});
        // With the thread asleep until 500 ms, a timer due at 2000 ms leaves it asleep and one due
        // at 100 ms wakes it.
        sooner = due_ < queue_->wakeAt_;
    }
    if (sooner) queue_->changed_.notify_all();
}

bool Timer::Cancel() {
    if (!queue_) return false;
    std::lock_guard lock(queue_->mutex_);
    if (!armed_) return false;
    queue_->armed_.erase({due_, this});
    armed_ = false;
    return true;
}

void Timer::WaitForRoutine() {
    if (!queue_) return;
    std::unique_lock lock(queue_->mutex_);
    // Waiting here from the routine itself would never end, because running_ drops only after the
    // routine returns.
    if (running_ != 0 && runner_ == std::this_thread::get_id()) return;
    queue_->changed_.wait(lock, [this] { return running_ == 0; });
}

bool Timer::Armed() const {
    if (!queue_) return false;
    std::lock_guard lock(queue_->mutex_);
    return armed_;
}

}  // namespace qv::platform::ndis
