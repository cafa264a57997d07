#include "tools/uninstall/uninstall_helper.h"

#include <chrono>
#include <thread>

#include "platform/installer/package_installer.h"
#include "platform/installer/startup_entry.h"
#include "platform/process/process.h"
#include "platform/ui/user_prompt.h"
#include "platform/ui/window_name.h"

namespace {

using namespace std::chrono_literals;

// How long a program is given to end by itself before it is ended by force.
constexpr std::chrono::milliseconds END_PROGRAM_GRACE{3000};
constexpr std::chrono::milliseconds END_PROGRAM_POLL{50};

constexpr const char* CLIENT_WINDOW = "QVApplication";
constexpr const char* CLIENT_PROGRAM = "qvapp";
constexpr const char* SERVICE_PROGRAM = "qvservice";
// The package's unit of the service, and how long its stop may take (the service
// reports its stop some seconds after its threads have ended).
constexpr const char* SERVICE_UNIT = "qvservice.service";
constexpr std::chrono::milliseconds SERVICE_STOP_LIMIT{120000};
constexpr std::chrono::milliseconds SYSTEMCTL_LIMIT{30000};

constexpr const char* REMOVED_TEXT = "卸载完成";
constexpr const char* REMOVED_CAPTION = "Quvo";

// Asks the user interface of every desktop user to close, through its window name.
// True when one of them said it would.
bool CloseClientWindows() {
    bool asked = false;
    for (uint32_t uid : qv::platform::WindowNameOwners(CLIENT_WINDOW))
        asked = qv::platform::RequestWindowClose(CLIENT_WINDOW, uid, END_PROGRAM_GRACE).ok() || asked;
    return asked;
}

// Gives the programs of that name the grace time to end by themselves.
void WaitForEnd(const char* name) {
    auto deadline = std::chrono::steady_clock::now() + END_PROGRAM_GRACE;
    while (!qv::platform::FindProcessesByName(name).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(END_PROGRAM_POLL);
}

// Every running copy, matched by its exact name: each desktop user may run a user
// interface of their own, and the files they run are about to go.
void EndProcessByName(const char* name) { qv::platform::EndProcessesByName(name, END_PROGRAM_GRACE); }

// A service that the service manager runs is stopped through it: ended behind its back,
// the unit would count as failed and be started again a few seconds later. What is left
// (a service started by hand) is ended by name afterwards.
void StopServiceUnits() {
    for (pid_t pid : qv::platform::FindProcessesByName(SERVICE_PROGRAM)) {
        std::optional<std::string> unit = qv::platform::ServiceUnitOf(pid);
        if (!unit && qv::platform::ServiceUnitMainPid(SERVICE_UNIT, SYSTEMCTL_LIMIT) == pid)
            unit = SERVICE_UNIT;
        if (unit) (void)qv::platform::StopServiceUnit(*unit, SERVICE_STOP_LIMIT);
    }
}

void ShowRemovedMessage() {
    qv::platform::CurrentUserPrompt()->ShowBox(
        {REMOVED_TEXT, REMOVED_CAPTION, qv::platform::BoxButtons::kOk, qv::platform::BoxIcon::kInformation});
}

}  // namespace

int RunUninstallHelper(const std::vector<std::string>& args) {
    if (args.size() != 2) return 0;
    const std::string& argument = args[1];

    if (CloseClientWindows()) WaitForEnd(CLIENT_PROGRAM);
    EndProcessByName(CLIENT_PROGRAM);
    StopServiceUnits();
    EndProcessByName(SERVICE_PROGRAM);
    (void)qv::platform::DeleteStartupEntry();
    if (argument == UNINSTALL_SWITCH) return 0;

    qv::platform::SetInstallUiLevel(qv::platform::kInstallUiBasic | qv::platform::kInstallUiHideCancel);
    if (qv::platform::RemoveProduct(argument) == qv::platform::msi::kSuccess) ShowRemovedMessage();
    return 0;
}
