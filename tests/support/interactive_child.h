#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

// A program run as a child process with its standard input and output on pipes, so a
// test can steer it line by line. It is ended (SIGKILL, by its process id) and reaped
// when the object goes, unless the test waited for it already.
class InteractiveChild {
public:
    // Starts argv[0] straight through posix_spawn (no shell, no PATH search).
    explicit InteractiveChild(const std::vector<std::string>& argv);
    ~InteractiveChild();
    InteractiveChild(const InteractiveChild&) = delete;
    InteractiveChild& operator=(const InteractiveChild&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of its output, without the line end; nothing on time-out or end.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool WriteLine(const std::string& line);
    void CloseInput();

    void Kill(int signal = 9);
    // Its exit status, -1 when it died by a signal, nothing when it did not end in time.
    std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
    std::optional<int> status_;
};

}  // namespace qvtest
