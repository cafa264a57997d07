#include "platform/pipe/pipe_signal.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

namespace qv::platform {

Result<PipeSignal> PipeSignal::Create() {
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll.Valid()) return ErrorFromErrno(errno);
    UniqueFd event(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!event.Valid()) return ErrorFromErrno(errno);
    PipeSignal signal(std::move(epoll), std::move(event));
    if (auto watched = signal.WatchFd(signal.event_.Get()); !watched) return watched.error();
    return signal;
}

Status PipeSignal::WatchFd(int fd) const {
    // Level-triggered: ready for as long as the end has something unread.
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &ev) != 0 && errno != EEXIST)
        return ErrorFromErrno(errno);
    return {};
}

void PipeSignal::UnwatchFd(int fd) const {
    // Removed explicitly: a copy of the descriptor in another process (a fork) would
    // otherwise keep it registered after the owner closed it.
    if (fd >= 0) ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
}

void PipeSignal::Set() const {
    uint64_t one = 1;
    while (::write(event_.Get(), &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

void PipeSignal::Reset() const {
    uint64_t value;
    while (::read(event_.Get(), &value, sizeof(value)) < 0 && errno == EINTR) {
    }
}

bool PipeSignal::IsReady() const {
    pollfd p{epoll_.Get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

}  // namespace qv::platform
