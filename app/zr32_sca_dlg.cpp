/*
 * Runs the tray program's hidden main window from start-up to shut-down. Create makes the window
 * and calls OnInitDialog, which builds the client library's interfaces, checks the version,
 * connects to the service and then puts the tray icon up. From there messages arrive in
 * WindowProc, which passes timers, commands, library events and the icon's mouse messages to their
 * handlers. A failed start stores a result through EndDialog but leaves the window standing, so
 * the owner has to look at that result. Destroying the window runs OnDestroy, which saves the
 * settings, stops the timers and releases the interfaces before the event loop quits.
 */
#include "app/zr32_sca_dlg.h"

#include "app/sca_log.h"
#include "app/sca_messages.h"
#include "app/sca_own_resources.h"
#include "app/sca_resources.h"
#include "app/tray_icons.h"
#include "app/version/version_check.h"
#include "app/zr32_sca_app.h"
#include "common/resource_module.h"
#include "platform/com/bstr.h"
#include "platform/com/co_create.h"
#include "platform/locale/ui_language.h"
#include "platform/ui/event_loop.h"
#include "platform/ui/user_prompt.h"

using namespace qv::platform;
using namespace std::chrono_literals;
using qv::platform::com::UniqueBstr;

namespace {

constexpr auto kInitializeRetryWait = 1000ms;
// The pause comes before each try, so the first retry happens 100 ms after the launcher was asked.
constexpr auto kServiceRetryPause = 100ms;
// Waiting for a service the launcher started: 300 tries of 100 ms, measured as time,
// since a try that waits for a busy pipe takes far longer than its pause.
constexpr auto kServiceStartWait = 30s;
constexpr const char* kLauncherServiceText = "Service";

}  // namespace

CZr32ScaDlg::CZr32ScaDlg(CZr32ScaApp& app, const ScaEnvironment& environment)
    : app_(app), environment_(environment) {
    // The icons have to be there before Create, because OnInitDialog already hands the
    // not-connected one to AddTrayIcon.
    LoadIcons();
}

CZr32ScaDlg::~CZr32ScaDlg() {
    DestroyWindow();
    LogInfo(g_pScaLog, LOG_CAT_CLIENT,
            "SCAPP:{CZr32ScaDlg::~CZr32ScaDlg} CZr32ScaDlg::~CZr32ScaDlg is called");
}

// A loader supplied by the environment takes the place of LoadTrayIcon. An icon that cannot be
// loaded leaves its optional empty, and the tray routines then pass no icon.
void CZr32ScaDlg::LoadIcons() {
    auto load = environment_.loadIcon ? environment_.loadIcon : LoadTrayIcon;
    connectedIcon_ = load(IDI_CONNECTED);
    notConnectedIcon_ = load(IDI_NOT_CONNECTED);
    // The frames have consecutive ids and the first missing one ends the list: if offsets 0 to 3
    // load and 4 does not, there are four frames, and a later id is not tried.
    for (uint32_t i = 0; i < SCA_MAX_ANIMATION_ICONS; ++i) {
        auto frame = load(IDI_ANIMATION_FIRST + i);
        if (!frame) break;
        animationIcons_.push_back(std::move(*frame));
    }
}

bool CZr32ScaDlg::Create() {
    // Template 102's caption: the language resource library's, else the program's own.
    std::string text = app_.HasResourceDll() ? SCA_WINDOW_NAME : SCA_OWN_WINDOW_TEXT;
    // The callback holds this, so the object must outlive its window; the destructor sees to that
    // by destroying the window first.
    auto window = app_.GetLoop().AddWindow(text, [this](const WindowMessage& m) { return WindowProc(m); });
    if (!window) return false;
    // The handle is stored before OnInitDialog runs, since the library's notify window, the timers
    // and the tray icon are all bound to it.
    window_ = *window;
    OnInitDialog();
    // True says only that the window exists. A start-up that failed shows in Ended and GetResult.
    return true;
}

void CZr32ScaDlg::EndDialog(int result) {
    // The first result wins; a later call does not overwrite it.
    if (!result_) result_ = result;
}

void CZr32ScaDlg::DestroyWindow() {
    if (window_ == kNoWindow) return;
    // window_ is cleared only after the removal, because OnDestroy still needs the handle to stop
    // the timers and delete the tray icon.
    app_.GetLoop().RemoveWindow(window_);
    window_ = kNoWindow;
}

intptr_t CZr32ScaDlg::WindowProc(const WindowMessage& message) {
    switch (message.message) {
        case ui_message::kDestroy:
            OnDestroy();
            // The main window's end is the program's.
            app_.GetLoop().Quit(CZr32ScaApp::kExitNormal);
            return 0;
        case ui_message::kClose:
            // Closing only destroys the window; the loop is told to quit by the destroy message
            // that follows.
            DestroyWindow();
            return 0;
        case ui_message::kTimer:
            OnTimer(static_cast<uint32_t>(message.wParam));
            return 0;
        case ui_message::kCommand:
            OnCommand(static_cast<uint32_t>(message.wParam));
            return 0;
        case WM_SCA_CONNECTED_INFO:
            ShowConnectedInfo();
            return 0;
        case WM_SCA_NOTICE:
            ShowNotice(message.wParam);
            return 0;
        default:
            break;
    }
    if (message.message == g_uScaLibraryMessage) OnScalibMsg(message.wParam, message.lParam);
    if (message.message == g_uTaskbarIconMessage) OnTaskBarIcon(message.wParam, message.lParam);
    return 0;
}

// Returns true on every path, so failures are reported through EndDialog alone. The order matters:
// the version check and the connection both use interfaces that Zr32ScInit creates.
bool CZr32ScaDlg::OnInitDialog() {
    HRESULT hr = Zr32ScInit();
    if (FAILED(hr)) {
        ShowStartBox(IDS_START_FAILED);
        LogFatalId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_SCINIT_ERROR, hr);
        EndDialog(SCA_DIALOG_FAILED);
        return true;
    }
    CheckVersion();
    LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_UI_LANGUAGE, static_cast<int>(UserInterfaceLanguage()));

    hr = Zr32ConnectService();
    if (hr == S_OK) {
        // The message's error field has nothing to show on success.
        LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_SERVICE_START_SUCCESS, 0u);
        int32_t count = 0;
        HRESULT counted = Zr32GetConnectionsCount(count);
        // A count of 2, or a list that cannot be read, goes to the control server check; 0 means
        // the first connection has no usable account; -1 means there is no connection, and neither
        // branch runs.
        if (FAILED(counted) || count >= 1) {
            StartControlServerCheck();
        } else if (count == 0) {
            // The first connection lacks its account: sign up, then connect it.
            ShowSignUpDialog();
            Zr32IndexConnect(0, true);
        }
        // AddTrayIcon has already shown its box and ended the dialog when it returns false, so
        // nothing is left to do here.
        if (!AddTrayIcon()) return true;
        // The icon was added in its not-connected form without a tooltip; this call gives it the
        // real state.
        Zr32CheckConnectionStatus();
    } else if (hr == ZR32SC_E_SERVICE_STOPPED) {
        // A stopped service does not end the program. The icon goes up with a waiting text, while
        // the timer started by Zr32ConnectService and the mouse on the icon keep trying.
        if (!AddTrayIcon()) return true;
        NotifyTrayIcon(TrayOperation::kModify, SCA_TRAY_ICON_ID, nullptr, LoadText(IDS_SERVICE_WAITING),
                       nullptr);
        LogWarnId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_SERVICE_STOPPED, hr);
    } else {
        // The timeout code gets a text of its own because it means the service is held by another
        // client, not that it failed to start.
        ShowStartBox(hr == ZR32SC_E_TIMEOUT ? IDS_SERVICE_IN_USE : IDS_SERVICE_START_FAILED);
        LogFatalId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_SERVICE_START_ERROR, hr);
        EndDialog(SCA_DIALOG_FAILED);
    }
    return true;
}

bool CZr32ScaDlg::AddTrayIcon() {
    const TrayImage* icon = notConnectedIcon_ ? &*notConnectedIcon_ : nullptr;
    Status added = NotifyTrayIcon(TrayOperation::kAdd, SCA_TRAY_ICON_ID, icon, {}, nullptr);
    // A desktop that is still starting times out: the icon may have arrived all the same.
    while (!added && added.error().win32 == win32::kTimeout) {
        environment_.sleep(1000ms);
        // A modify can only succeed on an icon that is there, so it tells whether the timed-out
        // add arrived after all. If it fails, the icon is added again, and that second answer
        // decides whether the loop goes on: a timeout does, another error leaves it.
        added = NotifyTrayIcon(TrayOperation::kModify, SCA_TRAY_ICON_ID, icon, {}, nullptr);
        if (added) break;
        added = NotifyTrayIcon(TrayOperation::kAdd, SCA_TRAY_ICON_ID, icon, {}, nullptr);
    }
    if (added) return true;
    ShowStartBox(IDS_START_FAILED);
    LogFatalId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_ADD_ICON_FAILED, added.error().win32);
    EndDialog(SCA_DIALOG_FAILED);
    return false;
}

// Needs window_ to be set. On success all four interface pointers are filled; on failure the
// lambda logs the step's own message and releases whatever was obtained, so no half-built set
// remains.
HRESULT CZr32ScaDlg::Zr32ScInit() {
    auto fail = [this](uint32_t message, HRESULT hr) {
        LogFatalId(g_pScaLog, LOG_CAT_CLIENT, message, hr);
        ReleaseInterfaces();
        return hr;
    };
    HRESULT hr = CoCreateInstance(CLSID_Zr32ClientSC, nullptr, CLSCTX_INPROC_SERVER, IID_IZr32ClientSC,
                                  m_pClSc.OutVoid());
    if (FAILED(hr)) return fail(MSG_SCAPP_CO_CREATE_ERROR, hr);
    m_pClSc->SetLogOutObject(reinterpret_cast<uintptr_t>(app_.GetLog()));
    UniqueBstr folder = UniqueBstr::FromUtf8(app_.GetProgramFolder());
    hr = m_pClSc->Initialize(folder.Get());
    // Initialize gets one second chance after a second's wait; the second failure is final.
    if (FAILED(hr)) {
        environment_.sleep(kInitializeRetryWait);
        hr = m_pClSc->Initialize(folder.Get());
        if (FAILED(hr)) return fail(MSG_SCAPP_INITIALIZE_FAILED, hr);
    }
    hr = m_pClSc.As(m_pSCSys);
    if (FAILED(hr)) return fail(MSG_SCAPP_SYSTEM_INTERFACE_FAILED, hr);
    // The updater comes from the system interface, so m_pSCSys must be obtained first.
    hr = m_pSCSys->GetUpdateInterface(m_pUpdate.Out());
    if (FAILED(hr)) return fail(MSG_SCAPP_UPDATE_INTERFACE_FAILED, hr);
    hr = m_pClSc.As(m_pEvent);
    if (FAILED(hr)) return fail(MSG_SCAPP_EVENT_INTERFACE_FAILED, hr);
    hr = m_pEvent->SetEventMask(ZR32SC_EVENT_ALL);
    if (FAILED(hr)) return fail(MSG_SCAPP_SET_EVENT_MASK_FAILED, hr);
    // The last argument comes back as the message's lParam, which OnScalibMsg compares before it
    // reads the queue.
    hr = m_pEvent->SetNotifyWindow(window_, g_uScaLibraryMessage, SCA_LIBRARY_LPARAM);
    if (FAILED(hr)) return fail(MSG_SCAPP_SET_NOTIFY_WINDOW_FAILED, hr);
    return S_OK;
}

// Returns S_OK when connected, ZR32SC_E_TIMEOUT when another client holds the service,
// ZR32SC_E_SERVICE_STOPPED when it could not be reached in time or there is no client object, and
// -1 for other errors of the first try.
HRESULT CZr32ScaDlg::Zr32ConnectService() {
    if (!m_pClSc) return ZR32SC_E_SERVICE_STOPPED;
    auto connected = [] {
        LogInfo(g_pScaLog, LOG_CAT_CLIENT, "SCAPP:{CZr32ScaDlg::Zr32ConnectService} success");
        return S_OK;
    };
    auto busy = [](HRESULT hr) {
        LogFatal(
            g_pScaLog, LOG_CAT_CLIENT,
            "SCAPP:{CZr32ScaDlg::Zr32ConnectService} [E%08x]CZr32ScaDlg::Zr32ConnectService ConnectService() "
            "timeout error",
            hr);
        return hr;
    };
    HRESULT hr = m_pClSc->ConnectService();
    if (hr == S_OK) return connected();
    if (hr == ZR32SC_E_TIMEOUT) return busy(hr);
    if (hr != ZR32SC_E_SERVICE_STOPPED) {
        LogFatalId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_CONNECT_SERVICE_ERROR, hr);
        // The real code goes to the log only. As -1 is a failure that matches neither named code,
        // OnInitDialog shows its general start failure.
        return static_cast<HRESULT>(-1);
    }

    StartServiceByLauncher();
    auto deadline = environment_.clock->Now() + kServiceStartWait;
    // At least one try is made. Inside the loop errors other than the timeout are taken as a
    // service still starting, and are retried until 30 seconds have passed.
    do {
        environment_.sleep(kServiceRetryPause);
        hr = m_pClSc->ConnectService();
        if (hr == S_OK) return connected();
        // The service is up but another user's client holds it: no use waiting on.
        if (hr == ZR32SC_E_TIMEOUT) return busy(hr);
    } while (environment_.clock->Now() < deadline);

    // Trying goes on in OnTimer after this method returns, and a timer that already runs is left
    // alone.
    if (!serviceCheckTimer_) {
        StartServiceCheckTimer();
        LogWarn(g_pScaLog, LOG_CAT_CLIENT,
                "SCAPP:{CZr32ScaDlg::Zr32ConnectService} [W%08x]CZr32ScaDlg::Zr32ConnectService Service "
                "checktimer "
                "start",
                hr);
    } else {
        LogWarn(g_pScaLog, LOG_CAT_CLIENT,
                "SCAPP:{CZr32ScaDlg::Zr32ConnectService} [W%08x]CZr32ScaDlg::Zr32ConnectService Service "
                "checktimer "
                "already started",
                hr);
    }
    return ZR32SC_E_SERVICE_STOPPED;
}

void CZr32ScaDlg::StartServiceByLauncher() {
    // A service process that already runs is not launched again. Without that check in the
    // environment the launcher is asked anyway; its answer is ignored, because the retry loop
    // finds out whether the service came up.
    if (environment_.serviceProcessRuns && environment_.serviceProcessRuns()) return;
    if (environment_.launcher) (void)environment_.launcher->Start(kLauncherServiceText, false);
}

// The interfaces taken from the client go first, then the client is uninitialized and released. A
// second call does nothing, which matters because a failed Zr32ScInit is later followed by
// OnDestroy.
void CZr32ScaDlg::ReleaseInterfaces() {
    m_pUpdate.Reset();
    m_pSCSys.Reset();
    m_pEvent.Reset();
    if (m_pClSc) {
        m_pClSc->Uninitialize();
        m_pClSc.Reset();
    }
}

void CZr32ScaDlg::OnDestroy() {
    // Its notice must not come to a window that is going away.
    controlServerCheck_.Stop();
    if (accountCheck_) accountCheck_->Stop();
    // The own windows were given raw client and system pointers by Windows(), so they must be gone
    // before ReleaseInterfaces.
    ownWindows_.reset();
    // The user's settings reach the service before it is told to stop.
    if (m_pSCSys) {
        m_pSCSys->SaveConfiguration();
        m_pSCSys->Shutdown();
    }
    LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_ON_DESTROY);
    StopServiceCheckTimer();
    StopAnimation();
    NotifyTrayIcon(TrayOperation::kDelete, SCA_TRAY_ICON_ID, nullptr, {}, nullptr);
    ReleaseInterfaces();
}

void CZr32ScaDlg::StartServiceCheckTimer() {
    if (window_ == kNoWindow) return;
    if (app_.GetLoop().StartTimer(window_, SCA_TIMER_SERVICE_CHECK,
                                  std::chrono::milliseconds(SCA_SERVICE_CHECK_MS)))
        serviceCheckTimer_ = SCA_TIMER_SERVICE_CHECK;
}

void CZr32ScaDlg::StopServiceCheckTimer() {
    if (!serviceCheckTimer_) return;
    app_.GetLoop().StopTimer(window_, SCA_TIMER_SERVICE_CHECK);
    serviceCheckTimer_ = 0;
}

void CZr32ScaDlg::ShowStartBox(uint32_t stringId) {
    BoxRequest box{LoadText(stringId), app_.GetAppName(), BoxButtons::kOk, BoxIcon::kExclamation, window_};
    (void)CurrentUserPrompt()->ShowBox(box);
}

// Gives an empty string when neither source has the text.
std::string CZr32ScaDlg::LoadText(uint32_t id) const {
    // A text the language library lacks is the program's own.
    if (auto text = LoadResString(id)) return *text;
    return ScaOwnResources()->LoadString(id).value_or(std::string());
}

void CZr32ScaDlg::CheckVersion() {
    VersionCheckSetup setup;
    UniqueBstr base;
    // Without an update interface or an address the base stays empty and the check is still made.
    if (m_pUpdate && SUCCEEDED(m_pUpdate->get_UpdateListUrl(base.Out()))) setup.updateListBase = base.Utf8();
    setup.programFolder = app_.GetProgramFolder();
    setup.launcher = LauncherCall{.programFolder = app_.GetProgramFolder()};
    setup.caption = app_.GetAppName();
    setup.owner = window_;
    setup.log = g_pScaLog;
    // The leading :: selects the free function; the plain name would find this member.
    installedVersion_ = ::CheckVersion(setup).installed;
}

// Relies on Zr32GetConnectionsCount having run before, since that call sets v6Connections_ and so
// decides which of the two addresses is read.
void CZr32ScaDlg::StartControlServerCheck() {
    UniqueBstr url;
    if (m_pSCSys)
        (v6Connections_ ? m_pSCSys->get_CtrlServerV6(url.Out()) : m_pSCSys->get_CtrlServer(url.Out()));
    ctrlServer_ = url.Utf8();
    controlServerCheck_.Start(ctrlServer_, window_);
}

void CZr32ScaDlg::ShowSignUpDialog() {
    // While the flag is set, clicks on the icon open nothing and SignUpWhenAccountMissing does not
    // start a second sign-up.
    settingsOpen_ = true;
    Windows().ShowSettings(CScaWindows::SETTINGS_MODE_SIGNUP);
    settingsOpen_ = false;
}
