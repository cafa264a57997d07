/*
 * Links processes to systemd services: one direction reads a process's cgroup text to find its
 * unit, the other runs systemctl to stop a unit or to ask for its main process. Unit names pass
 * the same check whether they come from the cgroup text or from the caller, so what is found here
 * can be handed straight to the calls that run systemctl. Those calls block until systemctl ends
 * or the limit runs out.
 */
#include <cstdlib>
#include <sstream>

#include "platform/base/file.h"
#include "platform/process/process.h"

namespace qv::platform {
namespace {

constexpr std::string_view kSystemSlice = "/system.slice/";
constexpr std::string_view kServiceSuffix = ".service";
// Tried in order; the first one that may be executed decides the result, and its failure does not
// lead to the next.
constexpr const char* kSystemctlPaths[] = {"/usr/bin/systemctl", "/bin/systemctl"};
// Present while systemd (or the machine's service manager) runs.
constexpr const char* kServiceManagerMark = "/run/systemd/system";

// A unit name as systemd writes it: no separator, nothing a command line could take
// for an option.
bool IsUnitName(std::string_view name) {
    // The suffix alone is no name: ".service" has exactly the suffix's length and is refused.
    if (name.size() <= kServiceSuffix.size() || !name.ends_with(kServiceSuffix) || name.front() == '-')
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.' || c == '@' || c == '\\' || c == ':';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> ServiceUnitFromCgroup(std::string_view cgroupText) {
    std::istringstream lines{std::string(cgroupText)};
    std::string line;
    while (std::getline(lines, line)) {
        // "0::/system.slice/qvservice.service" (the unified hierarchy), or a v1 line
        // of the systemd controller: "1:name=systemd:/system.slice/qvservice.service".
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto second = line.find(':', colon + 1);
        if (second == std::string::npos) continue;
        // In "0::/system.slice/..." the colons stand at 1 and 2, so the controller is empty; in
        // "1:name=systemd:/..." they stand at 1 and 14, which leaves the 12 characters
        // "name=systemd". Lines of other v1 controllers are skipped.
        std::string_view controller(line.data() + colon + 1, second - colon - 1);
        if (!controller.empty() && controller != "name=systemd") continue;
        std::string_view path(line.data() + second + 1, line.size() - second - 1);
        if (!path.starts_with(kSystemSlice)) continue;
        path.remove_prefix(kSystemSlice.size());
        // A service may have groups of its own below it: "qvservice.service/worker" still gives
        // "qvservice.service". Without a further '/', find returns npos and the whole rest is
        // taken.
        std::string_view unit = path.substr(0, path.find('/'));
        // The views point into line, which the next getline overwrites, so the result is a copy.
        if (IsUnitName(unit)) return std::string(unit);
    }
    return std::nullopt;
}

std::optional<std::string> ServiceUnitOf(pid_t pid) {
    auto text = ReadWholeFile("/proc/" + std::to_string(pid) + "/cgroup", 1 << 16);
    if (!text) return std::nullopt;
    return ServiceUnitFromCgroup(*text);
}

Status StopServiceUnit(const std::string& unit, std::chrono::milliseconds limit) {
    if (!IsUnitName(unit)) return Error{win32::kInvalidParameter};
    for (const char* systemctl : kSystemctlPaths) {
        if (::access(systemctl, X_OK) != 0) continue;
        auto exit = RunProcess({systemctl, "stop", "--", unit}, limit);
        if (!exit) return exit.error();
        // Tested before Succeeded, which is false for a killed child too and would turn the
        // time-out into a general failure.
        if (exit->killed) return Error{win32::kWaitTimeout};
        return exit->Succeeded() ? Status{} : Status{Error{win32::kGenFailure}};
    }
    return Error{win32::kFileNotFound};
}

std::optional<pid_t> ServiceUnitMainPid(const std::string& unit, std::chrono::milliseconds limit) {
    // The mark is looked for first, so that no child is started on a machine where systemctl would
    // have no manager to ask.
    if (!IsUnitName(unit) || ::access(kServiceManagerMark, F_OK) != 0) return std::nullopt;
    for (const char* systemctl : kSystemctlPaths) {
        if (::access(systemctl, X_OK) != 0) continue;
        ProcessOptions options;
        options.output = ChildOutput::kCapture;
        std::string text;
        auto exit = RunProcess({systemctl, "show", "--property=MainPID", "--value", "--", unit}, limit,
                               options, &text);
        if (!exit || !exit->Succeeded()) return std::nullopt;
        char* end = nullptr;
        long pid = std::strtol(text.c_str(), &end, 10);
        // The expected text is one number and a line end, such as "1234\n". A unit without a main
        // process reports 0, which is no process id, and empty output leaves end at the start.
        if (end == text.c_str() || pid <= 0 || (*end != '\0' && *end != '\n')) return std::nullopt;
        return static_cast<pid_t>(pid);
    }
    return std::nullopt;
}

}  // namespace qv::platform
