/*
 * Builds events on the counter of a non-blocking eventfd: any count above zero means set, and one
 * read brings it back to zero. Several Set calls before a read therefore merge into one signal.
 * The mode does not change these calls; it only selects the kind of wait item.
 */
#include "platform/base/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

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

// Polls with no timeout and leaves the counter alone, so asking does not use up the signal.
bool Event::IsSet() const {
    pollfd p{fd_.Get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

WaitItem Event::AsWaitItem() const {
    return WaitItem{fd_.Get(),
                    mode_ == Mode::kAutoReset ? WaitItem::Kind::kAutoEvent : WaitItem::Kind::kReadable};
}

bool SetEventByDescriptor(int fd) {
    if (fd < 0) return false;
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[64];
    ssize_t n = ::readlink(link.c_str(), target, sizeof(target));
    // readlink adds no terminator, so the comparison uses the returned length.
    if (n <= 0 || std::string_view(target, static_cast<size_t>(n)) != "anon_inode:[eventfd]") return false;
    uint64_t one = 1;
    while (::write(fd, &one, sizeof(one)) < 0) {
        if (errno != EINTR) return errno == EAGAIN;  // a full counter is set already
    }
    return true;
}

}  // namespace qv::platform
