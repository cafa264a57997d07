#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"

namespace qv::platform {

// What becomes of a child's standard output and error.
enum class ChildOutput {
    kDiscard,        // both go to /dev/null (a hidden program)
    kCapture,        // standard output is kept, standard error discarded
    kCaptureMerged,  // both are kept, in the order written
    kInherit,        // both are shared with this process
    kDescriptor,     // both go to ProcessOptions::outputFd, in the order written
};

struct ProcessOptions {
    ChildOutput output = ChildOutput::kDiscard;
    // Written to the child's standard input, which is then closed; /dev/null without,
    // unless the child shares ours (a program that asks on our terminal).
    std::optional<std::string> input;
    bool inheritInput = false;
    // The most output kept; what comes beyond is read and dropped, so the child never blocks.
    size_t outputLimit = 1 << 20;
    std::string workingFolder;  // empty: this process's
    // kDescriptor: a descriptor of ours (a report file, say) that the child writes to.
    int outputFd = -1;
    // A process group of its own (the default), or ours: a child that asks on our
    // terminal must stay in the foreground group with us.
    bool ownProcessGroup = true;
    // "NAME=value" settings the child gets in place of (or besides) this process's own.
    std::vector<std::string> environment;
};

// How a child ended.
struct ProcessExit {
    bool exited = false;  // by exit; otherwise by a signal
    int code = 0;         // the exit status, or the signal's number
    bool killed = false;  // we ended it because its wait ran out

    bool Succeeded() const { return exited && code == 0; }
};

// A started child program. Its arguments go straight to execve, never through a
// shell; the program is a path, never searched for. The child runs in a process group
// of its own with default signal dispositions, an empty signal mask and no descriptor
// of ours beyond its three standard ones. The object owns the child: destroying it
// while the child runs kills the child (with its group, when it has one of its own)
// and reaps it.
class Process {
public:
    // kFileNotFound when there is no such program, kAccessDenied when it may not run.
    static Result<Process> Start(const std::vector<std::string>& argv, const ProcessOptions& options = {});

    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    ~Process();

    pid_t Id() const { return pid_; }
    // Readable once the child has ended (for a multi-object wait).
    int ExitFd() const { return pidfd_.Get(); }

    // Waits for the end, reading its output meanwhile; without a time-out for ever.
    // kWaitTimeout when the time ran out (the child goes on).
    Result<ProcessExit> Wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Waits up to the limit; when it runs out, kills the child's group and reaps it.
    ProcessExit WaitOrKill(std::chrono::milliseconds limit);
    // SIGTERM, then SIGKILL after the grace time; reaps it.
    ProcessExit Terminate(std::chrono::milliseconds grace);
    // Sends a signal to the child alone (not once it was reaped).
    Status Signal(int signal) const;

    bool Ended() const { return exit_.has_value(); }
    const std::string& Output() const { return output_; }

private:
    Process() = default;
    void Pump(std::optional<std::chrono::milliseconds> timeout);
    bool ChildEnded() const;
    bool Reap(bool block);
    void KillGroup();
    void Release();

    pid_t pid_ = -1;
    bool ownGroup_ = true;
    UniqueFd pidfd_;
    UniqueFd out_;
    UniqueFd in_;
    std::string input_;
    size_t inputSent_ = 0;
    std::string output_;
    size_t outputLimit_ = 0;
    std::optional<ProcessExit> exit_;
};

// Starts a program and waits for it, killing it when the limit runs out; its output in
// *output when asked. The error is the start's.
Result<ProcessExit> RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                               const ProcessOptions& options = {}, std::string* output = nullptr);

// Where a program named without a folder is found, as a command line names programs:
// the first executable file of that name in the folders given, then in those of PATH.
// A name with a '/' is taken as it is.
std::optional<std::string> FindProgram(std::string_view name,
                                       const std::vector<std::string>& firstFolders = {});

// One running process as the process list shows it.
struct ProcessEntry {
    pid_t pid = 0;
    std::string executableName;  // the base name of /proc/N/exe, " (deleted)" removed
};

// Every process whose executable this process may see.
std::vector<ProcessEntry> ListProcesses();

// One running process with the full path of its executable: empty when this process may
// not see it, or when it has none (a kernel thread).
struct ProcessImage {
    pid_t pid = 0;
    std::string path;  // /proc/N/exe as it reads, " (deleted)" included
};

// Every process, in the order the process table lists them; the error when the table
// cannot be read.
Result<std::vector<ProcessImage>> ListProcessImages();
// The processes whose executable's base name is exactly this name.
std::vector<pid_t> FindProcessesByName(std::string_view executableName);
// The same, seen by a program without rights over other users' processes: where the
// executable cannot be read, the kernel's command name of the process (its first 15
// bytes) stands for it, for names that fit in it.
std::vector<pid_t> FindProcessesOfAnyUserByName(std::string_view executableName);

// Ends a process that need not be our child: opened as a pidfd (so a recycled
// process id can never be hit), SIGTERM, then SIGKILL when it has not ended after the
// grace time. With a name, the process is ended only when its executable still has
// that name once the pidfd is open. kFileNotFound when it has gone already;
// kWaitTimeout when it survived SIGKILL's wait.
Status EndProcess(pid_t pid, std::chrono::milliseconds grace, std::string_view executableName = {});
// EndProcess for every process of that name but this one; the number ended.
size_t EndProcessesByName(std::string_view executableName, std::chrono::milliseconds grace);

}  // namespace qv::platform

namespace qv::platform {

// The systemd service unit a process runs in ("name.service" of the system's slice),
// from the text of /proc/N/cgroup; nothing for a process systemd does not manage.
std::optional<std::string> ServiceUnitFromCgroup(std::string_view cgroupText);
std::optional<std::string> ServiceUnitOf(pid_t pid);
// systemctl stop UNIT: systemd ends the service and does not start it again. Fails
// when systemctl is missing, fails, or does not end within the limit.
Status StopServiceUnit(const std::string& unit, std::chrono::milliseconds limit);
// The main process of a unit as the service manager knows it (systemctl show MainPID);
// nothing when no service manager runs, the unit is not running or systemctl fails.
std::optional<pid_t> ServiceUnitMainPid(const std::string& unit, std::chrono::milliseconds limit);

// Whom a detached program runs as.
struct RunAs {
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string userName;  // for its supplementary groups and USER, LOGNAME
    std::string home;      // HOME and its working folder
};

// The user who started this program through sudo or pkexec (SUDO_UID, PKEXEC_UID), or
// this process's own user; nothing when that user is unknown to the system.
std::optional<RunAs> InvokingUser();
// This process's own (effective) user; nothing when that user is unknown to the system.
std::optional<RunAs> CurrentUser();

// Starts a program that outlives this one: a session of its own, standard input and
// output on /dev/null, run as the given user (supplementary groups, gid, uid dropped in
// that order), this process's environment with HOME, USER and LOGNAME of that user.
// Arguments go straight to execve. The error is the exec's when the program could not run.
Result<pid_t> StartDetached(const std::vector<std::string>& argv, const RunAs& user);

}  // namespace qv::platform
