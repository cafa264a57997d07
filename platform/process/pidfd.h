#pragma once

// The pidfd calls, made directly: the C library's header of this release declares
// them without C linkage.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qv::platform::detail {

inline int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

inline int PidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace qv::platform::detail
