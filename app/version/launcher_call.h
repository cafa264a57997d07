#pragma once

#include <string>
#include <vector>

#include "platform/base/result.h"

// Runwell, the launcher that runs the updater (and the service) with root's rights. It
// lies in the program folder and is started through pkexec, with an argv, never through
// a shell:
//
//   LauncherCall call{.programFolder = ProgramDir()};
//   RunLauncherAndWait(call, {"12"});   // pkexec /opt/Quvo/Quvonet/Runwell 12
inline constexpr const char* LAUNCHER_PROGRAM = "Runwell";
inline constexpr const char* LAUNCHER_ELEVATOR = "/usr/bin/pkexec";

// What the launcher is started through: pkexec, or nothing for a program that runs as
// root already.
std::vector<std::string> DefaultLauncherElevation();

struct LauncherCall {
    std::string programFolder;
    std::vector<std::string> elevation = DefaultLauncherElevation();
};

// The launcher's command line with these arguments.
std::vector<std::string> LauncherCommand(const LauncherCall& call, const std::vector<std::string>& args);

// Starts the launcher and waits until it has ended, without a time limit; the error
// when it could not be started.
qv::platform::Status RunLauncherAndWait(const LauncherCall& call, const std::vector<std::string>& args);
