/*
 * Works out where the desktop user's autostart entry lies and deletes it under that user's
 * identity.
 */
#include "platform/installer/startup_entry.h"

#include <unistd.h>

#include <cerrno>

#include "platform/base/paths.h"

namespace qv::platform {

std::string StartupEntryPath(const DesktopUser& user) {
    std::string folder = user.elevated ? JoinPath(JoinPath(user.home, ".config"), "autostart") : StartupDir();
    return JoinPath(folder, kStartupEntryName);
}

Status DeleteStartupEntry() {
    auto user = CurrentDesktopUser();
    if (!user) return user.error();
    const std::string path = StartupEntryPath(*user);
    // The lambda returns errno itself, so the cause of a failed unlink comes back as the result of
    // RunAsUser.
    auto deleted = RunAsUser(*user, [&] { return ::unlink(path.c_str()) == 0 ? 0 : errno; });
    if (!deleted) return deleted.error();
    // ENOTDIR means that a part of the path is no folder, so there is no entry either.
    if (*deleted == 0 || *deleted == ENOENT || *deleted == ENOTDIR) return {};
    return ErrorFromErrno(*deleted);
}

}  // namespace qv::platform
