/*
 * Writes the text to standard error, going on after interrupted or partial writes and dropping the
 * rest on another failure.
 */
#include "platform/base/debug_output.h"

#include <unistd.h>

#include <cerrno>

namespace qv::platform {

void WriteDebugOutput(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace qv::platform
