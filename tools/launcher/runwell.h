#pragma once

#include <chrono>
#include <string>
#include <vector>

// Runwell, the one way up to root for the user interface: it starts the service in
// console mode ("Service") or runs the updater with the text it was given, after ending
// a copy of that program which still runs. It is reached through pkexec (or sudo),
// never setuid; its targets are the programs of its own folder, started with an argv.
//
//   CRunwell launcher({.folder = ProgramDir()});
//   return launcher.Run(args);   // always 0

struct RunwellOptions {
    std::string folder;  // Runwell's own folder: the only place its targets are taken from
    // systemd's tool, and the folder that exists while systemd runs the machine.
    std::string systemctl = "/usr/bin/systemctl";
    std::string systemdRunFolder = "/run/systemd/system";
    std::chrono::milliseconds endGrace{3000};     // what a running copy gets to end by itself
    std::chrono::milliseconds serviceWait{3000};  // how long a started service is waited for
    std::chrono::milliseconds unitLimit{15000};   // how long systemctl may take
};

inline constexpr const char* RUNWELL_SERVICE_TEXT = "Service";
inline constexpr const char* RUNWELL_SERVICE_PROGRAM = "qvservice";
inline constexpr const char* RUNWELL_UPDATER_PROGRAM = "qvupdate";
inline constexpr const char* RUNWELL_SERVICE_UNIT = "qvservice.service";

class CRunwell {
public:
    enum class Request { kNothing, kService, kUpdater };

    explicit CRunwell(RunwellOptions options);

    // What the arguments (those after the program name) ask for: exactly "Service",
    // compared with case, restarts the service; nothing, or one empty argument, does
    // nothing; anything else goes to the updater as its arguments.
    static Request Classify(const std::vector<std::string>& args);

    int Run(const std::vector<std::string>& args);

    // Whether systemd manages the service here: systemd runs the machine and knows the
    // service's unit.
    bool SystemdManagesService() const;

private:
    void RestartService();
    void RunUpdater(const std::vector<std::string>& args);
    // Ends every running copy of the program (by its exact name) but those systemd runs
    // as the given unit; true when one was found.
    bool EndProcessByName(const char* name, const std::string& exceptUnit = {}) const;
    void StartServiceUnit() const;
    void StartConsoleService() const;

    RunwellOptions options_;
};
