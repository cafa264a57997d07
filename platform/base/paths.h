#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qv::platform {

// The folders every program uses; tests and the local demo move them with the
// environment variables QUVONET_RUNTIME_DIR, QUVONET_STATE_DIR, QUVONET_DOCUMENTS_DIR and
// QUVONET_PROGRAM_FILES_DIR.
std::string RuntimeDir();       // pipe and device sockets, lock files (/run/quvonet)
std::string StateDir();         // the registry store (/var/lib/quvonet)
std::string DocumentsDir();     // the common Documents folder (/var/lib/quvonet/Documents)
std::string ProgramFilesDir();  // where programs are installed, Program Files (/opt)
std::string ProgramPath();      // the running executable
std::string ProgramDir();       // its folder, without a trailing separator
std::string StartupDir();       // the user's autostart folder
// The user's desktop folder: XDG_DESKTOP_DIR of the user's folder settings, else
// ~/Desktop; the home folder when that folder does not exist.
std::string DesktopDir();

std::string JoinPath(std::string_view folder, std::string_view name);

// The part after the last '\' or '/', the separators the system's paths may hold.
std::string_view LastPathComponent(std::string_view path);

bool IsDirectory(const std::string& path);

// mkdir -p; folders that exist already are fine.
Status CreateDirectories(const std::string& path, unsigned mode = 0755);

}  // namespace qv::platform
