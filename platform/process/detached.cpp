/*
 * Starts a program that is not this process's child, under a chosen user's account. StartDetached
 * prepares the groups, environment and pointers, then forks twice: the middle process reports the
 * program's id and exits, while the program sets up its descriptors, signals and user before
 * execve. Two pipes carry the outcome back: an id on the first, then an errno or a bare end of
 * stream on the second. The other functions find the account to run as.
 */
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/process/process.h"

extern char** environ;

namespace qv::platform {
namespace {

std::optional<uint32_t> UidFrom(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read at start-up
    if (!value || !*value) return std::nullopt;
    char* end = nullptr;
    // strtoul reports overflow only through errno, so an old value must be cleared first. The
    // later range check is needed because unsigned long can be wider than the id: 4294967296
    // parses without error but is refused, as is "12x".
    errno = 0;
    unsigned long uid = std::strtoul(value, &end, 10);
    if (errno != 0 || *end != '\0' || uid > UINT_MAX) return std::nullopt;
    return static_cast<uint32_t>(uid);
}

// Writes the whole value to the descriptor (the child reports its exec's error this way).
void WriteInt(int fd, int value) {
    while (::write(fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

std::optional<RunAs> UserOf(uint32_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // The strings of the found entry point into buffer, which ends with this call, so the result
    // must hold its own copies.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return RunAs{found->pw_uid, found->pw_gid, found->pw_name, found->pw_dir ? found->pw_dir : "/"};
}

}  // namespace

std::optional<RunAs> InvokingUser() {
    // A missing or malformed variable passes the choice on to the next source; a well-formed id
    // without an account does not, and gives nullopt.
    std::optional<uint32_t> uid = UidFrom("PKEXEC_UID");
    if (!uid) uid = UidFrom("SUDO_UID");
    if (!uid) uid = static_cast<uint32_t>(::getuid());
    return UserOf(*uid);
}

std::optional<RunAs> CurrentUser() { return UserOf(static_cast<uint32_t>(::geteuid())); }

Result<pid_t> StartDetached(const std::vector<std::string>& argv, const RunAs& user) {
    if (argv.empty() || argv[0].empty()) return Error{win32::kInvalidParameter};
    // Everything the child needs is made here: after fork it may only make system calls.
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    // When the array is too small, the call fails and sets count to the size needed: with 70
    // groups the first call asks for 70 and the second fills them. If that fails too, the program
    // gets no supplementary groups.
    if (::getgrouplist(user.userName.c_str(), user.gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(user.userName.c_str(), user.gid, groups.data(), &count) < 0) count = 0;
    }
    groups.resize(static_cast<size_t>(std::max(count, 0)));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("HOME=") || entry.starts_with("USER=") || entry.starts_with("LOGNAME="))
            continue;
        env.emplace_back(entry);
    }
    env.push_back("HOME=" + user.home);
    env.push_back("USER=" + user.userName);
    env.push_back("LOGNAME=" + user.userName);
    std::vector<char*> args, envp;
    // These pointers borrow from argv and env, so neither may change before execve.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const char* folder = user.home.empty() ? "/" : user.home.c_str();
    // With the same user and group already in effect the switch is skipped, since setgroups needs
    // privilege even when it would change nothing.
    bool change = ::geteuid() != user.uid || ::getegid() != user.gid;

    // The middle process reports the program's id on one pipe; the program reports on
    // the other, which its exec closes, the errno of a start that failed.
    int ids[2], errors[2];
    if (::pipe2(ids, O_CLOEXEC) != 0) return ErrorFromErrno(errno);
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(ids[0]);
        ::close(ids[1]);
        return ErrorFromErrno(err);
    }
    pid_t middle = ::fork();
    if (middle == 0) {
        ::close(ids[0]);
        ::close(errors[0]);
        ::setsid();
        // The session leader is the middle process, so the program cannot gain a controlling
        // terminal just by opening one.
        pid_t program = ::fork();
        if (program != 0) {
            // The middle process leaves at once, so that the program is nobody's child here.
            if (program > 0) WriteInt(ids[1], program);
            ::_exit(program > 0 ? 0 : 1);
        }
        ::close(ids[1]);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // If descriptors 0 to 2 were closed at the start, open may have returned one of them,
            // which must then stay open.
            if (null > 2) ::close(null);
        }
        sigset_t none;
        // A blocked signal mask and ignored signals survive exec, so both are reset here.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        // The user id goes last: once it has changed, the process may no longer have the right to
        // set its groups.
        if (change && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user.gid) != 0 ||
                       ::setuid(user.uid) != 0)) {
            WriteInt(errors[1], errno);
            ::_exit(127);
        }
        if (::chdir(folder) != 0 && ::chdir("/") != 0) {
            // the program starts wherever it is
        }
        ::execve(args[0], args.data(), envp.data());
        WriteInt(errors[1], errno);
        ::_exit(127);
    }
    // errno is saved before the closes can overwrite it. The write ends must be closed here too,
    // or the reads below would never see the end of the stream.
    int forkError = middle < 0 ? errno : 0;
    ::close(ids[1]);
    ::close(errors[1]);
    auto readInt = [](int fd) -> std::optional<int> {
        int value = 0;
        size_t got = 0;
        while (got < sizeof value) {
            ssize_t n = ::read(fd, reinterpret_cast<char*>(&value) + got, sizeof value - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got < sizeof value) return std::nullopt;
        return value;
    };
    std::optional<int> program = middle > 0 ? readInt(ids[0]) : std::nullopt;
    // No value here means success: exec closed the program's write end without an errno being
    // sent. If the second fork failed, the first pipe ends without an id and this read is skipped.
    std::optional<int> execError = program ? readInt(errors[0]) : std::nullopt;
    ::close(ids[0]);
    ::close(errors[0]);
    if (middle > 0) {
        int status = 0;
        while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (forkError) return ErrorFromErrno(forkError);
    if (!program || *program <= 0) return Error{win32::kGenFailure};
    if (execError) return ErrorFromErrno(*execError);
    return static_cast<pid_t>(*program);
}

}  // namespace qv::platform
