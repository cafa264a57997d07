#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/installer/desktop_user.h"

namespace qv::platform {

// The startup shortcut: an XDG autostart entry, one name everywhere.
inline constexpr std::string_view kStartupEntryName = "Quvo.desktop";

// The entry in the user's autostart folder: the folder of this process's environment
// when it runs as that user, else the one in the user's home.
std::string StartupEntryPath(const DesktopUser& user);

// Deletes the desktop user's entry, working as that user; an entry that is not there is
// no failure.
Status DeleteStartupEntry();

}  // namespace qv::platform
