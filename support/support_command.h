#pragma once

#include <array>
#include <chrono>

// The programs whose output makes up most of the report. Each is run from a fixed place
// (the first of its paths that holds a program; never looked up in PATH) with fixed
// arguments, and for at most its time limit, so that no command can hold up the report.
struct SupportProgram {
    std::array<const char*, 4> paths;
    std::chrono::seconds limit;
};

inline constexpr SupportProgram SUPPORT_PROGRAM_UNAME{{"/usr/bin/uname", "/bin/uname"},
                                                      std::chrono::seconds(30)};
inline constexpr SupportProgram SUPPORT_PROGRAM_CAT{{"/usr/bin/cat", "/bin/cat"}, std::chrono::seconds(30)};
inline constexpr SupportProgram SUPPORT_PROGRAM_IP{{"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"},
                                                   std::chrono::seconds(30)};
// A trace through a network that drops its probes runs through every hop.
inline constexpr SupportProgram SUPPORT_PROGRAM_TRACEPATH{{"/usr/bin/tracepath", "/bin/tracepath"},
                                                          std::chrono::seconds(120)};

// A program with its arguments.
struct SupportCommand {
    const SupportProgram& program;
    std::array<const char*, 5> arguments;
};

// The system description (systeminfo).
inline constexpr SupportCommand SUPPORT_SYSTEM_COMMANDS[] = {
    {SUPPORT_PROGRAM_UNAME, {"-a"}},
    {SUPPORT_PROGRAM_CAT, {"/etc/os-release"}},
};
// The interface configuration (ipconfig /all).
inline constexpr SupportCommand SUPPORT_INTERFACE_COMMANDS[] = {
    {SUPPORT_PROGRAM_IP, {"addr", "show"}},
};
// The route table (route print).
inline constexpr SupportCommand SUPPORT_ROUTE_COMMANDS[] = {
    {SUPPORT_PROGRAM_IP, {"route"}},
    {SUPPORT_PROGRAM_IP, {"-6", "route", "show", "table", "all"}},
};
