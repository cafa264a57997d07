/*
 * Runs child processes: starts them with chosen descriptors, feeds their input, collects their
 * output and gets their exit status. Start builds the spawn actions and hands the parent's pipe
 * ends to a Process. Wait drives the rest: Pump moves data until the child ends or the wait gives
 * up, then Reap takes the status and closes the descriptors. A stored exit_ is final, and the
 * methods that signal or wait check it first, because the process id may be reused after reaping.
 * WaitOrKill and Terminate fall back on KillGroup, as does destroying a Process whose child is
 * unreaped.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process/pidfd.h"

extern char** environ;

namespace qv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// After a kill, how long the kernel may take to end the child.
constexpr std::chrono::milliseconds kKillWait{5000};
// The polling step when there is no pidfd: the child's end is then noticed up to about 10 ms late.
constexpr std::chrono::milliseconds kSlice{10};

// Pairs init with destroy, so that the early error returns in Start release the action list too.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    explicit SpawnAttributes(bool ownGroup) {
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        // Dispositions a service sets (SIGPIPE ignored) must not reach the child.
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig = 1; sig < NSIG; ++sig) {
            // These two signals cannot be caught or ignored, so they have no disposition to reset.
            if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
        }
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (ownGroup) {
            // Group 0 makes the child the leader of a new group whose id is its own pid; KillGroup
            // relies on this when it signals -pid_.
            posix_spawnattr_setpgroup(&attributes_, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        // The mask, default set and group stored above take effect only through their flags.
        posix_spawnattr_setflags(&attributes_, flags);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// Keeps the other status flags. Pump reads until EAGAIN, so a blocking output pipe would hang it
// once the pipe was empty.
void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// This process's environment with the settings put in place of those of the same names.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& settings) {
    std::vector<std::string> entries;
    auto setsName = [&](std::string_view entry) {
        // The '=' is part of the compared name, so a setting "PATH=/x" replaces "PATH=/bin" but
        // leaves "PATHEXT=y" alone.
        std::string_view name = entry.substr(0, entry.find('=') + 1);
        for (const std::string& setting : settings)
            if (setting.starts_with(name)) return true;
        return false;
    };
    for (char** entry = environ; *entry; ++entry)
        if (!setsName(*entry)) entries.emplace_back(*entry);
    entries.insert(entries.end(), settings.begin(), settings.end());
    return entries;
}

// Gives nullopt for no deadline and zero for one that has passed. The cast cuts fractions off:
// with 0.6 ms left the result is 0, and poll returns at once.
std::optional<std::chrono::milliseconds> Left(std::optional<Clock::time_point> deadline) {
    if (!deadline) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace

Result<Process> Process::Start(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty() || argv[0].empty()) return Error{win32::kInvalidParameter};
    if (options.output == ChildOutput::kDescriptor && options.outputFd < 0)
        return Error{win32::kInvalidHandle};
    SpawnActions actions;
    // The child's ends, outWrite and inChild, stay local so that they close when Start returns. If
    // this process kept outWrite, reading the output would never reach its end.
    UniqueFd outRead, outWrite, inOurs, inChild;
    if (options.output == ChildOutput::kCapture || options.output == ChildOutput::kCaptureMerged) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return ErrorFromErrno(errno);
        outRead.Reset(fds[0]);
        outWrite.Reset(fds[1]);
    }
    if (options.input) {
        // A socket rather than a pipe, so that a child that stops reading costs no SIGPIPE.
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return ErrorFromErrno(errno);
        inOurs.Reset(fds[0]);
        inChild.Reset(fds[1]);
        ::shutdown(inChild.Get(), SHUT_WR);
        ::shutdown(inOurs.Get(), SHUT_RD);
        // The copy made by dup2 does not carry close-on-exec, so it survives the exec while the
        // original closes.
        posix_spawn_file_actions_adddup2(actions.get(), inChild.Get(), 0);
    } else if (!options.inheritInput) {
        posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    }
    // Actions run in the child in the order they are added. Descriptor 1 must therefore be set
    // before it is copied to 2, and all copies must be made before everything from 3 up is closed.
    switch (options.output) {
        case ChildOutput::kDiscard:
            posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
            break;
        case ChildOutput::kCapture:
            posix_spawn_file_actions_adddup2(actions.get(), outWrite.Get(), 1);
            posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
            break;
        case ChildOutput::kCaptureMerged:
            posix_spawn_file_actions_adddup2(actions.get(), outWrite.Get(), 1);
            posix_spawn_file_actions_adddup2(actions.get(), outWrite.Get(), 2);
            break;
        case ChildOutput::kInherit:
            break;
        case ChildOutput::kDescriptor:
            posix_spawn_file_actions_adddup2(actions.get(), options.outputFd, 1);
            posix_spawn_file_actions_adddup2(actions.get(), options.outputFd, 2);
            break;
    }
    // Descriptors another thread opened without close-on-exec stay ours.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    // The folder changes before the exec, so a relative argv[0] is looked up from the new folder.
    if (!options.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(actions.get(), options.workingFolder.c_str());

    SpawnAttributes attributes(options.ownProcessGroup);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environment;
    std::vector<char*> envp;
    if (!options.environment.empty()) {
        environment = ChildEnvironment(options.environment);
        // These pointers refer to the strings in environment, which must stay unchanged until
        // posix_spawn returns.
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
    char** childEnvironment = envp.empty() ? environ : envp.data();
    pid_t pid = -1;
    int spawned =
        ::posix_spawn(&pid, argv[0].c_str(), actions.get(), attributes.get(), args.data(), childEnvironment);
    // posix_spawn returns the error number itself and need not set errno.
    if (spawned != 0) return ErrorFromErrno(spawned);

    Process process;
    process.pid_ = pid;
    process.ownGroup_ = options.ownProcessGroup;
    // Our unreaped child: its id cannot be reused before we wait for it.
    process.pidfd_.Reset(detail::PidfdOpen(pid));
    process.out_ = std::move(outRead);
    process.in_ = std::move(inOurs);
    if (options.input) process.input_ = *options.input;
    process.outputLimit_ = options.outputLimit;
    if (process.out_.Valid()) SetNonBlocking(process.out_.Get());
    if (process.in_.Valid()) {
        SetNonBlocking(process.in_.Get());
        // With empty input there is nothing for Pump to send, so closing now gives the child its
        // end of file at once.
        if (process.input_.empty()) process.in_.Reset();
    }
    return process;
}

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
    if (this == &other) return *this;
    // A child this object still holds is killed and reaped before the new one takes its place.
    Release();
    // Setting the source's id to -1 keeps its destructor from killing the child that has just
    // moved here.
    pid_ = std::exchange(other.pid_, -1);
    ownGroup_ = other.ownGroup_;
    pidfd_ = std::move(other.pidfd_);
    out_ = std::move(other.out_);
    in_ = std::move(other.in_);
    input_ = std::move(other.input_);
    inputSent_ = other.inputSent_;
    output_ = std::move(other.output_);
    outputLimit_ = other.outputLimit_;
    exit_ = std::move(other.exit_);
    return *this;
}

Process::~Process() { Release(); }

void Process::Release() {
    // KillGroup needs pid_, so the id is cleared only afterwards. Destroying a Process with a
    // running child therefore waits for that child to end.
    if (pid_ > 0 && !exit_) KillGroup();
    pid_ = -1;
}

// Sends input and collects output in one poll loop, so that neither side stalls on a full buffer
// while the other waits. It does not reap; inputSent_ and output_ keep the progress, so a later
// call goes on where this one stopped.
void Process::Pump(std::optional<std::chrono::milliseconds> timeout) {
    std::optional<Clock::time_point> deadline;
    if (timeout) deadline = Clock::now() + *timeout;
    char buffer[16384];
    auto readOutput = [&] {
        for (;;) {
            ssize_t n = ::read(out_.Get(), buffer, sizeof(buffer));
            if (n > 0) {
                // Output beyond the limit is read and dropped, so the child does not block on a
                // full pipe. With a limit of 20000 and 16384 bytes held, a read of 16384 keeps
                // 3616.
                size_t room = outputLimit_ > output_.size() ? outputLimit_ - output_.size() : 0;
                output_.append(buffer, std::min(room, static_cast<size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // Zero is the end of the stream, and errno counts only for a negative result. EAGAIN
            // means empty for now, so the pipe stays open.
            if (n == 0 || errno != EAGAIN) out_.Reset();
            return;
        }
    };
    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        // The pidfd becomes readable when the child ends. It always has slot 0, because poll skips
        // a negative descriptor.
        fds[count++] = {pidfd_.Get(), POLLIN, 0};
        int outIndex = -1, inIndex = -1;
        if (out_.Valid()) {
            outIndex = static_cast<int>(count);
            fds[count++] = {out_.Get(), POLLIN, 0};
        }
        if (in_.Valid()) {
            inIndex = static_cast<int>(count);
            fds[count++] = {in_.Get(), POLLOUT, 0};
        }
        // Worked out anew each turn, so that interrupted polls and short slices do not restart the
        // full time-out.
        auto left = Left(deadline);
        // Without a pidfd (none could be opened) the child's end is looked for in slices.
        if (!pidfd_.Valid()) left = std::min(left.value_or(kSlice), kSlice);
        int ready = ::poll(fds, count, left ? static_cast<int>(left->count()) : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tests for any event, because a pipe whose writers have gone may report only a hang-up,
        // and the read must still find the end.
        if (outIndex >= 0 && fds[outIndex].revents) readOutput();
        if (inIndex >= 0 && fds[inIndex].revents) {
            ssize_t n = ::send(in_.Get(), input_.data() + inputSent_, input_.size() - inputSent_,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) inputSent_ += static_cast<size_t>(n);
            // Closing our end once all is sent is what gives the child its end of file. A real
            // send error also closes it, since the child has stopped reading; a partial send
            // resumes from inputSent_.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || inputSent_ == input_.size()) in_.Reset();
        }
        if (fds[0].revents || (!pidfd_.Valid() && ChildEnded())) {
            // Whatever it wrote before it ended is in the pipe; a grandchild that still
            // holds the pipe is not waited for.
            if (out_.Valid()) readOutput();
            out_.Reset();
            in_.Reset();
            return;
        }
        if (ready == 0 && deadline && Clock::now() >= *deadline) return;
    }
}

bool Process::ChildEnded() const {
    // WNOWAIT leaves the child unreaped, so that Reap can still fetch its status. With WNOHANG the
    // call also succeeds for a running child, leaving si_pid at the zero set here.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
}

bool Process::Reap(bool block) {
    if (exit_) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    // Zero comes only with WNOHANG and means that the child is still running.
    if (r == 0) return false;
    ProcessExit exit;
    if (r < 0) {
        // Reaped elsewhere (SIGCHLD ignored): the status is lost.
        exit.exited = true;
        exit.code = -1;
    } else if (WIFEXITED(status)) {
        exit.exited = true;
        exit.code = WEXITSTATUS(status);
    } else {
        // Here code is the signal number and exited is not set: a child ended by SIGKILL gives 9,
        // and only exited tells it from one that returned 9.
        exit.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    exit_ = exit;
    pidfd_.Reset();
    out_.Reset();
    in_.Reset();
    return true;
}

// A time-out leaves the child running and the object usable, so Wait can be called again; once the
// child is reaped, further calls return the stored result.
Result<ProcessExit> Process::Wait(std::optional<std::chrono::milliseconds> timeout) {
    if (pid_ <= 0) return Error{win32::kInvalidHandle};
    if (exit_) return *exit_;
    Pump(timeout);
    // Pump may have returned with the child still running, so this must not block.
    if (!Reap(false)) return Error{win32::kWaitTimeout};
    return *exit_;
}

ProcessExit Process::WaitOrKill(std::chrono::milliseconds limit) {
    auto waited = Wait(limit);
    if (waited) return *waited;
    KillGroup();
    // exit_ is empty only when there was no child to wait for, as in a moved-from object.
    return exit_ ? *exit_ : ProcessExit{};
}

// The polite signal goes to the child alone, not its group. If the child ends within the grace
// time, other members of the group are left running.
ProcessExit Process::Terminate(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return {};
    if (exit_) return *exit_;
    (void)Signal(SIGTERM);
    auto waited = Wait(grace);
    if (waited) return *waited;
    KillGroup();
    return exit_ ? *exit_ : ProcessExit{};
}

Status Process::Signal(int signal) const {
    // Signalling through the pidfd cannot reach another process that was given the same id.
    if (pid_ <= 0 || exit_ || !pidfd_.Valid()) return Error{win32::kInvalidHandle};
    if (detail::PidfdSendSignal(pidfd_.Get(), signal) != 0) return ErrorFromErrno(errno);
    return {};
}

void Process::KillGroup() {
    if (pid_ <= 0 || exit_) return;
    // The group is ours while its leader is unreaped, so this hits nothing else.
    if (ownGroup_) ::kill(-pid_, SIGKILL);
    if (pidfd_.Valid()) detail::PidfdSendSignal(pidfd_.Get(), SIGKILL);
    if (pidfd_.Valid()) {
        pollfd fd{pidfd_.Get(), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(kKillWait.count()));
    }
    if (!Reap(true)) return;
    // Records that the kill was sent, not that it was the cause: a child that returned 0 just
    // before keeps that code.
    exit_->killed = true;
}

// Looks in firstFolders, then in PATH, and returns the first match. A name with a slash is taken
// as a path and returned without checking that it exists.
std::optional<std::string> FindProgram(std::string_view name, const std::vector<std::string>& firstFolders) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) return std::string(name);
    std::vector<std::string> folders = firstFolders;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        // Splits at colons: "/usr/bin::/bin" gives "/usr/bin" and "/bin".
        size_t colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        // An empty entry would be the current folder, which a program is never taken from.
        if (!folder.empty()) folders.emplace_back(folder);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    for (const std::string& folder : folders) {
        std::string candidate = folder + (folder.ends_with('/') ? "" : "/") + std::string(name);
        struct stat st;
        // Folders can have execute permission too, so the regular-file test is needed beside
        // access.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

Result<ProcessExit> RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                               const ProcessOptions& options, std::string* output) {
    auto process = Process::Start(argv, options);
    if (!process) return process.error();
    ProcessExit exit = process->WaitOrKill(limit);
    // What a killed child wrote is handed over as well; when the start fails, output is left
    // untouched.
    if (output) *output = process->Output();
    return exit;
}

}  // namespace qv::platform
