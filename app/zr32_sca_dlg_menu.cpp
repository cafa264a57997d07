// The tray controller's part of the main window that the person drives: the mouse on
// the tray icon, the context menu, its commands and the windows they open.
#include "app/sca_log.h"
#include "app/sca_messages.h"
#include "app/sca_resources.h"
#include "app/zr32_sca_app.h"
#include "app/zr32_sca_dlg.h"
#include "platform/base/paths.h"
#include "platform/com/bstr.h"
#include "platform/ui/event_loop.h"

using namespace qv::platform;
using qv::platform::com::ComPtr;
using qv::platform::com::UniqueBstr;

namespace {

// Menu 129's first sub-menu; its texts are the strings of the commands' numbers.
constexpr uint32_t kMenuLayout[] = {ID_MENU_CONNECT, ID_MENU_DISCONNECT, ID_MENU_SETTING,  0,
                                    ID_MENU_SAVELOG, ID_MENU_SUPPORT,    ID_MENU_ENVCHECK, ID_MENU_VERSION,
                                    ID_APP_EXIT};

// The first connection of a fresh enumeration and its state (a failure's code when the
// state cannot be read); none when there is no connection or no list.
struct FirstConnection {
    ComPtr<IZr32SCConnection> connection;
    // Has a meaning only when connection is set; otherwise it keeps the E_FAIL it starts with.
    HRESULT state = E_FAIL;
};

FirstConnection ReadFirstConnection(IZr32ClientSC* client) {
    FirstConnection first;
    ComPtr<IZr32SCEnumConnections> list;
    if (!client || FAILED(client->EnumConnections(list.Out()))) return first;
    uint32_t fetched = 0;
    // Both the S_OK and the count of one are required, and the pointer is cleared otherwise, so
    // callers need to test only connection.
    if (list->Next(1, first.connection.Out(), &fetched) != S_OK || fetched != 1) {
        first.connection.Reset();
        return first;
    }
    // The status is kept unchecked, so that a caller can tell a connection whose state cannot be
    // read from no connection at all.
    first.state = first.connection->GetStatus(nullptr);
    return first;
}

// Where the program has no windows of its own to show: nothing opens.
class NoWindows : public CScaWindows {
public:
    void ShowSettings(int) override {}
    void ShowStatus() override {}
    // False lets OnStatus go on to ShowStatus, as if no status window were open.
    bool RefreshStatus() override { return false; }
    void ShowVersion() override {}
    void ShowConnectedPage(const std::string&) override {}
    // True reads as the wish not to see the notice again. ShowNetworkErrorNotice then sets
    // networkNoticeDismissed_, and later network errors just update the icon.
    bool ShowNotice(int, int, const std::string&) override { return true; }
};

}  // namespace

void CZr32ScaDlg::OnTaskBarIcon(uintptr_t iconId, intptr_t mouseMessage) {
    if (iconId != SCA_TRAY_ICON_ID) return;
    switch (static_cast<uint32_t>(mouseMessage)) {
        case ui_message::kMouseMove:
        case ui_message::kRightButtonDown:
            // Moving over the icon or pressing the right button retries a lost service at once
            // instead of waiting for the next tick. The menu opens on the button's release, so it
            // can already show the new state. While the service-check timer is not running this
            // costs next to nothing, as the retry returns false immediately.
            if (RetryServiceFromTray()) SignUpWhenAccountMissing();
            break;
        case ui_message::kLeftButtonDoubleClick:
            // An open window or question swallows the double click. The right button's test below
            // leaves out connectedPageOpen_, so the menu can still be opened over the connected
            // page.
            if (settingsOpen_ || logOpen_ || versionOpen_ || connectedPageOpen_ || questionBox_) break;
            // Either window is opened by a posted message and not by a direct call, so this mouse
            // handler returns before the window comes up.
            if (IsConnected()) {
                (void)PostToWindow(window_, WM_SCA_CONNECTED_INFO, 1);
            } else {
                LogInfo(g_pScaLog, LOG_CAT_CLIENT,
                        "SCAPP:{CZr32ScaDlg::OnTaskBarIcon} PostMessage(WM_COMMAND,ID_MENU_SETTING)");
                (void)PostToWindow(window_, ui_message::kCommand, ID_MENU_SETTING);
            }
            break;
        case ui_message::kRightButtonUp:
            if (settingsOpen_ || logOpen_ || versionOpen_ || questionBox_) break;
            MakeMenuContext();
            break;
        default:
            break;
    }
}

// Acts only while the service-check timer runs, which is the mark of a service that is out of
// reach. The sign-up is left to the caller, so serviceLock_ is free again when that dialog opens.
bool CZr32ScaDlg::RetryServiceFromTray() {
    std::lock_guard lock(serviceLock_);
    if (!serviceCheckTimer_ || !m_pClSc) return false;
    // The timer is stopped before the try and started anew on failure, so the next tick comes a
    // full interval after this attempt.
    StopServiceCheckTimer();
    HRESULT hr = m_pClSc->ConnectService();
    if (FAILED(hr)) {
        StartServiceCheckTimer();
        LogWarn(
            g_pScaLog, LOG_CAT_CLIENT,
            "SCAPP:{CZr32ScaDlg::OnTaskBarIcon} [W%08x]CZr32ScaDlg::OnTaskBarIcon ConnectService() failed",
            hr);
        return false;
    }
    Zr32CheckConnectionStatus();
    LogInfo(g_pScaLog, LOG_CAT_CLIENT,
            "SCAPP:{CZr32ScaDlg::OnTaskBarIcon} CZr32ScaDlg::OnTaskBarIconr ConnectService() success");
    return true;
}

void CZr32ScaDlg::SignUpWhenAccountMissing() {
    int32_t count = 0;
    // The flag is tested before the count, so nothing is enumerated while the settings are open.
    if (settingsOpen_ || FAILED(Zr32GetConnectionsCount(count))) return;
    // Without any connection there is nothing to sign up for: the tooltip says so.
    if (count == 0) ShowSignUpDialog();
}

// Builds the menu afresh on each opening: the layout gives items and separators, the first
// connection's current state then decides which commands are greyed. Only that connection matters,
// since the connect and disconnect commands act on index 0.
void CZr32ScaDlg::MakeMenuContext() {
    TrayMenu menu;
    for (uint32_t command : kMenuLayout) {
        TrayMenuItem item;
        item.command = command;
        // A zero in the layout stands for a separator, which gets no text and is matched by none
        // of the grey lists.
        item.separator = command == 0;
        if (!item.separator) item.text = LoadText(command);
        menu.push_back(std::move(item));
    }
    auto grey = [&menu](std::initializer_list<uint32_t> commands) {
        for (auto& item : menu)
            for (uint32_t command : commands)
                if (item.command == command) item.greyed = true;
    };
    FirstConnection first = ReadFirstConnection(m_pClSc.Get());
    if (first.connection && FAILED(first.state))
        LogWarnId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_MENU_STATUS_FAILED);
    else if (first.connection)
        LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_MENU_STATUS, first.state);
    // A missing connection is mapped to E_FAIL and so shares the default branch with unreadable
    // and unlisted states: connect and disconnect are greyed there, while the settings stay open
    // to the person because OnSettings makes its own checks. A connected state greys only connect.
    switch (first.connection ? first.state : E_FAIL) {
        case ZR32SC_STATE_DISCONNECTED:
            grey({ID_MENU_DISCONNECT});
            break;
        case ZR32SC_STATE_CONNECTING:
        case ZR32SC_STATE_DISCONNECTING:
            // While a change is under way the settings are closed too, in line with
            // CheckSettingsAllowed, which refuses them in these two states.
            grey({ID_MENU_SETTING, ID_MENU_CONNECT, ID_MENU_DISCONNECT});
            break;
        case ZR32SC_STATE_CONNECTED:
            grey({ID_MENU_CONNECT});
            break;
        default:
            grey({ID_MENU_CONNECT, ID_MENU_DISCONNECT});
            break;
    }
    if (!environment_.tray) return;
    // The null message posted afterwards is the usual Windows step that lets a notification-area
    // menu close properly.
    Status shown = environment_.tray->ShowMenu(window_, SCA_TRAY_ICON_ID, menu);
    if (!shown) LogWarnId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_MENU_CURSOR_FAILED, shown.error().win32);
    (void)PostToWindow(window_, ui_message::kNull);
}

// Commands come from the menu and from messages posted to the window. WindowProc ignores the
// return value; it serves direct callers.
bool CZr32ScaDlg::OnCommand(uint32_t command) {
    switch (command) {
        case ID_MENU_CONNECT:
            Zr32IndexConnect(0, true);
            return true;
        case ID_MENU_DISCONNECT:
            Zr32IndexConnect(0, false);
            return true;
        case ID_MENU_SETTING:
            OnSettings();
            return true;
        case ID_MENU_STATUS:
            OnStatus();
            return true;
        case ID_MENU_SAVELOG:
            OnSaveLogFile();
            return true;
        case ID_MENU_ENVCHECK:
            OnEnvCheck();
            return true;
        case ID_MENU_SUPPORT:
            Support().SaveSupportReport();
            return true;
        case ID_MENU_VERSION:
            OnVersion();
            return true;
        case ID_APP_EXIT:
            app_.OnAppExit();
            return true;
        default:
            return false;
    }
}

// Decides by the first connection alone. No connection counts as allowed, because OnSettings deals
// with that case after its own count.
bool CZr32ScaDlg::CheckSettingsAllowed() {
    FirstConnection first = ReadFirstConnection(m_pClSc.Get());
    if (!first.connection) return true;
    switch (first.state) {
        case ZR32SC_STATE_CONNECTING:
        case ZR32SC_STATE_DISCONNECTING:
            // Refused without a box: the connection is just changing and the command can be given
            // again shortly.
            return false;
        case ZR32SC_STATE_CONNECTED:
            // The box only informs. The settings open after it, whatever button closes it.
            Question(LoadText(IDS_SETTINGS_NEXT_CONNECT), app_.GetAppName(), BoxButtons::kOk,
                     BoxIcon::kInformation);
            return true;
        case ZR32SC_STATE_DISCONNECTED:
            return true;
        default:
            // Failure codes and states not listed above, such as a lost service, end here with an
            // error box.
            Question(LoadText(IDS_SETTINGS_REFUSED), app_.GetAppName(), BoxButtons::kOk, BoxIcon::kError);
            return false;
    }
}

void CZr32ScaDlg::OnSettings() {
    if (settingsOpen_ || questionBox_) return;
    // The answer is kept and not acted on yet, because it binds only the settings mode; a sign-up
    // goes ahead without it.
    bool allowed = CheckSettingsAllowed();
    int32_t count = 0;
    HRESULT counted = Zr32GetConnectionsCount(count);
    if (SUCCEEDED(counted) && count < 0) {
        // No connection at all: the sign-up would have none to fill in.
        Question(LoadText(IDS_NO_CONNECTION), app_.GetAppName(), BoxButtons::kOk, BoxIcon::kInformation);
        return;
    }
    // A count of 2, or a failed count, opens the settings; 0 opens the sign-up, as the first
    // connection has no usable account. The value -1 has already returned above.
    int mode = FAILED(counted) || count > 0 ? CScaWindows::SETTINGS_MODE_SETTINGS
                                            : CScaWindows::SETTINGS_MODE_SIGNUP;
    if (mode == CScaWindows::SETTINGS_MODE_SETTINGS && !allowed) return;
    settingsOpen_ = true;
    Windows().ShowSettings(mode);
    settingsOpen_ = false;
    // The settings may have changed what the icon and tooltip should say, so they are read again;
    // the sign-up mode skips this.
    if (mode == CScaWindows::SETTINGS_MODE_SETTINGS) Zr32CheckConnectionStatus();
}

void CZr32ScaDlg::OnStatus() {
    if (statusOpen_ || questionBox_) return;
    // A true answer means a status window was there and has been brought up to date, so no second
    // one is opened.
    if (Windows().RefreshStatus()) return;
    statusOpen_ = true;
    Windows().ShowStatus();
    statusOpen_ = false;
}

void CZr32ScaDlg::OnVersion() {
    if (versionOpen_ || questionBox_) return;
    // The flag covers the time the window is shown, so a second command or a click on the icon
    // during it has no effect.
    versionOpen_ = true;
    Windows().ShowVersion();
    versionOpen_ = false;
}

void CZr32ScaDlg::OnSaveLogFile() {
    if (logOpen_ || questionBox_) return;
    logOpen_ = true;
    Support().SaveLogFile();
    logOpen_ = false;
}

void CZr32ScaDlg::OnEnvCheck() {
    UniqueBstr url;
    // Without a system interface, or when the call gives no text, an empty address is passed on.
    if (m_pSCSys) m_pSCSys->get_EnvCheckToolURL(url.Out());
    Support().OpenEnvCheckPage(url.Utf8());
}

void CZr32ScaDlg::ShowConnectedInfo() {
    if (connectedPageOpen_ || questionBox_) return;
    connectedPageOpen_ = true;
    // Started before the page is shown, so that the check does not wait for the person to close
    // it.
    StartAccountCheck();
    // The number is not used. The call is made for what it stores on the way: the user name, the
    // password and the IPv6 flag.
    int32_t count = 0;
    (void)Zr32GetConnectionsCount(count);
    Windows().ShowConnectedPage(ipAddress_);
    connectedPageOpen_ = false;
}

// The answer is dropped, because the wish not to see a notice again is kept for network errors
// only.
void CZr32ScaDlg::ShowNotice(uintptr_t errorCode) {
    (void)Windows().ShowNotice(CScaWindows::NOTICE_MODE_CONTROL_SERVER, static_cast<int>(errorCode), {});
}

// The checker is created once and reused; each call reads the control server's address anew and
// starts a check with it. Its callbacks hold this, which is why OnDestroy stops it before the
// interfaces are released.
void CZr32ScaDlg::StartAccountCheck() {
    if (!accountCheck_) {
        CAccountAuthCheck::Owner owner;
        owner.readAccount = [this] {
            CAccountAuthCheck::Account account;
            account.connected = IsConnected();
            // Zr32GetConnectionsCount refreshes userName_ and password_ before they are copied. If
            // the list cannot be read, the values of the last successful reading are used.
            int32_t count = 0;
            (void)Zr32GetConnectionsCount(count);
            account.email = userName_;
            account.password = password_;
            return account;
        };
        owner.isConnected = [this] { return IsConnected(); };
        owner.showVerified = [this] {
            std::string note = LoadText(IDS_CONNECTED_ADDRESS);
            if (auto at = note.find("%s"); at != std::string::npos) note.replace(at, 2, ipAddress_);
            TrayBalloon balloon{{}, note};
            // The same note serves as balloon and as tooltip, so it can still be read on the icon
            // once the balloon has gone.
            NotifyTrayIcon(TrayOperation::kModify, SCA_TRAY_ICON_ID, nullptr, note, &balloon);
        };
        owner.showPending = [this] {
            std::string note = LoadText(IDS_ACCOUNT_PENDING);
            TrayBalloon balloon{{}, note};
            NotifyTrayIcon(TrayOperation::kModify, SCA_TRAY_ICON_ID, nullptr, note, &balloon);
        };
        owner.disconnect = [this] { Zr32IndexConnect(0, false); };
        accountCheck_ = std::make_unique<CAccountAuthCheck>(app_.GetLoop(), std::move(owner), g_pScaLog);
    }
    UniqueBstr url;
    if (m_pSCSys)
        (v6Connections_ ? m_pSCSys->get_CtrlServerV6(url.Out()) : m_pSCSys->get_CtrlServer(url.Out()));
    // Without an address there is nothing to ask, so no check is started.
    if (url.Utf8().empty()) return;
    accountCheck_->Start(url.Utf8());
}

// Windows supplied by the environment take precedence; otherwise a set is made at the first call
// and kept. The setup takes raw interface pointers and the window handle as they are at that
// moment, so the first call belongs after Zr32ScInit, and the set must not outlive the interfaces.
CScaWindows& CZr32ScaDlg::Windows() {
    if (environment_.windows) return *environment_.windows;
    if (!ownWindows_) {
        CScaDialogs::Setup setup;
        setup.client = m_pClSc.Get();
        setup.system = m_pSCSys.Get();
        setup.owner = window_;
        setup.log = g_pScaLog;
        setup.appName = app_.GetAppName();
        setup.programFolder = app_.GetProgramFolder();
        setup.programPath = JoinPath(app_.GetProgramFolder(), "qvapp");
        setup.maxConnections = app_.GetMaxConnections();
        if (environment_.makeWindows)
            ownWindows_ = environment_.makeWindows(std::move(setup));
        else
            ownWindows_ = std::make_unique<NoWindows>();
    }
    return *ownWindows_;
}

CSupportCommands& CZr32ScaDlg::Support() {
    // Made at first use and then kept, with the owner window of that moment, so the first call
    // must come after Create.
    if (!support_) {
        SupportCommandSetup setup;
        setup.programFolder = app_.GetProgramFolder();
        setup.desktopFolder = DesktopDir();
        setup.caption = app_.GetAppName();
        setup.owner = window_;
        setup.log = g_pScaLog;
        support_ = std::make_unique<CSupportCommands>(std::move(setup));
    }
    return *support_;
}
