/*
 * Carries out the wizard's requests on the real system, mostly by handing them to the installer's
 * checks and the platform library. The installer may run as root, so the startup entry and the log
 * copy are written through RunAsUser, and programs are started under the desktop user's identity.
 * When that user cannot be determined, these steps are given up: with false where the method has a
 * result, silently in OpenLog. The class holds no state of its own.
 */
#include "installer/setupwise/local_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "app/config/startup_shortcut.h"
#include "installer/adapter_tcpip_defaults.h"
#include "installer/os_check_action.h"
#include "installer/probe_ipv6.h"
#include "installer/run_command.h"
#include "platform/base/file.h"
#include "platform/base/paths.h"
#include "platform/base/random.h"
#include "platform/installer/desktop_user.h"
#include "platform/installer/package_installer.h"
#include "platform/installer/startup_entry.h"
#include "platform/process/process.h"

namespace {

// The startup entry's name as the desktop shows it.
constexpr const char* SHORTCUT_DISPLAY_NAME = "Quvo";
// The most of the installer's log that is shown.
constexpr size_t MAX_LOG_BYTES = 16 << 20;
// Opens a file in the desktop's program for it.
constexpr const char* XDG_OPEN = "/usr/bin/xdg-open";

// A name no other file of the folder has.
std::string RandomName() {
    // Eight random bytes become 16 hex digits, the high half of each byte first: 0xAF gives "af".
    // Without random bytes the process id stands in, and WriteNewFile still refuses a name that is
    // taken.
    unsigned char bytes[8];
    if (!qv::platform::FillRandom(bytes)) return std::to_string(::getpid());
    std::string hex;
    for (unsigned char b : bytes) {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
    }
    return hex;
}

// The desktop user as whom programs are started.
std::optional<qv::platform::RunAs> DesktopRunAs() {
    // As root, the user meant is the one who invoked the installer. There may be none, so callers
    // must test the result.
    if (::geteuid() == 0) return qv::platform::InvokingUser();
    return qv::platform::CurrentUser();
}

// Writes a new private file as the current user; 0 or the error number.
int WriteNewFile(const std::string& path, std::string_view bytes) {
    // O_EXCL makes the open fail if the name exists, even as a symbolic link, so nothing already
    // in a shared temp folder is written to. Mode 0600 keeps the log from other users.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        // A write interrupted by a signal is tried again.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // Saved before close, which may change errno. A write that returns 0 may leave no
            // error number, and then EIO keeps the failure from looking like success.
            int error = errno;
            ::close(fd);
            return error ? error : EIO;
        }
        // write may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    // Some write errors are reported only on close, so its result counts too.
    return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace

int CSetupwiseLocalSystem::CheckOS() {
    Setupwise::OSCheckAction check("");
    // Has to run before GetOSCode, which gives 0 until the record is classified.
    check.Check();
    return check.GetOSCode();
}

// The :: is needed: without it the method would call itself. The same holds for RunCommand and
// SetAdapterTcpipDefaults below.
int CSetupwiseLocalSystem::ProbeIPv6() { return ::ProbeIPv6(); }

void CSetupwiseLocalSystem::RunCommand(const std::string& commandLine) {
    // Neither the output nor the success of the command reaches the wizard.
    std::string output;
    ::RunCommand(commandLine, output);
}

bool CSetupwiseLocalSystem::Is64BitSystem() {
    // A 64-bit build can only run on a 64-bit system. A 32-bit one asks the kernel for the machine
    // name: "x86_64" and "aarch64" end in "64", "i686" does not.
    if (sizeof(void*) == 8) return true;
    utsname name{};
    if (::uname(&name) != 0) return false;
    std::string_view machine = name.machine;
    return machine.size() >= 2 && machine.substr(machine.size() - 2) == "64";
}

bool CSetupwiseLocalSystem::IsProductInstalled(const std::string& productCode) {
    return qv::platform::QueryProductState(productCode) == qv::platform::ProductState::kInstalled;
}

void CSetupwiseLocalSystem::SetInstallUiLevel(uint32_t level) { qv::platform::SetInstallUiLevel(level); }

void CSetupwiseLocalSystem::EnableInstallLog(uint32_t mode, const std::string& path, bool append) {
    qv::platform::EnableInstallLog(mode, path, append);
}

uint32_t CSetupwiseLocalSystem::InstallProduct(const std::string& packagePath) {
    return qv::platform::InstallProduct(packagePath);
}

void CSetupwiseLocalSystem::SetAdapterTcpipDefaults() { ::SetAdapterTcpipDefaults(); }

std::string CSetupwiseLocalSystem::ProgramFilesFolder() {
    // The path is returned even when the folder could not be created.
    std::string folder = qv::platform::ProgramFilesDir();
    (void)qv::platform::CreateDirectories(folder);
    return folder;
}

std::string CSetupwiseLocalSystem::TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // Only an absolute TMPDIR is used; an unset, empty or relative one gives /tmp.
    return tmp && *tmp == '/' ? tmp : "/tmp";
}

std::string CSetupwiseLocalSystem::CurrentFolder() {
    char buffer[4096];
    // getcwd fails when the path does not fit the buffer or the folder is gone; "." then still
    // means the current folder.
    return ::getcwd(buffer, sizeof buffer) ? buffer : ".";
}

bool CSetupwiseLocalSystem::AddStartupShortcut(const std::string& target) {
    auto user = qv::platform::CurrentDesktopUser();
    if (!user) return false;
    std::optional<std::string> text = StartupShortcutText(target, SHORTCUT_DISPLAY_NAME);
    if (!text) return false;
    const std::string path = qv::platform::StartupEntryPath(*user);
    // Made as the user, so that nothing in the user's home is written with root's rights.
    auto made = qv::platform::RunAsUser(*user, [&] {
        struct stat info {};
        // An existing entry is left as it is and counts as success. lstat also sees a link whose
        // target is missing, which stat would report as absent.
        if (::lstat(path.c_str(), &info) == 0) return 0;
        // The part before the last slash is the entry's folder, which a new account may not have
        // yet.
        if (!qv::platform::CreateDirectories(path.substr(0, path.rfind('/')), 0700)) return 1;
        return qv::platform::ReplaceFileAtomically(path, *text, 0644) ? 0 : 1;
    });
    // Two things can fail: running as the user at all, and the work done there. Only a 0 from the
    // inner function means that the entry is there.
    return made && *made == 0;
}

bool CSetupwiseLocalSystem::StartProgram(const std::string& path, const std::string&) {
    auto user = DesktopRunAs();
    if (!user) return false;
    // The path is the whole argument list, so the program starts without arguments.
    return static_cast<bool>(qv::platform::StartDetached({path}, *user));
}

void CSetupwiseLocalSystem::OpenLog(const std::string& path) {
    // The log is root's; the person's viewer gets a copy of their own.
    auto log = qv::platform::ReadWholeFile(path, MAX_LOG_BYTES);
    // The same person is needed in two forms: one for writing the copy, one for starting the
    // viewer.
    auto desktop = qv::platform::CurrentDesktopUser();
    auto user = DesktopRunAs();
    if (!log || !desktop || !user) return;
    const std::string copy = qv::platform::JoinPath(
        TempFolder(), "kelvo_inst_log-" + std::to_string(user->uid) + "-" + RandomName() + ".txt");
    auto written = qv::platform::RunAsUser(*desktop, [&] { return WriteNewFile(copy, *log); });
    // Without a complete copy no viewer is opened.
    if (!written || *written != 0) return;
    (void)qv::platform::StartDetached({XDG_OPEN, copy}, *user);
}
