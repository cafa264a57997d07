#include "app/version/launcher_call.h"

#include <unistd.h>

#include "platform/base/paths.h"
#include "platform/process/process.h"

using namespace qv::platform;

std::vector<std::string> DefaultLauncherElevation() {
    if (::geteuid() == 0) return {};
    return {LAUNCHER_ELEVATOR};
}

std::vector<std::string> LauncherCommand(const LauncherCall& call, const std::vector<std::string>& args) {
    std::vector<std::string> argv = call.elevation;
    argv.push_back(JoinPath(call.programFolder, LAUNCHER_PROGRAM));
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

Status RunLauncherAndWait(const LauncherCall& call, const std::vector<std::string>& args) {
    ProcessOptions options;
    // pkexec asks for the password on the terminal when no desktop agent answers, and
    // the updater shows its progress there and reads its question's answer from it.
    options.output = ChildOutput::kInherit;
    options.inheritInput = true;
    options.ownProcessGroup = false;
    auto launcher = Process::Start(LauncherCommand(call, args), options);
    if (!launcher) return launcher.error();
    auto ended = launcher->Wait();
    if (!ended) return ended.error();
    return {};
}
