/*
 * Launches helper programs for tests in two ways. ChildProcess::Start forks a long-lived peer and
 * returns an object that owns its process id and the write end of its input pipe; Running and Stop
 * both reap through that id, and the destructor calls Stop. RunProgramWithErrors instead blocks
 * until a program ends and reads back what it printed. FindProgram supplies paths for either,
 * since neither launcher searches PATH itself.
 */
#include "tests/peers/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/support/test_env.h"

extern char** environ;

namespace qvtest {
namespace {

constexpr auto kStopGrace = std::chrono::milliseconds(500);

// The pointers borrow the strings' own storage, so the source vector must outlive the result and
// stay unchanged. The closing null is the end mark the exec calls need.
std::vector<char*> Argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::string FindProgram(const std::string& name, const std::vector<std::string>& preferred) {
    for (const std::string& path : preferred)
        if (::access(path.c_str(), X_OK) == 0) return path;
    const char* pathVar = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): read before any peer starts
    std::istringstream dirs(pathVar ? pathVar : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir;
        candidate.append("/").append(name);
        // Empty entries are skipped: with "/opt/bin::/bin" and name "tool", only /opt/bin/tool and
        // /bin/tool are tried.
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                  const std::string& outputPath, std::string* why,
                                                  const std::string& workDir) {
    int input[2];
    // Close-on-exec keeps the program from inheriting the pipe's write end, which would stop it
    // from ever seeing end of input. The dup2 copies made in the child lose the flag and survive
    // exec.
    if (::pipe2(input, O_CLOEXEC) != 0) {
        *why = "pipe failed";
        return nullptr;
    }
    int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Built before the fork because allocating memory is not async-signal-safe in the child.
    std::vector<char*> args = Argv(argv);
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    pid_t parent = ::getpid();
    // A failed open skips the fork and leaves -1, so both failures share the cleanup below.
    child->pid_ = output < 0 ? -1 : ::fork();
    if (child->pid_ == 0) {
        // Only async-signal-safe calls until exec. A test that dies takes its peer along.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect, in which case no signal would come; a
        // changed parent id reveals that.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(input[0], 0);
        ::dup2(output, 1);
        ::dup2(output, 2);
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(127);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(input[0]);
    if (output >= 0) ::close(output);
    if (child->pid_ < 0) {
        ::close(input[1]);
        *why = argv[0] + " could not be started";
        return nullptr;
    }
    child->stdinFd_ = input[1];
    return child;
}

bool ChildProcess::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The wait has reaped the process and the system may reuse its id, so forgetting it keeps
        // Stop from signalling a stranger.
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::Stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + kStopGrace;
        int status = 0;
        // Zero means still running. A reaped child or an error ends the loop without SIGKILL.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }
    if (stdinFd_ >= 0) ::close(stdinFd_);
    stdinFd_ = -1;
}

ChildProcess::~ChildProcess() { Stop(); }

int RunProgramWithErrors(const std::vector<std::string>& argv, std::string* output) {
    TempDir dir;
    std::string outputPath = dir.Sub("output");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Copying descriptor 1 rather than opening the file again gives both streams one file offset,
    // so neither overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    std::vector<char*> args = Argv(argv);
    int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (output) *output = ReadFileBytes(outputPath);
    // An exit with status 3 returns 3, while death by a signal returns -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qvtest
