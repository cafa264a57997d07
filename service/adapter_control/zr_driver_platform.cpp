/*
 * Does the adapter control's outside work on the real machine: child programs, device management,
 * pauses and the removal of old settings. GetZRDriverPlatform returns the object given to
 * SetZRDriverPlatform, or else one static object. Children started without waiting are kept in a
 * shared list, and each later RunProgram call first clears out those that have ended.
 */
#include "service/adapter_control/zr_driver_platform.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/base/paths.h"
#include "platform/netconf/adapter_settings.h"

namespace {

std::atomic<CZRDriverPlatform*> g_platform{nullptr};

// Children started without waiting, reaped once they end (or killed with the process).
std::mutex g_unwaitedLock;
std::vector<qv::platform::Process> g_unwaited;

void ReapUnwaited() {
    std::lock_guard lock(g_unwaitedLock);
    std::erase_if(g_unwaited, [](qv::platform::Process& process) {
        // A wait of zero only polls, so a child that is still running stays in the list until a
        // later call.
        return process.Wait(std::chrono::milliseconds(0)).ok();
    });
}

}  // namespace

qv::platform::NetDeviceManager& CZRDriverPlatform::DeviceManager() {
    if (!manager_) manager_ = std::make_unique<qv::platform::HostDeviceManager>();
    return *manager_;
}

qv::platform::Result<qv::platform::ProcessExit> CZRDriverPlatform::RunProgram(
    const std::vector<std::string>& argv, bool wait, std::chrono::milliseconds limit) {
    ReapUnwaited();
    // Hidden: no console, nothing inherited; the output is kept for the log.
    qv::platform::ProcessOptions options;
    options.output = qv::platform::ChildOutput::kCaptureMerged;
    options.outputLimit = 4096;
    auto process = qv::platform::Process::Start(argv, options);
    if (!process) return process.error();
    if (!wait) {
        std::lock_guard lock(g_unwaitedLock);
        g_unwaited.push_back(std::move(process).value());
        // The child may still be running, so this default-made result says only that it was
        // started, not how it ended.
        return qv::platform::ProcessExit{};
    }
    return process->WaitOrKill(limit);
}

std::string CZRDriverPlatform::ProgramFolder() { return qv::platform::ProgramDir(); }

void CZRDriverPlatform::Sleep(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

qv::platform::Status CZRDriverPlatform::RemoveAdapterSettings(const std::string& interfaceName) {
    return qv::platform::RemoveAdapterSettings(interfaceName);
}

CZRDriverPlatform& GetZRDriverPlatform() {
    static CZRDriverPlatform machine;
    CZRDriverPlatform* platform = g_platform.load();
    return platform ? *platform : machine;
}

void SetZRDriverPlatform(CZRDriverPlatform* platform) { g_platform = platform; }
