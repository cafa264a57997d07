/*
 * Finds the system's network tools and runs them with a time limit, turning the outcome into a
 * Status. A tool that is not found gives an empty path, which RunIp passes on as argv[0] and
 * RunSystemTool reports as kFileNotFound.
 */
#include "platform/netconf/iproute.h"

#include <unistd.h>

namespace qv::platform {
namespace {

std::string FirstExecutable(std::initializer_list<const char*> candidates) {
    // The order is the preference: the first path this process may execute wins.
    for (const char* path : candidates) {
        if (::access(path, X_OK) == 0) return path;
    }
    return {};
}

}  // namespace

std::string IpProgram() { return FirstExecutable({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}); }

std::string BusyboxProgram() {
    return FirstExecutable({"/usr/bin/busybox", "/bin/busybox", "/usr/sbin/busybox", "/sbin/busybox"});
}

std::string ResolvectlProgram() { return FirstExecutable({"/usr/bin/resolvectl", "/bin/resolvectl"}); }

Status RunSystemTool(const std::vector<std::string>& argv, ChildOutput output) {
    if (argv.empty() || argv[0].empty()) return Error{win32::kFileNotFound};
    ProcessOptions options;
    options.output = output;
    auto exit = RunProcess(argv, kSystemToolLimit, options);
    if (!exit) return exit.error();
    // The tool ran but did not succeed; its own exit code is not passed on.
    if (!exit->Succeeded()) return Error{win32::kGenFailure};
    return {};
}

Status RunIp(const std::vector<std::string>& args, ChildOutput output) {
    std::vector<std::string> argv = {IpProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunSystemTool(argv, output);
}

}  // namespace qv::platform
