/*
 * Counts the requests for each resource and decides which are refused. One process-wide plan is
 * armed by tests and asked by the code that grants resources, under one mutex.
 */
#include "platform/ndis/fault_plan.h"

namespace qv::platform::ndis {

FaultPlan& FaultPlan::Global() {
    static FaultPlan plan;
    return plan;
}

void FaultPlan::FailNth(Resource resource, uint32_t n) {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[static_cast<size_t>(resource)];
    // The target is an absolute count: after 3 requests, n = 2 stores 5, so the fourth passes and
    // the fifth fails.
    slot.failAt = n == 0 ? 0 : slot.requests + n;
}

void FaultPlan::FailAll(Resource resource) {
    std::lock_guard lock(mutex_);
    slots_[static_cast<size_t>(resource)].failAll = true;
}

void FaultPlan::Reset() {
    std::lock_guard lock(mutex_);
    slots_.fill(Slot{});
}

uint32_t FaultPlan::Requests(Resource resource) const {
    std::lock_guard lock(mutex_);
    return slots_[static_cast<size_t>(resource)].requests;
}

bool FaultPlan::ShouldFail(Resource resource) {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[static_cast<size_t>(resource)];
    ++slot.requests;
    if (slot.failAll) return true;
    if (slot.failAt != 0 && slot.requests == slot.failAt) {
        // Disarmed here, so the failure happens once.
        slot.failAt = 0;
        return true;
    }
    return false;
}

}  // namespace qv::platform::ndis
