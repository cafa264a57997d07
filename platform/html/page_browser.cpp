#include "platform/html/page_browser.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/unique_fd.h"

extern char** environ;

namespace qv::platform {

namespace {

std::optional<std::string> FindProgram(const std::string& name, const std::string& searchPath) {
    size_t start = 0;
    while (start <= searchPath.size()) {
        size_t end = searchPath.find(':', start);
        if (end == std::string::npos) end = searchPath.size();
        std::string folder = searchPath.substr(start, end - start);
        if (!folder.empty() && folder.front() == '/') {
            std::string path = folder + "/" + name;
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) {
                return path;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The environment a browser of that user gets: ours, with the user's own names,
// home and runtime folder.
std::vector<std::string> UserEnvironment(const passwd& user) {
    const std::string home = user.pw_dir ? user.pw_dir : "/";
    const std::string name = user.pw_name ? user.pw_name : "";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        for (std::string_view replaced : {"HOME=", "USER=", "LOGNAME=", "XDG_RUNTIME_DIR=", "SUDO_", "PKEXEC_"}) {
            if (entry.substr(0, replaced.size()) == replaced) {
                entry = {};
                break;
            }
        }
        if (!entry.empty()) env.emplace_back(entry);
    }
    env.push_back("HOME=" + home);
    env.push_back("USER=" + name);
    env.push_back("LOGNAME=" + name);
    std::string runtime = "/run/user/" + std::to_string(user.pw_uid);
    if (::access(runtime.c_str(), F_OK) == 0) env.push_back("XDG_RUNTIME_DIR=" + runtime);
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Tells the starting program why the browser could not start.
[[noreturn]] void FailChild(int errorFd) {
    int err = errno;
    (void)!::write(errorFd, &err, sizeof err);
    ::_exit(127);
}

// After fork: async-signal-safe calls only. Writes errno to the pipe when it fails.
[[noreturn]] void RunBrowser(int errorFd, char* const* argv, char* const* envp, const std::optional<uid_t>& uid,
                             gid_t gid, const std::vector<gid_t>& groups, const char* folder) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != errorFd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    if (uid) {
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(*uid) != 0) FailChild(errorFd);
    }
    if (::chdir(folder) != 0) (void)!::chdir("/");
    ::execve(argv[0], argv, envp);
    FailChild(errorFd);
}

}  // namespace

Result<std::vector<std::string>> BrowserCommand(const std::string& url, const PageWindow& window,
                                                const std::string& searchPath) {
    for (const char* name : {"chromium", "chromium-browser"}) {
        auto chromium = FindProgram(name, searchPath);
        if (!chromium) continue;
        std::vector<std::string> argv{*chromium, "--app=" + url};
        if (window.width > 0 && window.height > 0) {
            argv.push_back("--window-size=" + std::to_string(window.width) + "," + std::to_string(window.height));
        }
        return argv;
    }
    if (auto open = FindProgram("xdg-open", searchPath)) return std::vector<std::string>{*open, url};
    return Error{win32::kFileNotFound};
}

Status OpenInBrowser(const std::string& url, const PageWindow& window, const BrowserLaunch& launch) {
    std::string searchPath = launch.searchPath;
    if (searchPath.empty()) {
        const char* path = std::getenv("PATH");
        searchPath = path ? path : "/usr/local/bin:/usr/bin:/bin";
    }
    auto command = BrowserCommand(url, window, searchPath);
    if (!command) return command.error();

    std::vector<std::string> env;
    std::vector<gid_t> groups;
    gid_t gid = 0;
    std::string folder = "/";
    if (launch.runAs) {
        passwd user{}, *found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(*launch.runAs, &user, buffer.data(), buffer.size(), &found) != 0 || !found) {
            return Error{win32::kNotFound};
        }
        gid = user.pw_gid;
        int count = 64;
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(user.pw_name, gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<size_t>(count));
            ::getgrouplist(user.pw_name, gid, groups.data(), &count);
        }
        groups.resize(static_cast<size_t>(count));
        env = UserEnvironment(user);
        folder = user.pw_dir ? user.pw_dir : "/";
    } else {
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
    }
    auto argv = Pointers(*command);
    auto envp = Pointers(env);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return ErrorFromErrno(errno);
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    pid_t middle = ::fork();
    if (middle < 0) return ErrorFromErrno(errno);
    if (middle == 0) {
        // The browser is the grandchild, in a session of its own: nobody here waits for it.
        ::setsid();
        pid_t browser = ::fork();
        if (browser == 0) RunBrowser(writeEnd.Get(), argv.data(), envp.data(), launch.runAs, gid, groups, folder.c_str());
        ::_exit(browser < 0 ? 1 : 0);
    }
    writeEnd.Reset();
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    while ((n = ::read(readEnd.Get(), &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof err)) return ErrorFromErrno(err);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error{win32::kGenFailure};
    return Status();
}

}  // namespace qv::platform
