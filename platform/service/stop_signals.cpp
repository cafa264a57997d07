#include "platform/service/stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>

namespace qv::platform {

Result<StopSignals> StopSignals::Create() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (int err = pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0) return ErrorFromErrno(err);
    // An ignored signal is dropped before it could be read (a shell starts background
    // programs with SIGINT ignored); blocked, the default action never runs.
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) return ErrorFromErrno(errno);
    return StopSignals(UniqueFd(fd));
}

int StopSignals::Take() const {
    signalfd_siginfo info;
    for (;;) {
        ssize_t n = ::read(fd_.Get(), &info, sizeof(info));
        if (n == sizeof(info)) return static_cast<int>(info.ssi_signo);
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

void IgnoreBrokenPipeSignal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace qv::platform
