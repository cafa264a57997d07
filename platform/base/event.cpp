#include "platform/base/event.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

namespace qv::platform {

Result<Event> Event::Create(Mode mode, bool initiallySet) {
    int fd = ::eventfd(initiallySet ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return ErrorFromErrno(errno);
    return Event(UniqueFd(fd), mode);
}

void Event::Set() const {
    uint64_t one = 1;
    // A counter near its limit is still set, so a failed write changes nothing.
    while (::write(fd_.Get(), &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

void Event::Reset() const { TryConsume(); }

bool Event::TryConsume() const {
    uint64_t value;
    for (;;) {
        if (::read(fd_.Get(), &value, sizeof(value)) == sizeof(value)) return true;
        if (errno != EINTR) return false;
    }
}

bool Event::IsSet() const {
    pollfd p{fd_.Get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

WaitItem Event::AsWaitItem() const {
    return WaitItem{fd_.Get(), mode_ == Mode::kAutoReset ? WaitItem::Kind::kAutoEvent : WaitItem::Kind::kReadable};
}

}  // namespace qv::platform
