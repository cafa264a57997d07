/*
 * Walks the numeric folders of /proc to tell which programs run, and ends processes by id or by
 * name. The listings and searches take a process's name from its /proc/N/exe link, so a process
 * that ends between the listing and the read simply has no name. A process is ended through a
 * pidfd in a fixed order: open it, check the name, send SIGTERM, wait, send SIGKILL, wait again.
 * No state is kept between calls, so each result is a snapshot that may be out of date when the
 * caller uses it.
 */
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base/file.h"
#include "platform/base/unique_fd.h"
#include "platform/process/pidfd.h"
#include "platform/process/process.h"

namespace qv::platform {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
// How long a process may take to vanish after SIGKILL; one stuck in an uninterruptible kernel call
// can outlast it.
constexpr auto kKillWait = std::chrono::seconds(5);

std::optional<std::string> ExecutablePath(pid_t pid) {
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[4096];
    ssize_t n = ::readlink(link.c_str(), target, sizeof(target));
    // readlink adds no terminator and cuts a long target silently, so a completely filled buffer
    // counts as unreadable instead of giving a wrong path.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(target)) return std::nullopt;
    return std::string(target, static_cast<size_t>(n));
}

std::optional<std::string> ExecutableName(pid_t pid) {
    auto path = ExecutablePath(pid);
    if (!path) return std::nullopt;
    // A program replaced on disk while it runs still matches its name: "/usr/bin/tool (deleted)"
    // becomes "/usr/bin/tool", then "tool".
    if (path->size() > kDeletedSuffix.size() && path->ends_with(kDeletedSuffix))
        path->resize(path->size() - kDeletedSuffix.size());
    auto slash = path->rfind('/');
    return slash == std::string::npos ? *path : path->substr(slash + 1);
}

// The process ids of /proc in its order; the error when it cannot be listed.
Result<std::vector<pid_t>> ProcessIds() {
    DIR* proc = ::opendir("/proc");
    if (!proc) return ErrorFromErrno(errno);
    std::vector<pid_t> pids;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // "self" parses as 0 and "12x" stops before its end, so both are passed over; "123" is
        // taken.
        if (pid > 0 && *end == '\0') pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return pids;
}

// The kernel's command name: the first 15 bytes of the executable's name, readable for
// every process.
std::optional<std::string> CommandName(pid_t pid) {
    auto text = ReadWholeFile("/proc/" + std::to_string(pid) + "/comm", 64);
    if (!text) return std::nullopt;
    std::string name = std::move(*text);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// A pidfd polls readable once its process has ended, even before the parent reaps it. A signal
// caught here restarts the poll; a time-out gives false.
bool WaitEnded(int pidfd, std::chrono::milliseconds limit) {
    pollfd fd{pidfd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&fd, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
    std::vector<ProcessEntry> list;
    auto pids = ProcessIds();
    if (!pids) return list;
    for (pid_t pid : *pids) {
        auto name = ExecutableName(pid);
        if (name) list.push_back({pid, std::move(*name)});
    }
    return list;
}

Result<std::vector<ProcessImage>> ListProcessImages() {
    auto pids = ProcessIds();
    if (!pids) return pids.error();
    std::vector<ProcessImage> list;
    list.reserve(pids->size());
    // A process without a readable path keeps its place with an empty one, where ListProcesses
    // drops it.
    for (pid_t pid : *pids) list.push_back({pid, ExecutablePath(pid).value_or(std::string())});
    return list;
}

std::vector<pid_t> FindProcessesByName(std::string_view executableName) {
    std::vector<pid_t> pids;
    for (const ProcessEntry& entry : ListProcesses()) {
        if (entry.executableName == executableName) pids.push_back(entry.pid);
    }
    return pids;
}

std::vector<pid_t> FindProcessesOfAnyUserByName(std::string_view executableName) {
    constexpr size_t kCommandNameBytes = 15;
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long number = std::strtol(entry->d_name, &end, 10);
        if (number <= 0 || *end != '\0') continue;
        auto pid = static_cast<pid_t>(number);
        std::optional<std::string> name = ExecutableName(pid);
        // A 16-byte name could never equal a command name cut to 15, so the second read is made
        // for names of up to 15 bytes.
        if (!name && executableName.size() <= kCommandNameBytes) name = CommandName(pid);
        if (name && *name == executableName) pids.push_back(pid);
    }
    ::closedir(proc);
    return pids;
}

Status EndProcess(pid_t pid, std::chrono::milliseconds grace, std::string_view executableName) {
    UniqueFd pidfd(detail::PidfdOpen(pid));
    if (!pidfd.Valid()) return errno == ESRCH ? Error{win32::kFileNotFound} : ErrorFromErrno(errno);
    if (!executableName.empty()) {
        // The name is read after the pidfd is open: had the id passed to another program before
        // the opening, that program's name would show here and no signal would be sent.
        auto name = ExecutableName(pid);
        if (!name) return Error{win32::kFileNotFound};
        if (*name != executableName) return Error{win32::kFileNotFound};
    }
    if (detail::PidfdSendSignal(pidfd.Get(), SIGTERM) != 0)
        return errno == ESRCH ? Error{win32::kFileNotFound} : ErrorFromErrno(errno);
    if (WaitEnded(pidfd.Get(), grace)) return {};
    // ESRCH means the process ended just after the grace time; the wait below then returns at
    // once, so this counts as success.
    if (detail::PidfdSendSignal(pidfd.Get(), SIGKILL) != 0 && errno != ESRCH) return ErrorFromErrno(errno);
    if (!WaitEnded(pidfd.Get(), kKillWait)) return Error{win32::kWaitTimeout};
    return {};
}

size_t EndProcessesByName(std::string_view executableName, std::chrono::milliseconds grace) {
    size_t ended = 0;
    // The processes are ended one after another, so the grace time applies to each in turn, not to
    // the whole call.
    for (pid_t pid : FindProcessesByName(executableName)) {
        if (pid == ::getpid()) continue;
        if (EndProcess(pid, grace, executableName)) ++ended;
    }
    return ended;
}

}  // namespace qv::platform
