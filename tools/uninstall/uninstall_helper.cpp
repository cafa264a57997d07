#include "tools/uninstall/uninstall_helper.h"

#include <chrono>
#include <cstdio>

#include "platform/installer/package_installer.h"
#include "platform/installer/startup_entry.h"
#include "platform/process/process.h"

namespace {

// How long a program is given to end by itself before it is killed.
constexpr std::chrono::milliseconds END_PROGRAM_GRACE{3000};

constexpr const char* CLIENT_PROGRAM = "qvapp";
constexpr const char* SERVICE_PROGRAM = "qvservice";

constexpr const char* REMOVED_TEXT = "卸载完成";
constexpr const char* REMOVED_CAPTION = "Quvo";

// Every running copy: each desktop user may run a user interface of their own, and the
// files they run are about to go.
void EndProcessByName(const char* name) { qv::platform::EndProcessesByName(name, END_PROGRAM_GRACE); }

void ShowRemovedMessage() { std::fprintf(stderr, "%s: %s\n", REMOVED_CAPTION, REMOVED_TEXT); }

}  // namespace

int RunUninstallHelper(const std::vector<std::string>& args) {
    if (args.size() != 2) return 0;
    const std::string& argument = args[1];

    EndProcessByName(CLIENT_PROGRAM);
    EndProcessByName(SERVICE_PROGRAM);
    (void)qv::platform::DeleteStartupEntry();
    if (argument == UNINSTALL_SWITCH) return 0;

    qv::platform::SetInstallUiLevel(qv::platform::kInstallUiBasic | qv::platform::kInstallUiHideCancel);
    if (qv::platform::RemoveProduct(argument) == qv::platform::msi::kSuccess) ShowRemovedMessage();
    return 0;
}
