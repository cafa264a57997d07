/*
 * Stands in for the system behind the wizard, so a test can script the answers and check what was
 * asked. Recorded overrides append one text line to a shared list under a mutex, then return the
 * matching public field. The fields themselves have no lock, so set them before another thread
 * starts calling in. Calls() can be read at any time.
 */
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "installer/setupwise/setupwise_system.h"

namespace setupwisetest {

// The system as a test sets it up: the answers of the checks and of the package
// installer, and a record of every call the wizard makes.
class FakeSystem : public CSetupwiseSystem {
public:
    int osCode = 16;
    int probe = 0;
    bool is64 = true;
    bool installed = false;
    uint32_t installResult = 0;
    bool shortcutMade = true;
    std::string programFiles = "/opt";
    std::string temp = "/tmp";
    std::string current = "/srv/setup";
    // Runs while the package "installs" (on the wizard's thread).
    std::function<void()> duringInstall;

    int CheckOS() override { return Record("CheckOS"), osCode; }
    int ProbeIPv6() override { return Record("ProbeIPv6"), probe; }
    void RunCommand(const std::string& commandLine) override { Record("RunCommand " + commandLine); }
    // Leaves no entry in the record, and neither do the three folder getters, so expected call
    // lists must omit them.
    bool Is64BitSystem() override { return is64; }
    bool IsProductInstalled(const std::string& productCode) override {
        return Record("IsProductInstalled " + productCode), installed;
    }
    void SetInstallUiLevel(uint32_t level) override { Record("SetInstallUiLevel " + std::to_string(level)); }
    void EnableInstallLog(uint32_t mode, const std::string& path, bool append) override {
        // Mode 3, path /tmp/a.log and append true give "EnableInstallLog 3 /tmp/a.log append";
        // without append the line ends at the path.
        Record("EnableInstallLog " + std::to_string(mode) + " " + path + (append ? " append" : ""));
    }
    uint32_t InstallProduct(const std::string& packagePath) override {
        Record("InstallProduct " + packagePath);
        // Record has released the mutex by now, so the hook may use Calls() and finds this install
        // already listed. The result is read afterwards, so the hook can still change it.
        if (duringInstall) duringInstall();
        return installResult;
    }
    void SetAdapterTcpipDefaults() override { Record("SetAdapterTcpipDefaults"); }
    std::string ProgramFilesFolder() override { return programFiles; }
    std::string TempFolder() override { return temp; }
    std::string CurrentFolder() override { return current; }
    bool AddStartupShortcut(const std::string& target) override {
        return Record("AddStartupShortcut " + target), shortcutMade;
    }
    bool StartProgram(const std::string& path, const std::string& folder) override {
        return Record("StartProgram " + path + " in " + folder), true;
    }
    void OpenLog(const std::string& path) override { Record("OpenLog " + path); }

    // Back to the answers above, with no calls recorded.
    void Reset() {
        osCode = 16;
        probe = 0;
        is64 = true;
        installed = false;
        installResult = 0;
        shortcutMade = true;
        duringInstall = nullptr;
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    std::vector<std::string> Calls() const {
        // Returns a copy made under the lock, which later calls cannot alter.
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void Record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace setupwisetest
