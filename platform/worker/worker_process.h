#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"

namespace qv::platform {

// A helper program of ours that does risky work in a process of its own (running a
// downloaded script, say): it talks over one socket, its standard input and output, and
// its owner ends it (SIGKILL) when it breaks a limit. Its error output goes nowhere; its
// environment holds only the variables the owner names. Used by one thread at a time.
class WorkerProcess {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static Result<std::unique_ptr<WorkerProcess>> Start(const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        const std::vector<std::string>& keepEnvironment);
    // Kills the worker when it still runs, and reaps it.
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // Writes all the bytes by the deadline (kTimeout, or kBrokenPipe when the worker is gone).
    Status Write(std::string_view bytes, TimePoint deadline);
    // Waits for bytes until the deadline and returns at most max of them; an empty text
    // when the worker closed its end (it ended); kTimeout when nothing came in time.
    Result<std::string> Read(size_t max, TimePoint deadline);
    // Ends the worker now and reaps it; later reads and writes fail.
    void Kill();
    pid_t pid() const { return pid_; }

private:
    WorkerProcess(pid_t pid, UniqueFd channel) : pid_(pid), channel_(std::move(channel)) {}

    pid_t pid_;
    UniqueFd channel_;
};

// What a worker takes on at its start, before it touches anything it was sent.
struct WorkerConfinement {
    // The most memory its data may take (0: no limit); allocations past it fail.
    size_t dataBytes = 0;
};

// Confines the calling process: no core files, no new privileges, the data limit, and, when
// it runs as root, the identity of the unprivileged user "nobody" with no groups.
Status ConfineWorker(const WorkerConfinement& confinement);

}  // namespace qv::platform
