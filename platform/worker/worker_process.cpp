/*
 * Runs a helper program at the far end of a socket pair and lets its owner exchange bytes with it
 * under deadlines. Start sets up the child's descriptors, signals and environment and keeps one
 * end of the pair; Write and Read use that end without blocking in the call itself and wait in
 * poll instead. Kill closes the channel and reaps the child, and the destructor relies on it.
 * ConfineWorker is the other side: it limits the process that calls it, and its steps depend on
 * their order.
 */
#include "platform/worker/worker_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/base/error.h"

namespace qv::platform {
namespace {

constexpr const char* kUnprivilegedUser = "nobody";
// Serves as both user and group number when the user database has no entry for the name.
constexpr uid_t kNobodyId = 65534;

// Rounds up, so 0.4 ms left becomes 1 and poll doesn't report a time-out early. A deadline already
// past gives 0, which makes poll check once without waiting; a negative value would make it wait
// forever.
int MillisecondsLeft(WorkerProcess::TimePoint deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits for the event until the deadline: 1 ready, 0 time-out, -1 failure.
int WaitFor(int fd, short events, WorkerProcess::TimePoint deadline) {
    while (true) {
        pollfd p{fd, events, 0};
        int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (ready > 0) return 1;
        if (ready == 0) return 0;
        // A signal cut the wait short; the next round computes the remaining time afresh, so
        // interruptions don't extend the deadline.
        if (errno != EINTR) return -1;
    }
}

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

}  // namespace

Result<std::unique_ptr<WorkerProcess>> WorkerProcess::Start(const std::string& program,
                                                            const std::vector<std::string>& args,
                                                            const std::vector<std::string>& keepEnvironment) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return ErrorFromErrno(errno);
    UniqueFd mine(ends[0]);
    UniqueFd theirs(ends[1]);
    // The worker's end becomes its descriptors 0 and 1; it must not be one of them already.
    if (theirs.Get() < 3) {
        // F_DUPFD_CLOEXEC picks a free number of 3 or more. The duplicate is made before Reset
        // lets go of the old descriptor.
        theirs.Reset(::fcntl(theirs.Get(), F_DUPFD_CLOEXEC, 3));
        if (!theirs.Valid()) return ErrorFromErrno(errno);
    }

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(&actions.actions, theirs.Get(), 0);
    posix_spawn_file_actions_adddup2(&actions.actions, theirs.Get(), 1);
    posix_spawn_file_actions_addopen(&actions.actions, 2, "/dev/null", O_WRONLY, 0);
    // The actions run in the order added. Closing from 3 upwards must come last, because it also
    // closes the source of the two dup2 calls.
    posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);

    // A clean signal state: nothing blocked, and the signals the owner ignores back to default.
    SpawnAttributes attributes;
    // A blocked mask and ignored signals are inherited through exec, so without this the worker
    // would start with the owner's.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attributes.attributes, &none);
    posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);
    posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // All entries are built before envp takes pointers into them, since a growing vector would
    // move the strings. A variable that isn't set is left out; one set to nothing is passed as
    // "NAME=".
    std::vector<std::string> environment;
    for (const std::string& name : keepEnvironment) {
        const char* value = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): read only
        if (value) environment.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions.actions, &attributes.attributes, argv.data(),
                           envp.data());
    // posix_spawn returns the error number itself and doesn't report through errno.
    if (rc != 0) return ErrorFromErrno(rc);
    // The owner's copy of the worker's end closes on return; were it kept open, Read would not see
    // the end of the stream when the worker exits.
    return std::unique_ptr<WorkerProcess>(new WorkerProcess(pid, std::move(mine)));
}

WorkerProcess::~WorkerProcess() { Kill(); }

void WorkerProcess::Kill() {
    channel_.Reset();
    if (pid_ <= 0) return;
    // Not reaped yet, so the number still names our child.
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Makes a second call, such as the destructor's after an explicit Kill, stop before it signals
    // a number that may belong to another process by then.
    pid_ = -1;
}

Status WorkerProcess::Write(std::string_view bytes, TimePoint deadline) {
    if (!channel_.Valid()) return Error{win32::kBrokenPipe};
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error where SIGPIPE could end the owner. The
        // deadline matters only once the socket's buffer is full, as sending is tried before
        // waiting.
        ssize_t n = ::send(channel_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Error{win32::kBrokenPipe};
        int ready = WaitFor(channel_.Get(), POLLOUT, deadline);
        if (ready == 0) return Error{win32::kTimeout};
        if (ready < 0) return Error{win32::kBrokenPipe};
    }
    return {};
}

Result<std::string> WorkerProcess::Read(size_t max, TimePoint deadline) {
    if (!channel_.Valid()) return Error{win32::kBrokenPipe};
    int ready = WaitFor(channel_.Get(), POLLIN, deadline);
    if (ready == 0) return Error{win32::kTimeout};
    if (ready < 0) return Error{win32::kBrokenPipe};
    // At least one byte is asked for: a receive of length 0 returns 0, which would look like the
    // worker's end.
    std::string bytes(std::max<size_t>(max, 1), '\0');
    while (true) {
        ssize_t n = ::recv(channel_.Get(), bytes.data(), bytes.size(), MSG_DONTWAIT);
        if (n >= 0) {
            bytes.resize(static_cast<size_t>(n));
            return bytes;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Error{win32::kTimeout};
        // A reset is the worker's end as well.
        return std::string();
    }
}

Status ConfineWorker(const WorkerConfinement& confinement) {
    rlimit noCore{0, 0};
    if (::setrlimit(RLIMIT_CORE, &noCore) != 0) return ErrorFromErrno(errno);
    if (confinement.dataBytes > 0) {
        // The hard limit is set along with the soft one, so the process can't raise it again once
        // it is unprivileged.
        rlimit data{confinement.dataBytes, confinement.dataBytes};
        if (::setrlimit(RLIMIT_DATA, &data) != 0) return ErrorFromErrno(errno);
    }
    if (::geteuid() == 0) {
        uid_t uid = kNobodyId;
        gid_t gid = kNobodyId;
        // A worker confines itself first thing, before it has any thread of its own.
        if (const passwd* user = ::getpwnam(kUnprivilegedUser)) {  // NOLINT(concurrency-mt-unsafe)
            uid = user->pw_uid;
            gid = user->pw_gid;
        }
        // Groups go first and the user last, because giving up root also gives up the right to
        // change groups. All three ids are set, the saved one included, so that none is left to
        // switch back to.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
            return ErrorFromErrno(errno);
        // The change must not be undoable.
        if (::setuid(0) == 0) return Error{win32::kAccessDenied};
    }
    // From here on, executing a set-user-ID program gains nothing; children inherit the setting.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return ErrorFromErrno(errno);
    return {};
}

}  // namespace qv::platform
