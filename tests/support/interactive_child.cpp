/*
 * Runs a program with two pipes as its standard input and output and lets a test talk to it in
 * whole lines. The constructor spawns the child and keeps the parent's pipe ends. Reading goes
 * through a buffer that outlives the call, and the exit status is remembered once the child is
 * reaped, which is what Kill, Wait and the destructor go by.
 */
#include "tests/support/interactive_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace qvtest {

InteractiveChild::InteractiveChild(const std::vector<std::string>& argv) {
    int toChild[2];
    int fromChild[2];
    // With O_CLOEXEC the child keeps only the copies made at 0 and 1. If it also inherited the
    // write end of its own input, it would never see the end of that input after CloseInput.
    if (argv.empty() || ::pipe2(toChild, O_CLOEXEC) != 0) return;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
}

InteractiveChild::~InteractiveChild() {
    if (pid_ > 0 && !status_) {
        Kill();
        Wait();
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

std::optional<std::string> InteractiveChild::ReadLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // One read may bring several lines, so the buffer is searched first: from "a\nb\nc" this
        // call returns "a" and the next returns "b" without reading, while "c" waits for its line
        // end.
        auto eol = buffered_.find('\n');
        if (eol != std::string::npos) {
            std::string line = buffered_.substr(0, eol);
            buffered_.erase(0, eol + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        char chunk[4096];
        ssize_t got = ::read(out_, chunk, sizeof(chunk));
        if (got <= 0) return std::nullopt;
        buffered_.append(chunk, static_cast<size_t>(got));
    }
}

bool InteractiveChild::WriteLine(const std::string& line) {
    if (in_ < 0) return false;
    std::string data = line + "\n";
    return ::write(in_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

void InteractiveChild::CloseInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

void InteractiveChild::Kill(int signal) {
    if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::optional<int> InteractiveChild::Wait(std::chrono::milliseconds timeout) {
    if (status_ || pid_ <= 0) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Kept because a reaped child cannot be waited for again, and its process id may go to
            // another process: Kill sends nothing once this is set.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return status_;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace qvtest
