/*
 * Recovers the desktop session variables of the user who asked for this program and puts them into
 * its own environment. InvokingSessionSettings gets that user's id from the environment, climbs
 * the parent chain through /proc until a process has the same real id, and filters that process's
 * environment block with SessionSettingsFrom. AdoptSessionSettings then applies the result, which
 * must happen before a child that is to inherit it is started.
 */
#include "tools/launcher/session_environment.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "platform/base/file.h"

namespace {

constexpr size_t kEnvironMaxBytes = 1 << 20;
constexpr size_t kValueMaxBytes = 4096;
// pkexec runs Runwell in place of itself, so the asking program is its parent; sudo adds
// a process or two between them.
constexpr int kGenerations = 4;

bool IsSessionVariable(std::string_view name) {
    return std::find(std::begin(SESSION_VARIABLES), std::end(SESSION_VARIABLES), name) !=
           std::end(SESSION_VARIABLES);
}

// Refuses empty values too. Bytes from 0x80 up pass, so UTF-8 paths are kept; the unsigned cast
// matters because a signed char would make those bytes negative and thus less than 0x20.
bool IsCleanValue(std::string_view value) {
    if (value.empty() || value.size() > kValueMaxBytes) return false;
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

std::optional<long> StatusField(pid_t pid, std::string_view field) {
    auto text = qv::platform::ReadWholeFile("/proc/" + std::to_string(pid) + "/status", 1 << 16);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        // The colon must follow the field name directly, so a longer name with the same beginning
        // does not match.
        if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != ':') continue;
        const char* start = line.c_str() + field.size() + 1;
        char* end = nullptr;
        errno = 0;
        // strtol skips the leading tab and stops after the first number. A Uid line holds the
        // real, effective, saved and file system ids in that order, so "Uid:\t1000\t0\t0\t0" gives
        // 1000, the real one.
        long value = std::strtol(start, &end, 10);
        if (errno != 0 || end == start) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<uid_t> InvokingUid() {
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
        const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): one thread
        if (!value || !*value) continue;
        char* end = nullptr;
        errno = 0;
        unsigned long uid = std::strtoul(value, &end, 10);
        if (errno == 0 && *end == '\0' && uid <= UINT_MAX) return static_cast<uid_t>(uid);
        // The first variable that is set and not empty decides: a malformed PKEXEC_UID such as
        // "1000x" ends the search instead of falling back to SUDO_UID.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> SessionSettingsFrom(std::string_view environBlock) {
    std::vector<std::string> settings;
    std::vector<std::string_view> seen;
    while (!environBlock.empty()) {
        size_t end = environBlock.find('\0');
        std::string_view entry = environBlock.substr(0, end);
        // A last entry without a terminator takes the whole rest of the block, which is then
        // emptied so that the loop ends.
        environBlock.remove_prefix(end == std::string_view::npos ? environBlock.size() : end + 1);
        size_t equals = entry.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view name = entry.substr(0, equals);
        if (!IsSessionVariable(name) || std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        // The name is recorded before its value is checked, so a refused first value is not
        // replaced by a later duplicate.
        seen.push_back(name);
        if (IsCleanValue(entry.substr(equals + 1))) settings.emplace_back(entry);
    }
    return settings;
}

std::optional<uid_t> ProcessRealUid(pid_t pid) {
    auto uid = StatusField(pid, "Uid");
    if (!uid || *uid < 0) return std::nullopt;
    return static_cast<uid_t>(*uid);
}

std::optional<pid_t> ProcessParent(pid_t pid) {
    auto parent = StatusField(pid, "PPid");
    // A parent id of 0 means there is no parent to visit, which ends the climb.
    if (!parent || *parent <= 0) return std::nullopt;
    return static_cast<pid_t>(*parent);
}

std::vector<std::string> InvokingSessionSettings() {
    std::optional<uid_t> uid = InvokingUid();
    if (!uid) return {};
    std::optional<pid_t> ancestor = ::getppid();
    for (int generation = 0; generation < kGenerations && ancestor; ++generation) {
        // An unreadable status gives an empty optional, which never equals the known uid, so that
        // process counts as no match.
        if (ProcessRealUid(*ancestor) == uid) {
            auto block = qv::platform::ReadWholeFile("/proc/" + std::to_string(*ancestor) + "/environ",
                                                     kEnvironMaxBytes);
            // The nearest match is final: if its environment cannot be read, the result is empty
            // and no older ancestor is tried.
            return block ? SessionSettingsFrom(*block) : std::vector<std::string>{};
        }
        ancestor = ProcessParent(*ancestor);
    }
    return {};
}

void AdoptSessionSettings(const std::vector<std::string>& settings) {
    for (const std::string& setting : settings) {
        size_t equals = setting.find('=');
        if (equals == std::string::npos) continue;
        std::string name = setting.substr(0, equals);
        // NOLINTNEXTLINE(concurrency-mt-unsafe): Runwell runs one thread
        ::setenv(name.c_str(), setting.c_str() + equals + 1, 0);
    }
}
