#pragma once

#include "installer/setupwise/setupwise_system.h"

// The wizard's system on this machine: the installer's checks, the package installer
// (dpkg), and the desktop user's startup entry, programs and log view, each made or
// started as the user who ran the installer through sudo or pkexec.
class CSetupwiseLocalSystem : public CSetupwiseSystem {
public:
    int CheckOS() override;
    int ProbeIPv6() override;
    void RunCommand(const std::string& commandLine) override;
    bool Is64BitSystem() override;
    bool IsProductInstalled(const std::string& productCode) override;
    void SetInstallUiLevel(uint32_t level) override;
    void EnableInstallLog(uint32_t mode, const std::string& path, bool append) override;
    uint32_t InstallProduct(const std::string& packagePath) override;
    void SetAdapterTcpipDefaults() override;
    std::string ProgramFilesFolder() override;
    std::string TempFolder() override;
    std::string CurrentFolder() override;
    bool AddStartupShortcut(const std::string& target) override;
    bool StartProgram(const std::string& path, const std::string& folder) override;
    void OpenLog(const std::string& path) override;
};
