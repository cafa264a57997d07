/*
 * Runs busybox udhcpc for an interface and finds it again through its pid file, even from a
 * process that did not start it. A pid read from a file may since have passed to another program,
 * so the process is checked through /proc before it is signalled or ended. Start clears away an
 * earlier client before launching its own; Stop ends the process it holds, then undoes the lease
 * and removes the pid file. The free functions keep no state and read the pid file afresh on each
 * call.
 */
#include "platform/netconf/dhcp_client.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/base/file.h"
#include "platform/base/paths.h"
#include "platform/base/unique_fd.h"
#include "platform/iphelper/ip_address.h"
#include "platform/netconf/dhcp_event.h"
#include "platform/netconf/iproute.h"
#include "platform/netdev/interface_name.h"
#include "platform/process/pidfd.h"

namespace qv::platform {
namespace {

constexpr auto kStopGrace = std::chrono::seconds(3);
constexpr std::string_view kClientExecutable = "busybox";

std::string PidFolder() { return JoinPath(RuntimeDir(), "dhcp"); }

// Trailing newlines and blanks are dropped before parsing, so "1234\n" gives 1234. Zero is refused
// because it names no single process, and the INT32_MAX limit keeps the value within pid_t.
std::optional<pid_t> ReadPidFile(const std::string& interfaceName) {
    auto text = ReadWholeFile(DhcpPidFile(interfaceName), 64);
    if (!text) return std::nullopt;
    std::string digits = *text;
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.pop_back();
    auto pid = ParseDecimal(digits, INT32_MAX);
    if (!pid || *pid == 0) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

// A file of /proc, whose size says nothing: read to its end, within a limit.
std::optional<std::string> ReadProcFile(const std::string& path, size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd.Get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // Too long a text gives nothing instead of a shortened one, so the caller never judges a
        // process by part of its command line.
        if (text.size() > limit) return std::nullopt;
    }
    return text;
}

// Whether the process is our client on this interface: busybox running udhcpc with -i NAME.
bool IsClientOf(pid_t pid, const std::string& interfaceName) {
    char target[4096];
    ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof(target));
    // readlink cuts a long target without an error and adds no terminator, so a result that fills
    // the buffer may be incomplete and is refused.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(target)) return false;
    std::string exe(target, static_cast<size_t>(n));
    if (LastPathComponent(exe) != kClientExecutable) return false;
    auto cmdline = ReadProcFile("/proc/" + std::to_string(pid) + "/cmdline", 64 * 1024);
    if (!cmdline) return false;
    std::vector<std::string> args;
    size_t start = 0;
    // Each argument in cmdline ends with a NUL: "busybox\0udhcpc\0-i\0eth0\0" splits into four,
    // with the applet name at index 1.
    for (size_t i = 0; i < cmdline->size(); ++i) {
        if ((*cmdline)[i] == '\0') {
            args.push_back(cmdline->substr(start, i - start));
            start = i + 1;
        }
    }
    if (args.size() < 2 || args[1] != "udhcpc") return false;
    // Stops one short of the end, so a final -i without a value is not read past.
    for (size_t i = 2; i + 1 < args.size(); ++i) {
        if (args[i] == "-i" && args[i + 1] == interfaceName) return true;
    }
    return false;
}

}  // namespace

// The name becomes part of a path, so it must have passed IsValidInterfaceName before the file is
// read or removed.
std::string DhcpPidFile(const std::string& interfaceName) {
    return JoinPath(PidFolder(), interfaceName + ".pid");
}

Result<DhcpClient> DhcpClient::Start(const std::string& interfaceName, const std::string& eventProgram) {
    if (!IsValidInterfaceName(interfaceName)) return Error{win32::kInvalidName};
    const std::string busybox = BusyboxProgram();
    // Both programs are checked before the earlier client is ended, so a start that fails here
    // leaves that client and its pid file alone.
    if (busybox.empty() || ::access(eventProgram.c_str(), X_OK) != 0) return Error{win32::kFileNotFound};
    (void)EndDhcpClient(interfaceName);
    // The folder must exist before the launch, as udhcpc writes its pid file there itself.
    if (auto made = CreateDirectories(PidFolder(), 0700); !made) return made.error();
    // Four discoveries two seconds apart, then five seconds' rest, for as long as it runs.
    std::vector<std::string> argv = {busybox,
                                     "udhcpc",
                                     "-f",
                                     "-i",
                                     interfaceName,
                                     "-s",
                                     eventProgram,
                                     "-p",
                                     DhcpPidFile(interfaceName),
                                     "-t",
                                     "4",
                                     "-T",
                                     "2",
                                     "-A",
                                     "5",
                                     "-O",
                                     "msstaticroutes",
                                     "-O",
                                     "staticroutes"};
    // With -f the client stays in the foreground, so the process held here is the client itself
    // and not a parent that forks and exits.
    auto process = Process::Start(argv);
    if (!process) return process.error();
    return DhcpClient(interfaceName, std::move(process).value());
}

DhcpClient::~DhcpClient() { Stop(); }

void DhcpClient::Stop() {
    if (!process_) return;
    // The client goes first; while alive it could renew the lease and have its event program apply
    // the settings again after they were removed.
    process_->Terminate(kStopGrace);
    process_.reset();
    // udhcpc ends without a word to its event program: what the lease gave goes here.
    (void)DeconfigureDhcpInterface(interfaceName_);
    ::unlink(DhcpPidFile(interfaceName_).c_str());
}

Status SignalDhcpClient(const std::string& interfaceName, DhcpSignal signal) {
    if (!IsValidInterfaceName(interfaceName)) return Error{win32::kInvalidName};
    auto pid = ReadPidFile(interfaceName);
    if (!pid) return Error{win32::kFileNotFound};
    UniqueFd pidfd(detail::PidfdOpen(*pid));
    // Checked after the pidfd is open, so the signal reaches the process that was checked.
    if (!pidfd.Valid() || !IsClientOf(*pid, interfaceName)) return Error{win32::kFileNotFound};
    // udhcpc takes SIGUSR2 as the order to release its lease and SIGUSR1 as the order to renew it.
    int number = signal == DhcpSignal::kRelease ? SIGUSR2 : SIGUSR1;
    if (detail::PidfdSendSignal(pidfd.Get(), number) != 0) return ErrorFromErrno(errno);
    return {};
}

Status EndDhcpClient(const std::string& interfaceName) {
    if (!IsValidInterfaceName(interfaceName)) return Error{win32::kInvalidName};
    Status ended;
    // A pid that now belongs to another program, or to a client on another interface, is left
    // alone; only the file is removed.
    if (auto stale = ReadPidFile(interfaceName); stale && IsClientOf(*stale, interfaceName))
        ended = EndProcess(*stale, kStopGrace, kClientExecutable);
    // The file is removed even when ending the client failed. A file already absent is no error,
    // and an earlier failure is kept over one from unlink.
    if (::unlink(DhcpPidFile(interfaceName).c_str()) != 0 && errno != ENOENT && ended)
        ended = ErrorFromErrno(errno);
    return ended;
}

// A leftover pid file alone does not count as running. The answer holds only for the moment of the
// check, since the client may exit right after it.
bool DhcpClientRuns(const std::string& interfaceName) {
    if (!IsValidInterfaceName(interfaceName)) return false;
    auto pid = ReadPidFile(interfaceName);
    return pid && IsClientOf(*pid, interfaceName);
}

}  // namespace qv::platform
