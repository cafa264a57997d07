#include "platform/base/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qv::platform {

namespace {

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
    path.resize(n);
    return path;
}

std::string ProgramDir() {
    std::string path = ProgramPath();
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string StartupDir() {
    std::string config = FromEnv("XDG_CONFIG_HOME", "");
    if (config.empty()) config = JoinPath(FromEnv("HOME", "/root"), ".config");
    return JoinPath(config, "autostart");
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path += name;
    return path;
}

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
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos < path.size() && path[pos] != '/') continue;
        std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), mode) == 0 || errno == EEXIST) continue;
        return ErrorFromErrno(errno);
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return ErrorFromErrno(errno);
    if (!S_ISDIR(st.st_mode)) return Error{win32::kPathNotFound};
    return {};
}

}  // namespace qv::platform
