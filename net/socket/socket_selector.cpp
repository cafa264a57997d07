/*
 * Waits with poll on a list of borrowed socket pointers and reports one ready entry for each call.
 * Wait rebuilds the poll set from the list every time, so Add and Remove take effect at the next
 * call. A socket has to be removed before it is destroyed, since Wait calls into every entry.
 */
#include "net/socket/socket_selector.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace Kvor::Net {

void CSocketSelector::Add(CSocketInterface* socket, int events) { entries_.push_back({socket, events}); }

void CSocketSelector::Remove(CSocketInterface* socket) {
    auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.socket == socket; });
    if (it != entries_.end()) entries_.erase(it);
}

CSocketInterface* CSocketSelector::Wait(long seconds, long microseconds, int* event) {
    std::vector<pollfd> fds;
    fds.reserve(entries_.size());
    // A socket may hold bytes that its handle will never signal again.
    std::vector<bool> buffered(entries_.size(), false);
    bool anyBuffered = false;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if ((e.events & EVENT_READ) && e.socket->hasPendingData()) buffered[i] = anyBuffered = true;
        short wanted = 0;
        if (e.events & EVENT_READ) wanted |= POLLIN;
        if (e.events & EVENT_WRITE) wanted |= POLLOUT;
        fds.push_back({e.socket->getSocket(), wanted, 0});
    }
    using Clock = std::chrono::steady_clock;
    auto timeout =
        std::chrono::seconds(std::max(seconds, 0L)) + std::chrono::microseconds(std::max(microseconds, 0L));
    // Buffered bytes turn the wait into a mere look at the handles, so an earlier entry in the
    // list can still be reported first.
    auto deadline = Clock::now() + (anyBuffered ? Clock::duration::zero() : timeout);
    int ready;
    while (true) {
        // Rounding up keeps the last fraction of a millisecond from becoming a run of zero-length
        // polls: 1.5 ms left waits 2 ms. The time left is worked out again after each
        // interruption, so signals do not lengthen the wait.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        ready =
            ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
        if (ready >= 0 || errno != EINTR) break;
    }
    if (ready <= 0 && !anyBuffered) return nullptr;
    // Only buffered entries can be reported after a failed poll.
    if (ready < 0)
        for (pollfd& p : fds) p.revents = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (buffered[i]) {
            if (event) *event = EVENT_READ;
            return entries_[i].socket;
        }
        short got = fds[i].revents;
        if (got == 0) continue;
        int found = 0;
        // Errors are tested first because poll may set them together with POLLIN or POLLOUT. A
        // hang-up is an exception only for an entry that does not read.
        if (got & (POLLERR | POLLNVAL))
            found = EVENT_EXCEPTION;
        else if (got & (POLLIN | POLLHUP))
            found = (entries_[i].events & EVENT_READ) ? EVENT_READ : EVENT_EXCEPTION;
        else if (got & POLLOUT)
            found = EVENT_WRITE;
        if (found == 0) continue;
        if (event) *event = found;
        return entries_[i].socket;
    }
    return nullptr;
}

}  // namespace Kvor::Net
