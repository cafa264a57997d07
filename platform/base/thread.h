#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/base/event.h"

namespace qv::platform {

// The kernel's number of the calling thread (what logs and thread ids show).
uint32_t CurrentThreadId();

// Runs the calling thread a step above normal priority where the system lets the program;
// without the right it keeps its priority.
void RaiseCurrentThreadPriority();

// A std::thread whose end can be waited on beside other objects: it sets its
// "finished" event as its last act. The owner joins it; nothing is ever detached or
// killed, so a thread that does not end keeps its owner alive.
class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(Thread&&) = default;
    Thread& operator=(Thread&&) = default;

    // Fails when a thread is already running or cannot be made.
    Status Start(std::function<void()> body);

    bool Started() const { return thread_.joinable(); }
    bool Finished() const { return finished_ && finished_->IsSet(); }
    // The finished event as a wait item (never ready while no thread was started).
    WaitItem FinishedItem() const;

    // Waits for the end and joins; false when the time-out passed first.
    bool Join(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    std::thread::id Id() const { return thread_.get_id(); }

private:
    std::shared_ptr<Event> finished_;
    std::thread thread_;
};

}  // namespace qv::platform
