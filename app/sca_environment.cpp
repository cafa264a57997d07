#include "app/sca_environment.h"

#include <thread>

#include "platform/html/page_prompt.h"
#include "platform/html/tray_page.h"
#include "platform/process/process.h"
#include "platform/tray/status_notifier_tray.h"

using namespace qv::platform;

namespace {

constexpr const char* kServiceProgram = "qvservice";

}  // namespace

CScaDesktop::CScaDesktop(EventLoop& loop, const std::string& programFolder)
    : launcher_(std::make_unique<CRunwellStart>(LauncherCall{.programFolder = programFolder})) {
    // The panel's tray where it shows programs' icons, else the tray page in the browser.
    if (StatusNotifierTray::WatcherPresent())
        tray_ = std::make_unique<StatusNotifierTray>(loop, StatusNotifierTray::Options{});
    else
        tray_ = std::make_unique<TrayPage>(loop);
    // Boxes as the program's own pages (the terminal answers where no browser can show them).
    SetUserPrompt(std::make_shared<PagePrompt>());
}

CScaDesktop::~CScaDesktop() = default;

ScaEnvironment CScaDesktop::Environment() {
    ScaEnvironment environment;
    environment.tray = tray_.get();
    environment.launcher = launcher_.get();
    // The service runs as root: its program is seen by its command name.
    environment.serviceProcessRuns = [] { return !FindProcessesOfAnyUserByName(kServiceProgram).empty(); };
    environment.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
    environment.clock = &SteadyClock::System();
    environment.makeWindows = [](CScaDialogs::Setup setup) -> std::unique_ptr<CScaWindows> {
        return std::make_unique<CScaDialogs>(std::move(setup));
    };
    return environment;
}
