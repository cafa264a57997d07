/*
 * Supplies the bytes of a page's files, from a folder on disk or from a map in memory. Both answer
 * nothing for a file they cannot give, and the folder source rechecks location, type and size on
 * each read.
 */
#include "platform/html/page_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/base/unique_fd.h"

namespace qv::platform {

namespace {

std::optional<std::string> RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

}  // namespace

FolderPageSource::FolderPageSource(std::string folder, size_t maxFileBytes)
    : folder_(std::move(folder)), maxFileBytes_(maxFileBytes) {}

std::optional<std::string> FolderPageSource::Read(std::string_view path) const {
    auto root = RealPath(folder_);
    auto file = RealPath(folder_ + "/" + std::string(path));
    // The slash is part of the comparison: with root "/srv/lib", "/srv/library/a.js" differs at
    // the ninth character and is refused.
    if (!root || !file || file->compare(0, root->size() + 1, *root + "/") != 0) return std::nullopt;
    // The path is already resolved, so a link as its last part means it changed since, and the
    // open fails.
    UniqueFd fd(::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<size_t>(st.st_size) > maxFileBytes_) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        // Checked again while reading, as the file may have grown since fstat.
        if (bytes.size() > maxFileBytes_) return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> MemoryPageSource::Read(std::string_view path) const {
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

}  // namespace qv::platform
