/*
 * Runs a body on a std::thread and sets an event once the body returns, so the end can be waited
 * on with a time-out or beside other wait items.
 */
#include "platform/base/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <system_error>

namespace qv::platform {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::gettid()); }

void RaiseCurrentThreadPriority() { ::setpriority(PRIO_PROCESS, CurrentThreadId(), -1); }

Thread::~Thread() {
    if (thread_.joinable()) thread_.join();
}

Status Thread::Start(std::function<void()> body) {
    if (thread_.joinable()) return Error{win32::kBusy};
    auto event = Event::Create(Event::Mode::kManualReset);
    if (!event) return event.error();
    // The event is shared with the running lambda, so it stays valid for Set wherever this object
    // is moved.
    finished_ = std::make_shared<Event>(std::move(event).value());
    try {
        thread_ = std::thread([finished = finished_, body = std::move(body)] {
            body();
            finished->Set();
        });
    } catch (const std::system_error&) {
        finished_.reset();
        return Error{win32::kNotEnoughMemory};
    }
    return {};
}

WaitItem Thread::FinishedItem() const { return finished_ ? finished_->AsWaitItem() : WaitItem{}; }

bool Thread::Join(std::optional<std::chrono::milliseconds> timeout) {
    if (!thread_.joinable()) return true;
    // std::thread::join takes no time-out, so the event is waited on first and the join covers
    // only the thread's last steps. A failed wait also gives false and leaves the thread joinable.
    if (WaitForOne(finished_->AsWaitItem(), timeout) != 0) return false;
    thread_.join();
    return true;
}

}  // namespace qv::platform
