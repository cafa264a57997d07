/*
 * Works out folder paths from environment variables with fixed fallbacks, and holds the helpers
 * that join, split, test and create paths. The environment is read anew on each call, so nothing
 * is cached and a changed variable counts from the next call on. The folder getters create
 * nothing; a caller that needs the folder to exist runs CreateDirectories first, as
 * NamedMutex::Acquire does.
 */
#include "platform/base/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace qv::platform {

namespace {

// A variable that is set but empty counts as unset.
std::string FromEnv(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

}  // namespace

std::string RuntimeDir() { return FromEnv("QUVONET_RUNTIME_DIR", "/run/quvonet"); }

std::string StateDir() { return FromEnv("QUVONET_STATE_DIR", "/var/lib/quvonet"); }

std::string DocumentsDir() { return FromEnv("QUVONET_DOCUMENTS_DIR", "/var/lib/quvonet/Documents"); }

std::string ProgramFilesDir() { return FromEnv("QUVONET_PROGRAM_FILES_DIR", "/opt"); }

std::string ProgramPath() {
    std::string path(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero; its return value is the length.
    path.resize(n);
    return path;
}

std::string ProgramDir() {
    std::string path = ProgramPath();
    auto slash = path.rfind('/');
    // "/opt/a/b" gives "/opt/a", while "/b" keeps its slash and gives "/". An empty path, from a
    // failed ProgramPath, gives ".".
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string StartupDir() {
    std::string config = FromEnv("XDG_CONFIG_HOME", "");
    if (config.empty()) config = JoinPath(FromEnv("HOME", "/root"), ".config");
    return JoinPath(config, "autostart");
}

namespace {

std::string HomeDir() { return FromEnv("HOME", "/root"); }

// XDG_DESKTOP_DIR="$HOME/..." or an absolute path, as the user's folder settings
// (user-dirs.dirs) write it; nothing when the line is missing or malformed.
std::string ConfiguredDesktop(const std::string& home) {
    std::string config = FromEnv("XDG_CONFIG_HOME", "");
    if (config.empty()) config = JoinPath(home, ".config");
    std::ifstream file(JoinPath(config, "user-dirs.dirs"));
    std::string line;
    std::string found;
    // The loop runs on after a match, so the last usable line wins.
    while (std::getline(file, line)) {
        constexpr std::string_view kKey = "XDG_DESKTOP_DIR=\"";
        // The size test makes the closing quote a different character from the opening one that
        // ends kKey.
        if (!line.starts_with(kKey) || line.size() < kKey.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
        if (value.starts_with("$HOME/")) {
            found = JoinPath(home, value.substr(6));
        } else if (value == "$HOME") {
            found = home;
        } else if (value.starts_with("/")) {
            // Other values, such as a relative path, leave an earlier find in place.
            found = value;
        }
    }
    return found;
}

}  // namespace

std::string DesktopDir() {
    std::string home = HomeDir();
    std::string desktop = ConfiguredDesktop(home);
    if (desktop.empty()) desktop = JoinPath(home, "Desktop");
    return IsDirectory(desktop) ? desktop : home;
}

// An empty folder returns the name unchanged, and a slash is added only where the folder lacks
// one: "/" and "b" give "/b". A leading slash in the name is not removed.
std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path += name;
    return path;
}

// A path that ends in a separator gives an empty view. The result points into the caller's text
// and must not outlive it.
std::string_view LastPathComponent(std::string_view path) {
    auto sep = path.find_last_of("\\/");
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status CreateDirectories(const std::string& path, unsigned mode) {
    if (path.empty()) return Error{win32::kPathNotFound};
    // Each prefix that ends before a slash is made in turn, then the whole path: "/a/b" makes
    // "/a", then "/a/b". Starting at 1 skips the empty prefix before a leading slash.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos < path.size() && path[pos] != '/') continue;
        std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), mode) == 0 || errno == EEXIST) continue;
        return ErrorFromErrno(errno);
    }
    // mkdir reports EEXIST for a plain file too, so only this check shows that the path ends in a
    // folder.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return ErrorFromErrno(errno);
    if (!S_ISDIR(st.st_mode)) return Error{win32::kPathNotFound};
    return {};
}

}  // namespace qv::platform
