/*
 * Counts references under one mutex, which WaitForRundown also holds to close the gate, so no
 * Acquire can be granted once the wait has ended.
 */
#include "platform/ndis/sync.h"

namespace qv::platform::ndis {

bool Rundown::Acquire() {
    std::lock_guard lock(mutex_);
    if (runningDown_) return false;
    ++references_;
    return true;
}

void Rundown::Release() {
    std::lock_guard lock(mutex_);
    if (--references_ == 0) released_.notify_all();
}

void Rundown::WaitForRundown() {
    std::unique_lock lock(mutex_);
    runningDown_ = true;
    released_.wait(lock, [this] { return references_ == 0; });
}

}  // namespace qv::platform::ndis
