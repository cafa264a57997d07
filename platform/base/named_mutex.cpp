/*
 * Turns a mutex name into a lock file path and takes an exclusive flock on that file. The
 * constructor only works out the path; Acquire makes the folder, opens the file, then blocks in
 * flock or polls it until a deadline. The descriptor moves into the returned Lock, which holds the
 * mutex through it.
 */
#include "platform/base/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "platform/base/paths.h"

namespace qv::platform {

namespace {

// Keeps the name one path component: "a/b" and "a\b" both become "a_b" and so share a lock, and
// ".." becomes "_..".
std::string LockFileName(const std::string& name) {
    std::string safe;
    for (char c : name) safe.push_back(c == '/' || c == '\\' ? '_' : c);
    if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
    return safe;
}

Result<UniqueFd> OpenLockFile(const std::string& path) {
    // Read-only suffices for flock, so users may share a lock file that root made.
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    // O_CREAT can be refused even for a file that exists, so a plain open gets a second try.
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return ErrorFromErrno(errno);
    return UniqueFd(fd);
}

}  // namespace

NamedMutex::NamedMutex(std::string name)
    : path_(JoinPath(JoinPath(RuntimeDir(), "lock"), LockFileName(name))) {}

Result<NamedMutex::Lock> NamedMutex::Acquire(std::optional<std::chrono::milliseconds> timeout) const {
    auto folder = path_.substr(0, path_.rfind('/'));
    if (auto made = CreateDirectories(folder); !made) return made.error();
    auto fd = OpenLockFile(path_);
    if (!fd) return fd.error();
    if (!timeout) {
        while (::flock(fd->Get(), LOCK_EX) != 0) {
            if (errno != EINTR) return ErrorFromErrno(errno);
        }
        return Lock(std::move(fd).value());
    }
    auto deadline = std::chrono::steady_clock::now() + *timeout;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        // Trying before the deadline check gives a zero time-out one real attempt.
        if (::flock(fd->Get(), LOCK_EX | LOCK_NB) == 0) return Lock(std::move(fd).value());
        if (errno != EWOULDBLOCK && errno != EINTR) return ErrorFromErrno(errno);
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return Error{win32::kWaitTimeout};
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        // The pauses run 200, 400 and so on to 6400, then stay at 10000 microseconds.
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

}  // namespace qv::platform
