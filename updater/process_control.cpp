/*
 * Ends running programs by name ahead of an update and starts the client again afterwards.
 * EndProcessByName goes through the matching processes one by one, and EndOne chooses between
 * systemd and a direct end for each. A failure is shown and remembered, but the remaining
 * processes are still handled.
 */
#include "updater/process_control.h"

#include <unistd.h>

#include "platform/process/process.h"
#include "updater/ui/update_messages.h"
#include "updater/ui/updater_prompt.h"

namespace Kvor::ZR::UpDate {
namespace {

constexpr std::chrono::milliseconds kGrace{3000};
constexpr std::chrono::milliseconds kServiceStopLimit{120000};

qv::platform::Status EndOne(pid_t pid, const std::string& name) {
    if (auto unit = qv::platform::ServiceUnitOf(pid)) {
        qv::platform::Status stopped = qv::platform::StopServiceUnit(*unit, kServiceStopLimit);
        if (!stopped) return stopped;
        // systemd has ended the unit's processes; anything left of this one goes as any other.
    }
    qv::platform::Status ended = qv::platform::EndProcess(pid, kGrace, name);
    // Not found counts as success: the process may have gone by itself or with its unit.
    if (!ended && ended.error().win32 == qv::platform::win32::kFileNotFound) return {};
    return ended;
}

}  // namespace

int EndProcessByName(const std::string& name, CUpdaterPrompt& prompt) {
    int result = END_NOT_RUNNING;
    for (pid_t pid : qv::platform::FindProcessesByName(name)) {
        if (pid == ::getpid()) continue;
        // Only the initial value is replaced, so a failure is kept: if the first of two processes
        // fails and the second ends, the result is still END_FAILED.
        if (result == END_NOT_RUNNING) result = END_ENDED;
        qv::platform::Status ended = EndOne(pid, name);
        if (!ended) {
            prompt.ShowMessage(UpdaterMessage(IDS_END_PROCESS_FAILED) + std::to_string(ended.error().win32));
            result = END_FAILED;
        }
    }
    return result;
}

bool StartClient(const std::string& path) {
    std::optional<qv::platform::RunAs> user = qv::platform::InvokingUser();
    // Without a known invoking user nothing is started.
    if (!user) return false;
    return qv::platform::StartDetached({path}, *user).ok();
}

}  // namespace Kvor::ZR::UpDate
