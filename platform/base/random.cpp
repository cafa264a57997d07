/*
 * Calls getrandom until the buffer is full, since one call may give fewer bytes than asked or be
 * interrupted by a signal.
 */
#include "platform/base/random.h"

#include <sys/random.h>

#include <cerrno>

namespace qv::platform {

bool FillRandom(std::span<unsigned char> buffer) {
    size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = ::getrandom(buffer.data() + done, buffer.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace qv::platform
