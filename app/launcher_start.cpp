#include "app/launcher_start.h"

using namespace qv::platform;

namespace {

// Runwell's own longest work: a copy that does not end, then a start it waits for.
constexpr auto kLauncherEndWait = std::chrono::seconds(20);

}  // namespace

CRunwellStart::CRunwellStart(LauncherCall call) : call_(std::move(call)) {}

CRunwellStart::~CRunwellStart() {
    for (Process& launcher : running_) (void)launcher.Wait(kLauncherEndWait);
}

bool CRunwellStart::Start(const std::string& text, bool wait) {
    ReapEnded();
    ProcessOptions options;
    // pkexec asks on the terminal when there is no desktop agent.
    options.output = ChildOutput::kInherit;
    options.inheritInput = true;
    options.ownProcessGroup = false;
    auto launcher = Process::Start(LauncherCommand(call_, {text}), options);
    if (!launcher) return false;
    if (wait) {
        (void)launcher->Wait();
        return true;
    }
    running_.push_back(std::move(*launcher));
    return true;
}

void CRunwellStart::ReapEnded() {
    std::erase_if(running_,
                  [](Process& launcher) { return launcher.Wait(std::chrono::milliseconds(0)).ok(); });
}
