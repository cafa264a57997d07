// Nicflip ACTION NETCFGINSTANCEID: "On", "Off" or "Restart" for one network adapter.
// The exit code is the outcome (a negative code reads as 256 plus the code).

#include <string>
#include <vector>

#include "platform/service/stop_signals.h"
#include "tools/adapter_state/nicflip.h"

int main(int argc, char** argv) {
    qv::platform::IgnoreBrokenPipeSignal();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    qv::platform::HostDeviceManager manager;
    return RunNicflip(manager, args);
}
