#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// pkexec starts Runwell with a clean environment, and sudo keeps little of it; the
// updater, which starts the user interface again for the user, needs the user's desktop
// session. The session is taken from the nearest ancestor process that runs as the user
// who asked for Runwell (PKEXEC_UID, SUDO_UID), and only these variables, and only
// values that hold no control character, are taken over.
inline constexpr std::string_view SESSION_VARIABLES[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                                         "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};

// "NAME=value" settings of the session variables in a process environment block (the
// NUL-separated bytes of /proc/N/environ); the first setting of a name counts.
std::vector<std::string> SessionSettingsFrom(std::string_view environBlock);

// The real user id of a process, and its parent, from /proc/N/status.
std::optional<uid_t> ProcessRealUid(pid_t pid);
std::optional<pid_t> ProcessParent(pid_t pid);

// The session settings of the invoking user's nearest ancestor of this process (up to a
// few generations), or none when Runwell was not started for another user's request.
std::vector<std::string> InvokingSessionSettings();

// Puts each setting into this process's environment where that variable is not set.
void AdoptSessionSettings(const std::vector<std::string>& settings);
