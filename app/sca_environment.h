#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/launcher_start.h"
#include "app/windows/sca_dialogs.h"
#include "platform/base/clock.h"
#include "platform/tray/tray_host.h"
#include "platform/ui/event_loop.h"

// What the tray program reaches beyond its own objects: the desktop's tray, the launcher,
// the machine's process list and the time its start-up waits block for. The program
// runs on the desktop's; tests put recorders and fakes in their place.
struct ScaEnvironment {
    qv::platform::TrayHost* tray = nullptr;
    CLauncherStart* launcher = nullptr;
    // Whether a service program runs on the machine (whatever user it runs as).
    std::function<bool()> serviceProcessRuns;
    // The waits of the start-up, which block the user-interface thread as they must.
    std::function<void(std::chrono::milliseconds)> sleep;
    qv::platform::SteadyClock* clock = nullptr;
    // The windows the tray opens: these, else those made by makeWindows (the program's
    // pages) once the client library's objects exist; with neither, none opens.
    CScaWindows* windows = nullptr;
    std::function<std::unique_ptr<CScaWindows>(CScaDialogs::Setup)> makeWindows;
    // The tray icons by number; empty: the program's own.
    std::function<std::optional<qv::platform::TrayImage>(uint32_t)> loadIcon;
};

// The desktop's: the tray icon on the session bus (or the tray page), the boxes as pages,
// Runwell from the program folder through pkexec, the process list, the real clock.
class CScaDesktop {
public:
    CScaDesktop(qv::platform::EventLoop& loop, const std::string& programFolder);
    ~CScaDesktop();

    ScaEnvironment Environment();

private:
    std::unique_ptr<qv::platform::TrayHost> tray_;
    std::unique_ptr<CLauncherStart> launcher_;
};
