// qvpackage: the steps of the installation package's maintainer scripts that need the
// product's own code, run from the installation folder.
//
//   qvpackage documents                 the configuration documents the folder lacks
//   qvpackage adapter add|remove        the adapter's device node
//   qvpackage library register|unregister FILE   a library's own registration
#include <csignal>
#include <cstdio>
#include <string>

#include "packaging/qvpackage/package_actions.h"
#include "platform/base/paths.h"

namespace {

constexpr const char* USAGE =
    "usage: qvpackage documents | adapter add|remove | library register|unregister FILE\n";

int Usage() {
    std::fputs(USAGE, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::string folder = qv::platform::ProgramDir();
    std::string action = argc > 1 ? argv[1] : "";
    std::string step = argc > 2 ? argv[2] : "";
    if (action == "documents" && argc == 2) return WriteMissingDocuments(folder);
    if (action == "adapter" && argc == 3 && (step == "add" || step == "remove")) {
        std::string hardwareId = InstalledHardwareId(folder);
        return step == "add" ? AddAdapter(hardwareId) : RemoveAdapters(hardwareId);
    }
    if (action == "library" && argc == 4 && (step == "register" || step == "unregister")) {
        // Only a library of the installation folder.
        std::string name = argv[3];
        if (name.empty() || name.find('/') != std::string::npos) return Usage();
        return RegisterLibrary(qv::platform::JoinPath(folder, name), step == "unregister");
    }
    return Usage();
}
