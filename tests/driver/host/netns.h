#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace drvhost_test {

// A network namespace of the test's own (a name with the process id), removed with the
// object. Nothing of the test's traffic leaves it.
class Netns {
public:
    // Null when namespaces cannot be made here.
    static std::optional<Netns> Create();
    ~Netns();
    Netns(Netns&& other) noexcept;
    Netns(const Netns&) = delete;

    const std::string& name() const { return name_; }
    // The command inside the namespace; its exit status, its standard output in out.
    int Run(const std::vector<std::string>& command, std::string* out = nullptr) const;
    // The argument vector that runs the command inside the namespace.
    std::vector<std::string> Wrap(const std::vector<std::string>& command) const;

private:
    explicit Netns(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

std::string IpCommand();

// A started program, ended by its process id (SIGTERM, then SIGKILL) when the object goes.
class ChildProcess {
public:
    // Standard output goes to a pipe when captured, else it is shared with the test.
    explicit ChildProcess(const std::vector<std::string>& argv, bool captureOutput = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // One line of the program's output; empty after the time-out or at its end.
    std::string ReadLine(std::chrono::milliseconds limit);
    void Kill(int signal);
    // The exit status once the program ended within the time (-1 for a signal).
    std::optional<int> Wait(std::chrono::milliseconds limit);
    void Terminate();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string pending_;
};

}  // namespace drvhost_test
