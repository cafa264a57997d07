#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace qvtest {

// A program a test starts as its peer: standard input is a pipe held open until the
// process stops (some peers quit at end of input), standard output and error go to a
// file. Stopped by its process id, and sent SIGTERM when the test process dies first.
class ChildProcess {
public:
    // Null when the program cannot be started; why then says what happened.
    // workDir, when given, becomes the program's working folder.
    static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv,
                                               const std::string& outputPath, std::string* why,
                                               const std::string& workDir = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // False once the process has ended.
    bool Running();
    // SIGTERM, then SIGKILL after a short grace.
    void Stop();

private:
    ChildProcess() = default;

    pid_t pid_ = -1;
    int stdinFd_ = -1;
};

// Runs a program to its end, keeping standard output and errors together; its exit status (-1 when it could
// not run or died by a signal). Its output and errors go to *output when given.
int RunProgramWithErrors(const std::vector<std::string>& argv, std::string* output = nullptr);

// The first of the paths that is executable, else the name looked up in PATH; empty when none.
std::string FindProgram(const std::string& name, const std::vector<std::string>& preferred = {});

}  // namespace qvtest
