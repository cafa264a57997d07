/*
 * Runs test programs, if wanted inside a network namespace of their own, and cleans both up
 * through destructors. A Netns puts the ip command in front of a command line; the result can be
 * run to its end with Run or passed to a ChildProcess to stay in the background. A ChildProcess
 * owns its process id and the read end of the output pipe, and notes when the child has been
 * reaped so that the id is not used afterwards.
 */
#include "tests/driver/host/netns.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/support/test_env.h"

extern char** environ;

namespace drvhost_test {

std::string IpCommand() { return ::access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip"; }

std::optional<Netns> Netns::Create() {
    // The process id separates test programs running at once, the counter the namespaces within
    // one: process 4711 makes qvt4711_0, then qvt4711_1.
    static std::atomic<int> counter{0};
    std::string name = "qvt" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    if (qvtest::RunProgram({IpCommand(), "netns", "add", name}) != 0) return std::nullopt;
    Netns netns(name);
    // The loopback interface, so that the namespace behaves like a machine's.
    netns.Run({IpCommand(), "link", "set", "lo", "up"});
    return netns;
}

// Clearing the source's name keeps its destructor from deleting the namespace that now belongs to
// the new object.
Netns::Netns(Netns&& other) noexcept : name_(std::move(other.name_)) { other.name_.clear(); }

Netns::~Netns() {
    if (!name_.empty()) qvtest::RunProgram({IpCommand(), "netns", "del", name_});
}

std::vector<std::string> Netns::Wrap(const std::vector<std::string>& command) const {
    std::vector<std::string> argv = {IpCommand(), "netns", "exec", name_};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

int Netns::Run(const std::vector<std::string>& command, std::string* out) const {
    return qvtest::RunProgram(Wrap(command), out);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool captureOutput) {
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the child, apart from the copy that dup2 makes as
    // its standard output, which does not inherit the flag.
    if (captureOutput && ::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (captureOutput) posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // posix_spawn does not search PATH, so argv must not be empty and must start with a path to
    // the program.
    if (::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to close its write end, or reading would not report the end of output after
    // the child is gone.
    if (captureOutput) {
        ::close(fds[1]);
        out_ = fds[0];
    }
}

ChildProcess::~ChildProcess() {
    // The child is ended before the pipe closes, so it cannot be hit by SIGPIPE while shutting
    // down.
    Terminate();
    if (out_ >= 0) ::close(out_);
}

std::string ChildProcess::ReadLine(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        // The time left is worked out anew each turn, so output arriving in pieces cannot stretch
        // the limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (out_ < 0 || left.count() <= 0) return {};
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        char buffer[256];
        ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return {};
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

void ChildProcess::Kill(int signal) {
    // Once reaped, the id may belong to another process, which must not get the signal.
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reaped_) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reached when an earlier call reaped the child; its exit status was returned then and is not
    // kept.
    return -1;
}

void ChildProcess::Terminate() {
    if (pid_ <= 0 || reaped_) return;
    Kill(SIGTERM);
    // Tests whether there is a value, not what it is, so exit status 0 also counts as ended.
    if (Wait(std::chrono::seconds(5))) return;
    Kill(SIGKILL);
    Wait(std::chrono::seconds(5));
}

}  // namespace drvhost_test
