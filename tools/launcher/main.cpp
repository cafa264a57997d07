// Runwell [Service | UPDATER ARGUMENTS...]: starts the service in console mode, or runs
// the updater with the arguments and waits for it. Reached through pkexec or sudo; the
// exit code is always 0.

#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/service/stop_signals.h"
#include "tools/launcher/runwell.h"

int main(int argc, char** argv) {
    qv::platform::IgnoreBrokenPipeSignal();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    CRunwell launcher({.folder = qv::platform::ProgramDir()});
    return launcher.Run(args);
}
