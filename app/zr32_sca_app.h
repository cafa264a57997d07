#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/sca_environment.h"
#include "common/config_connection_list.h"
#include "common/config_user.h"
#include "common/config_zr_client.h"
#include "common/log_output.h"
#include "common/resource_dll.h"
#include "platform/ui/event_loop.h"
#include "platform/ui/window_name.h"

class CZr32ScaDlg;

struct ScaAppOptions {
    // The folder of the running program (/proc/self/exe) when empty.
    std::string programFolder;
    // The desktop's when left empty.
    std::optional<ScaEnvironment> environment;
};

// The tray program: it prepares the log writer and the language resource library,
// refuses to run twice for one user, and creates the hidden main window that does the
// rest (CZr32ScaDlg).
class CZr32ScaApp {
public:
    // Exit codes: the end of a run, another instance of the user's running, and a
    // start-up that failed.
    static constexpr int kExitNormal = 0;
    static constexpr int kExitAlreadyRunning = 0;
    static constexpr int kExitStartFailed = 2;

    explicit CZr32ScaApp(qv::platform::EventLoop& loop);
    ~CZr32ScaApp();
    CZr32ScaApp(const CZr32ScaApp&) = delete;
    CZr32ScaApp& operator=(const CZr32ScaApp&) = delete;

    // The program's life: InitInstance, the event loop, ExitInstance. Returns the exit code.
    int Run(const ScaAppOptions& options = {});

    // False when the program is to end at once (exit code in GetExitCode()).
    bool InitInstance(const ScaAppOptions& options);
    // The exit command of the tray menu.
    void OnAppExit();
    int ExitInstance();

    CLogOutput* GetLog() { return &log_; }
    const std::string& GetProgramFolder() const { return programFolder_; }
    const std::string& GetInstallFolder() const { return installFolder_; }
    uint32_t GetMaxConnections() const { return maxConnections_; }
    const std::string& GetAppName() const { return appName_; }
    bool HasResourceDll() const { return resourceDll_ != nullptr; }
    CZr32ScaDlg* GetMainDialog() const { return dialog_.get(); }
    qv::platform::EventLoop& GetLoop() { return loop_; }
    int GetExitCode() const { return exitCode_; }

private:
    void SetUpLog();
    void LoadLanguage();
    bool CreateMainDialog();
    void DestroyMainDialog();

    qv::platform::EventLoop& loop_;
    CLogOutput log_;
    ResourceDll resourceDll_;
    // Every walk over the connections stops at this many: the user interface shows the first.
    uint32_t maxConnections_ = 32;
    CConfigZRClient clientConfig_;
    CConfigConnectionList connectionConfig_;
    CConfigUser userConfig_;
    std::string programFolder_;
    std::string installFolder_;
    std::string appName_ = "qvapp";
    std::unique_ptr<CScaDesktop> desktop_;
    ScaEnvironment environment_;
    std::optional<qv::platform::WindowNameClaim> instance_;
    std::unique_ptr<CZr32ScaDlg> dialog_;
    int exitCode_ = kExitNormal;
};
