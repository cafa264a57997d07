#pragma once

#include <chrono>
#include <string>

// How long the installer lets a command run.
inline constexpr std::chrono::milliseconds RUN_COMMAND_LIMIT{1000};

// Runs a command line hidden (split as a Windows program splits it; the program is found
// in the installer's folder, then in the path) and appends what it writes to its
// standard output and error to output, read while it runs. 0 when the command ended,
// whatever its exit code; 1 when there is no command, it cannot be started, or it runs
// past the limit, in which case it and what it started are killed and the output ends
// with "\n....Timeout".
int RunCommand(const std::string& commandLine, std::string& output);
