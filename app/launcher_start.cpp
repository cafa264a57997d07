#include "app/launcher_start.h"

#include <unistd.h>

#include "platform/base/paths.h"

using namespace qv::platform;

namespace {

constexpr const char* kLauncherName = "Runwell";
constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kSudo = "/usr/bin/sudo";
// Runwell's own longest work: a copy that does not end, then a start it waits for.
constexpr auto kLauncherEndWait = std::chrono::seconds(20);

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace

std::vector<std::string> ElevationPrefix(bool root, bool (*exists)(const std::string& path)) {
    if (root) return {};
    if (exists(kPkexec)) return {kPkexec};
    if (exists(kSudo)) return {kSudo, "-n", "--"};
    return {};
}

std::vector<std::string> ElevationPrefix() { return ElevationPrefix(::geteuid() == 0, Executable); }

CRunwellStart::CRunwellStart(std::string programFolder, std::vector<std::string> elevation)
    : programFolder_(std::move(programFolder)), elevation_(std::move(elevation)) {}

CRunwellStart::~CRunwellStart() {
    for (Process& launcher : running_) (void)launcher.Wait(kLauncherEndWait);
}

bool CRunwellStart::Start(const std::string& text, bool wait) {
    ReapEnded();
    std::vector<std::string> argv = elevation_;
    argv.push_back(JoinPath(programFolder_, kLauncherName));
    argv.push_back(text);
    ProcessOptions options;
    // pkexec asks on the terminal when there is no desktop agent.
    options.output = ChildOutput::kInherit;
    options.ownProcessGroup = false;
    auto launcher = Process::Start(argv, options);
    if (!launcher) return false;
    if (wait) {
        (void)launcher->Wait();
        return true;
    }
    running_.push_back(std::move(*launcher));
    return true;
}

void CRunwellStart::ReapEnded() {
    std::erase_if(running_, [](Process& launcher) {
        auto ended = launcher.Wait(std::chrono::milliseconds(0));
        return ended.ok();
    });
}
