#pragma once

#include <string>
#include <vector>

#include "platform/process/process.h"

// How the user interface has the launcher Runwell run with administrator rights: the
// Runwell of the user interface's own folder, its text as the one argument, through
// pkexec (or sudo) unless the program runs as root already.
class CLauncherStart {
public:
    virtual ~CLauncherStart() = default;
    // Starts Runwell with the text; with wait, returns once it has ended. False when it
    // could not be started.
    virtual bool Start(const std::string& text, bool wait) = 0;
};

// The programs that stand before Runwell's path: none for root; pkexec, whose polkit
// action names the installed Runwell; else sudo without a password prompt (a sudoers
// rule for Runwell); none when neither is installed. `root` and `exists` are the
// program's and the machine's, tests give their own.
std::vector<std::string> ElevationPrefix(bool root, bool (*exists)(const std::string& path));
std::vector<std::string> ElevationPrefix();

class CRunwellStart : public CLauncherStart {
public:
    CRunwellStart(std::string programFolder, std::vector<std::string> elevation);
    // Launchers still running get their time to end.
    ~CRunwellStart() override;

    bool Start(const std::string& text, bool wait) override;

private:
    void ReapEnded();

    std::string programFolder_;
    std::vector<std::string> elevation_;
    // Started without waiting; kept so that each is reaped, and never left behind.
    std::vector<qv::platform::Process> running_;
};
