#include "app/zr32_sca_app.h"

#include "app/sca_log.h"
#include "app/sca_own_resources.h"
#include "app/sca_resources.h"
#include "app/zr32_sca_dlg.h"
#include "common/config_file.h"
#include "common/config_user_log_info.h"
#include "common/resource_module.h"
#include "platform/base/paths.h"
#include "platform/com/window_poster.h"

using namespace qv::platform;

namespace {

// The edition that message 5090 names.
constexpr const char* kEdition = "A";

}  // namespace

CZr32ScaApp::CZr32ScaApp(EventLoop& loop) : loop_(loop) {}

CZr32ScaApp::~CZr32ScaApp() {
    DestroyMainDialog();
    if (g_pScaLog == &log_) {
        g_pScaLog = nullptr;
        SetModuleLoggers(nullptr);
    }
}

int CZr32ScaApp::Run(const ScaAppOptions& options) {
    if (!InitInstance(options)) {
        ExitInstance();
        return exitCode_;
    }
    int code = loop_.Run();
    ExitInstance();
    return exitCode_ != kExitNormal ? exitCode_ : code;
}

bool CZr32ScaApp::InitInstance(const ScaAppOptions& options) {
    // The install folder (user.dat, the language folders) and the program folder are
    // both the running program's folder.
    programFolder_ = options.programFolder.empty() ? ProgramDir() : options.programFolder;
    installFolder_ = programFolder_;
    g_pScaLog = &log_;
    SetModuleLoggers(&log_);
    SetUpLog();
    LoadLanguage();
    if (auto title = LoadResString(AFX_IDS_APP_TITLE)) appName_ = *title;

    LogInfo(&log_, LOG_CAT_CLIENT, "SCAPP:{CZr32ScaApp::InitInstance} CZr32ScaApp::InitInstance path=%s",
            programFolder_.c_str());
    LogInfoId(&log_, LOG_CAT_CLIENT, MSG_SCAPP_EDITION, SCA_WINDOW_NAME, kEdition);

    // The name's socket is bound at once or not at all, so two quick starts cannot both
    // get past this. It is the name other programs look the user interface up by,
    // whatever the window's caption.
    auto claimed = WindowNameClaim::Claim(loop_, SCA_WINDOW_NAME, [this] {
        if (dialog_ && dialog_->GetSafeHwnd() != kNoWindow)
            (void)PostToWindow(dialog_->GetSafeHwnd(), ui_message::kClose);
    });
    if (!claimed) {
        exitCode_ = claimed.error().win32 == win32::kAlreadyExists ? kExitAlreadyRunning : kExitStartFailed;
        return false;
    }
    instance_.emplace(std::move(*claimed));
    // The client library posts its notifications to our windows through the shared runtime.
    qv::platform::com::SetWindowPoster(
        [](uint64_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
            return PostToWindow(static_cast<WindowHandle>(window), message, wParam, lParam).ok();
        });

    if (options.environment) {
        environment_ = *options.environment;
    } else {
        desktop_ = std::make_unique<CScaDesktop>(loop_, programFolder_);
        environment_ = desktop_->Environment();
    }
    return CreateMainDialog();
}

void CZr32ScaApp::SetUpLog() {
    log_.SetLogOut(LOG_OUT_FILE);
    log_.SetLevel(LOG_LEVEL_WARN);
    log_.SetDebugLevel(LOG_LEVEL_WARN);
    log_.SetDebugLogOut(LOG_OUT_NONE);
    maxConnections_ = 1;
    SetConfigFolder(installFolder_);
    // A user file that does not load leaves these defaults.
    if (userConfig_.Load()) ApplyUserLogInfo(*userConfig_.GetLogInfo(), log_);
}

void CZr32ScaApp::LoadLanguage() {
    resourceDll_ = LoadResourceDll(installFolder_);
    if (resourceDll_) {
        SetResourceModule(resourceDll_);
        LogInfo(&log_, LOG_CAT_CLIENT,
                "SCAPP:{CZr32ScaApp::InitInstance} CZr32ScaApp::InitInstance zr32res.dll load success");
        return;
    }
    SetResourceModule(ScaOwnResources());
}

bool CZr32ScaApp::CreateMainDialog() {
    dialog_ = std::make_unique<CZr32ScaDlg>(*this, environment_);
    if (!dialog_->Create() || dialog_->Ended()) {
        // A start-up that failed ends the program; it does not linger without a window.
        DestroyMainDialog();
        exitCode_ = kExitStartFailed;
        return false;
    }
    return true;
}

void CZr32ScaApp::DestroyMainDialog() {
    if (!dialog_) return;
    dialog_->DestroyWindow();
    dialog_.reset();
}

void CZr32ScaApp::OnAppExit() {
    LogInfoId(&log_, LOG_CAT_CLIENT, MSG_SCAPP_ON_APP_EXIT);
    if (dialog_) dialog_->DestroyWindow();
    loop_.Quit(kExitNormal);
}

int CZr32ScaApp::ExitInstance() {
    LogInfoId(&log_, LOG_CAT_CLIENT, MSG_SCAPP_EXIT_INSTANCE);
    DestroyMainDialog();
    instance_.reset();
    desktop_.reset();
    qv::platform::com::SetWindowPoster(nullptr);
    SetResourceModule(nullptr);
    resourceDll_.reset();
    return exitCode_;
}
