#pragma once

#include <cstdint>
#include <string>

// What the wizard asks of the system beside its page: the checks before the
// installation, the package installer, the adapter's defaults, and the desktop user's
// startup entry and programs. The installer's own one works on this machine; tests put
// one of their own in its place.
class CSetupwiseSystem {
public:
    virtual ~CSetupwiseSystem() = default;

    // The OS code of the system's version.
    virtual int CheckOS() = 0;
    // 0 when IPv6 is usable (the codes of the IPv6 probe).
    virtual int ProbeIPv6() = 0;
    // Runs a command hidden, for at most a moment; its output is not needed.
    virtual void RunCommand(const std::string& commandLine) = 0;

    // Whether the system runs 64-bit programs (the installer picks its package by it).
    virtual bool Is64BitSystem() = 0;
    virtual bool IsProductInstalled(const std::string& productCode) = 0;
    virtual void SetInstallUiLevel(uint32_t level) = 0;
    virtual void EnableInstallLog(uint32_t mode, const std::string& path, bool append) = 0;
    // The installer's result number.
    virtual uint32_t InstallProduct(const std::string& packagePath) = 0;
    virtual void SetAdapterTcpipDefaults() = 0;

    // The folder programs are installed under, the temporary folder and the current
    // folder.
    virtual std::string ProgramFilesFolder() = 0;
    virtual std::string TempFolder() = 0;
    virtual std::string CurrentFolder() = 0;

    // The desktop user's startup entry for the program, made as that user unless one
    // exists; false when it could not be made.
    virtual bool AddStartupShortcut(const std::string& target) = 0;
    // Starts a program as the desktop user, in the folder given.
    virtual bool StartProgram(const std::string& path, const std::string& folder) = 0;
    // Shows the installation's log to the desktop user.
    virtual void OpenLog(const std::string& path) = 0;
};
