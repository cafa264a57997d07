/*
 * Serialises output to one descriptor, so that messages and the bar drawn by different threads do
 * not mix. The public writers take lock_ and then call Write, which must not lock again because
 * the mutex is not recursive. barOpen_ tells the next writer that the cursor still stands on an
 * unfinished bar line.
 */
#include "updater/ui/terminal.h"

#include <unistd.h>

#include <cerrno>

namespace Kvor::ZR::UpDate {

CTerminal::CTerminal(int fd) : fd_(fd), tty_(::isatty(fd) == 1) {}

CTerminal& CTerminal::Standard() {
    static CTerminal terminal(2);
    return terminal;
}

void CTerminal::Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Any other error, or a write of nothing, drops the rest without telling the caller.
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void CTerminal::WriteLine(const std::string& text) {
    std::lock_guard guard(lock_);
    std::string bytes = barOpen_ ? "\n" : "";
    barOpen_ = false;
    Write(bytes + text + "\n");
}

void CTerminal::DrawBar(const std::string& text) {
    std::lock_guard guard(lock_);
    if (!tty_) {
        Write(text + "\n");
        return;
    }
    // Back to the line's start, the new bar, the rest of the old one cleared.
    Write("\r" + text + "\x1b[K");
    barOpen_ = true;
}

void CTerminal::EndBar() {
    std::lock_guard guard(lock_);
    if (barOpen_) Write("\n");
    barOpen_ = false;
}

}  // namespace Kvor::ZR::UpDate
