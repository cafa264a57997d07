#pragma once

#include <optional>
#include <string>

#include "platform/base/result.h"

// The start-with-the-desktop shortcut of the tray program: the autostart entry
// "Quvo.desktop" in the user's autostart folder (the installer and the uninstall helper
// use the same name).
inline constexpr const char* STARTUP_SHORTCUT_NAME = "Quvo.desktop";

std::string StartupShortcutPath();
bool StartupShortcutExists();
// Makes the entry for the program (its folder as the working folder) unless one exists;
// the folder is made when missing.
qv::platform::Status CreateStartupShortcut(const std::string& programPath, const std::string& displayName);
// An entry that is not there is no failure.
qv::platform::Status DeleteStartupShortcut();

// The entry's text; nothing when the program path or name cannot be written into one
// (a line break, say).
std::optional<std::string> StartupShortcutText(const std::string& programPath,
                                               const std::string& displayName);
