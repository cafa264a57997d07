#include "platform/installer/desktop_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace qv::platform {
namespace {

// The user id that pkexec or sudo left in the environment; only a root process is
// entitled to act for it.
std::optional<uid_t> ElevatingUser() {
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string_view text(value);
        unsigned long uid = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
        if (ec == std::errc() && end == text.data() + text.size() && uid < static_cast<uid_t>(-1))
            return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

}  // namespace

Result<DesktopUser> InvokingUser() {
    uid_t uid = ::getuid();
    bool elevated = false;
    if (::geteuid() == 0) {
        if (auto other = ElevatingUser(); other && *other != 0) {
            uid = *other;
            elevated = true;
        }
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int error;
    while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (error != 0 || !found) return Error{win32::kNotFound};
    return DesktopUser{uid, entry.pw_gid, entry.pw_name ? entry.pw_name : "",
                       entry.pw_dir ? entry.pw_dir : "", elevated};
}

Result<int> RunAsUser(const DesktopUser& user, const std::function<int()>& work) {
    if (::geteuid() == user.uid && ::getuid() == user.uid) return work();
    pid_t pid = ::fork();
    if (pid < 0) return ErrorFromErrno(errno);
    if (pid == 0) {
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
    if (WEXITSTATUS(status) == 255) return Error{win32::kAccessDenied};
    return WEXITSTATUS(status);
}

}  // namespace qv::platform
