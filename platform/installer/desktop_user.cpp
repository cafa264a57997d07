/*
 * Works out which user the program acts for and runs work as that user in a forked child, so that
 * the calling process keeps its own identity.
 */
#include "platform/installer/desktop_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process/process.h"

namespace qv::platform {

// For a process that is not root, name and home stay empty.
Result<DesktopUser> CurrentDesktopUser() {
    // Only a root process acts for the user that sudo or pkexec named.
    if (::geteuid() != 0) return DesktopUser{::getuid(), ::getgid(), {}, {}, false};
    auto user = InvokingUser();
    if (!user) return Error{win32::kNotFound};
    return DesktopUser{user->uid, user->gid, user->userName, user->home, user->uid != 0};
}

Result<int> RunAsUser(const DesktopUser& user, const std::function<int()>& work) {
    if (::geteuid() == user.uid && ::getuid() == user.uid) return work();
    pid_t pid = ::fork();
    if (pid < 0) return ErrorFromErrno(errno);
    if (pid == 0) {
        // The groups go first: once the user id is given up, the process may no longer change
        // them.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
            ::setresuid(user.uid, user.uid, user.uid) != 0)
            ::_exit(255);
        ::_exit(work() & 0x7F);
    }
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || !WIFEXITED(status)) return Error{win32::kGenFailure};
    // The child cuts the work's result to 7 bits (300 comes back as 44), which leaves 255 free to
    // mark a failed change of identity.
    if (WEXITSTATUS(status) == 255) return Error{win32::kAccessDenied};
    return WEXITSTATUS(status);
}

}  // namespace qv::platform
