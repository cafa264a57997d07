#include "tools/launcher/runwell.h"

#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/paths.h"
#include "platform/process/pidfd.h"
#include "platform/process/process.h"
#include "tools/launcher/session_environment.h"

using namespace qv::platform;

namespace {

// This process's own user, for a program that must run with the same rights.
RunAs Self() {
    RunAs self{::geteuid(), ::getegid(), {}, "/"};
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(self.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        self.userName = found->pw_name;
        if (found->pw_dir && *found->pw_dir) self.home = found->pw_dir;
    }
    return self;
}

// Waits until a process that is not our child has ended, at most `limit`.
void WaitForEnd(pid_t pid, std::chrono::milliseconds limit) {
    UniqueFd pidfd(detail::PidfdOpen(pid));
    if (!pidfd.Valid()) return;
    pollfd fd{pidfd.Get(), POLLIN, 0};
    while (::poll(&fd, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
    }
}

}  // namespace

CRunwell::CRunwell(RunwellOptions options) : options_(std::move(options)) {}

CRunwell::Request CRunwell::Classify(const std::vector<std::string>& args) {
    if (args.empty() || (args.size() == 1 && args[0].empty())) return Request::kNothing;
    if (args.size() == 1 && args[0] == RUNWELL_SERVICE_TEXT) return Request::kService;
    return Request::kUpdater;
}

int CRunwell::Run(const std::vector<std::string>& args) {
    switch (Classify(args)) {
        case Request::kNothing:
            break;
        case Request::kService:
            RestartService();
            break;
        case Request::kUpdater:
            RunUpdater(args);
            break;
    }
    return 0;
}

bool CRunwell::SystemdManagesService() const {
    if (!IsDirectory(options_.systemdRunFolder) || ::access(options_.systemctl.c_str(), X_OK) != 0)
        return false;
    std::string state;
    ProcessOptions capture;
    capture.output = ChildOutput::kCapture;
    auto shown = RunProcess(
        {options_.systemctl, "show", "--property=LoadState", "--value", "--", RUNWELL_SERVICE_UNIT},
        options_.unitLimit, capture, &state);
    if (!shown || !shown->Succeeded()) return false;
    while (!state.empty() && (state.back() == '\n' || state.back() == ' ')) state.pop_back();
    return state == "loaded";
}

void CRunwell::RestartService() {
    if (SystemdManagesService()) {
        // A console-mode copy would hold the pipes the unit's service needs.
        EndProcessByName(RUNWELL_SERVICE_PROGRAM, RUNWELL_SERVICE_UNIT);
        StartServiceUnit();
        return;
    }
    EndProcessByName(RUNWELL_SERVICE_PROGRAM);
    StartConsoleService();
}

void CRunwell::RunUpdater(const std::vector<std::string>& args) {
    EndProcessByName(RUNWELL_UPDATER_PROGRAM);
    // The updater starts the user interface again for the user, on the user's desktop.
    AdoptSessionSettings(InvokingSessionSettings());
    std::vector<std::string> argv{JoinPath(options_.folder, RUNWELL_UPDATER_PROGRAM)};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    // The updater shows its progress and asks its question on our terminal, if we have one.
    options.output = ChildOutput::kInherit;
    options.inheritInput = true;
    options.ownProcessGroup = false;
    auto updater = Process::Start(argv, options);
    if (updater) (void)updater->Wait();
}

bool CRunwell::EndProcessByName(const char* name, const std::string& exceptUnit) const {
    bool found = false;
    for (pid_t pid : FindProcessesByName(name)) {
        if (pid == ::getpid()) continue;
        if (!exceptUnit.empty() && ServiceUnitOf(pid) == exceptUnit) continue;
        found = true;
        (void)EndProcess(pid, options_.endGrace, name);
    }
    return found;
}

void CRunwell::StartServiceUnit() const {
    // restart, not start: a unit whose service still runs is ended first, as a copy
    // outside systemd was.
    (void)RunProcess({options_.systemctl, "restart", "--no-ask-password", "--", RUNWELL_SERVICE_UNIT},
                     options_.unitLimit);
}

void CRunwell::StartConsoleService() const {
    auto service = StartDetached({JoinPath(options_.folder, RUNWELL_SERVICE_PROGRAM), "-d"}, Self());
    // The service in console mode keeps running: it gets time to open its pipes, and a
    // service that ends at once (another copy holds its mutex) ends the wait.
    if (service) WaitForEnd(*service, options_.serviceWait);
}
