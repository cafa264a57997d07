#pragma once

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/base/wait.h"

namespace qv::platform {

// A manual- or auto-reset event on an eventfd, waitable with WaitForAny beside
// sockets and pipe ends.
class Event {
public:
    enum class Mode { kManualReset, kAutoReset };

    static Result<Event> Create(Mode mode, bool initiallySet = false);

    void Set() const;
    void Reset() const;
    bool IsSet() const;

    // Takes the signal of an auto-reset event if it is set (never blocks).
    bool TryConsume() const;

    Mode mode() const { return mode_; }
    int fd() const { return fd_.Get(); }
    WaitItem AsWaitItem() const;

private:
    Event(UniqueFd fd, Mode mode) : fd_(std::move(fd)), mode_(mode) {}

    UniqueFd fd_;
    Mode mode_;
};

// Sets an event that another part of the program owns and names only by its descriptor
// (an eventfd). False, and nothing written, when the descriptor is not an eventfd (any
// more): a descriptor closed and reused for something else is never written to.
bool SetEventByDescriptor(int fd);

}  // namespace qv::platform
