#pragma once

#include <string>
#include <vector>

#include "app/version/launcher_call.h"
#include "platform/process/process.h"

// How the user interface has the launcher Runwell run with administrator rights (see
// launcher_call.h): the start-up starts it for the service and goes on, the version
// check waits for it.
class CLauncherStart {
public:
    virtual ~CLauncherStart() = default;
    // Starts Runwell with the text as its one argument; with wait, returns once it has
    // ended. False when it could not be started.
    virtual bool Start(const std::string& text, bool wait) = 0;
};

class CRunwellStart : public CLauncherStart {
public:
    explicit CRunwellStart(LauncherCall call);
    // Launchers still at work get their time to end.
    ~CRunwellStart() override;

    bool Start(const std::string& text, bool wait) override;

private:
    void ReapEnded();

    LauncherCall call_;
    // Started without waiting; kept so that each is reaped, and never left behind.
    std::vector<qv::platform::Process> running_;
};
