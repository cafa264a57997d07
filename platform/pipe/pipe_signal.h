#pragma once

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/base/wait.h"
#include "platform/pipe/pipe_socket.h"

namespace qv::platform {

// The event that pipe operations signal: ready while a pipe end it watches has
// something for its owner (a waiting client on a listener; data or the end of the
// stream on a connection), or while it is set by hand. It stays ready until the owner
// takes what is there, so a wait on it never misses a message; its wait item stays the
// same while the ends it watches come and go.
class PipeSignal {
public:
    static Result<PipeSignal> Create();

    Status Watch(const PipeConnection& connection) const { return WatchFd(connection.fd()); }
    Status Watch(const PipeListener& listener) const { return WatchFd(listener.fd()); }
    void Unwatch(const PipeConnection& connection) const { UnwatchFd(connection.fd()); }
    void Unwatch(const PipeListener& listener) const { UnwatchFd(listener.fd()); }

    // The hand-set part, for owners that want to wake the waiter themselves.
    void Set() const;
    void Reset() const;

    bool IsReady() const;
    WaitItem AsWaitItem() const { return WaitItem{epoll_.Get(), WaitItem::Kind::kReadable}; }

private:
    PipeSignal(UniqueFd epoll, UniqueFd event) : epoll_(std::move(epoll)), event_(std::move(event)) {}
    Status WatchFd(int fd) const;
    void UnwatchFd(int fd) const;

    UniqueFd epoll_;
    UniqueFd event_;
};

}  // namespace qv::platform
