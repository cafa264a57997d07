#pragma once

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/base/wait.h"

namespace qv::platform {

// SIGTERM and SIGINT as a readable descriptor (signalfd), so a stop request is waited
// for beside other objects instead of interrupting whatever runs. The signals are
// blocked in the calling thread, and so in every thread it starts afterwards: create
// this before the program starts its threads.
class StopSignals {
public:
    static Result<StopSignals> Create();

    WaitItem AsWaitItem() const { return WaitItem{fd_.Get(), WaitItem::Kind::kReadable}; }
    // Takes one pending signal; its number, or 0 when none was pending.
    int Take() const;

private:
    explicit StopSignals(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Broken pipes are reported by the writes that meet them, never by a signal.
void IgnoreBrokenPipeSignal();

}  // namespace qv::platform
