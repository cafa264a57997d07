#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/version/launcher_call.h"
#include "platform/ui/user_prompt.h"

class CLogOutput;

// The question that offers an update (string of the language resource library).
inline constexpr uint32_t IDS_UPDATE_AVAILABLE = 190;

struct VersionCheckSetup {
    // The update server's base URL (the client file's update list setting through the
    // client library); the list's name is appended to it.
    std::string updateListBase;
    // Where "VersionInfo" and Runwell are.
    std::string programFolder;
    LauncherCall launcher;
    // The question box's caption (the program's name) and owner.
    std::string caption;
    qv::platform::WindowHandle owner = qv::platform::kNoWindow;
    // Null: the process's prompt.
    std::shared_ptr<qv::platform::UserPrompt> prompt;
    CLogOutput* log = nullptr;
};

struct VersionCheckResult {
    // The installed version number: "VersionInfo"'s, 0 when it cannot be read.
    int32_t installed = 0;
    bool offered = false;
    int32_t newest = 0;
    bool accepted = false;
    // The launcher ran (and has ended).
    bool launched = false;
};

// The start-up step of the tray program: compares the installed version with the update
// list; when the list is newer, asks the user, and on consent runs the launcher with the
// newest number and waits until it has ended (the calling thread blocks meanwhile).
// Nothing here stops the start-up: an unreachable list offers nothing.
VersionCheckResult CheckVersion(const VersionCheckSetup& setup);
