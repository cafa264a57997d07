/*
 * Waits on several descriptors with one poll call and picks the first ready item in list order.
 * The time-out becomes a fixed deadline, so a repeated round waits only for what is left. An
 * auto-reset item counts only if its value could be read; when another waiter took it, the scan
 * goes on to later items and then, if time remains, polls again.
 */
#include "platform/base/wait.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;

bool Ready(const pollfd& p, WaitItem::Kind kind) {
    short wanted = kind == WaitItem::Kind::kWritable ? POLLOUT : POLLIN;
    // A closed or failed descriptor counts as ready, so its owner sees the failure.
    return (p.revents & (wanted | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool Consume(const WaitItem& item) {
    if (item.kind != WaitItem::Kind::kAutoEvent) return true;
    uint64_t value;
    for (;;) {
        if (::read(item.fd, &value, sizeof(value)) == sizeof(value)) return true;
        if (errno != EINTR) return false;  // another waiter took it first
    }
}

int PollTimeout(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    // Rounds up: 0.3 ms left gives 1, since 0 would make WaitForAny take this round as its last. A
    // span too long for poll's int is cut, and the loop polls again for the rest.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT32_MAX));
}

}  // namespace

int WaitForAny(std::span<const WaitItem> items, std::optional<std::chrono::milliseconds> timeout) {
    // Most waits are on a few items: those take no allocation (waits lie on every frame's path).
    constexpr size_t kInline = 8;
    pollfd inlineFds[kInline];
    std::vector<pollfd> manyFds(items.size() > kInline ? items.size() : 0);
    const std::span<pollfd> fds =
        items.size() > kInline ? std::span<pollfd>(manyFds) : std::span<pollfd>(inlineFds, items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        // poll skips a negative descriptor and reports no events for it, so a default WaitItem is
        // never ready.
        fds[i].fd = items[i].fd;
        fds[i].events = items[i].kind == WaitItem::Kind::kWritable ? POLLOUT : POLLIN;
    }
    std::optional<Clock::time_point> deadline;
    if (timeout) deadline = Clock::now() + *timeout;
    for (;;) {
        int ms = PollTimeout(deadline);
        int n = ::poll(fds.data(), fds.size(), ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return kWaitFailed;
        }
        for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
            if (Ready(fds[i], items[i].kind) && Consume(items[i])) return static_cast<int>(i);
        }
        if (ms == 0) return kWaitTimedOut;
    }
}

}  // namespace qv::platform
