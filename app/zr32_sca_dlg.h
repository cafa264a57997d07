#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/sca_environment.h"
#include "app/sca_windows.h"
#include "app/support_commands/support_commands.h"
#include "app/web/account_auth_check.h"
#include "app/web/control_server_check.h"
#include "platform/base/hresult.h"
#include "platform/com/com_ptr.h"
#include "platform/tray/tray_host.h"
#include "platform/ui/user_prompt.h"
#include "platform/ui/window_message.h"
#include "sclib/zr32sc.h"

class CZr32ScaApp;

// The hidden main window of the tray program: it creates the client library's objects,
// connects them to the service (starting the service through the launcher when it does
// not run), puts the tray icon up, turns the service's events into the icon's state and
// shuts down in order when it is destroyed.
class CZr32ScaDlg {
public:
    CZr32ScaDlg(CZr32ScaApp& app, const ScaEnvironment& environment);
    ~CZr32ScaDlg();
    CZr32ScaDlg(const CZr32ScaDlg&) = delete;
    CZr32ScaDlg& operator=(const CZr32ScaDlg&) = delete;

    // Makes the hidden window, whose text is the caption of template 102, and runs
    // OnInitDialog; false when the window could not be made.
    bool Create();
    // A modeless dialog keeps its window when it ends; the program looks at the result.
    void EndDialog(int result);
    bool Ended() const { return result_.has_value(); }
    int GetResult() const { return result_.value_or(0); }
    // Destroys the window (OnDestroy), which ends the program's event loop.
    void DestroyWindow();
    qv::platform::WindowHandle GetSafeHwnd() const { return window_; }

    // Start-up and shut-down.
    bool OnInitDialog();
    HRESULT Zr32ScInit();
    HRESULT Zr32ConnectService();
    void StartServiceByLauncher();
    void ReleaseInterfaces();
    void OnDestroy();

    // The tray icon: one routine for every operation (tooltip and balloon texts cut to
    // what the notification area holds).
    qv::platform::Status NotifyTrayIcon(qv::platform::TrayOperation operation, uint32_t iconId,
                                        const qv::platform::TrayImage* icon, const std::string& tooltip,
                                        const qv::platform::TrayBalloon* balloon);
    // The icon and tooltip from the first connection's state: 0, 1 (no connection) or an error.
    HRESULT Zr32CheckConnectionStatus();
    // The number of connections walked (-1 none; 0 when the first lacks its account).
    HRESULT Zr32GetConnectionsCount(int32_t& count);
    // 1 when there is no such connection.
    HRESULT Zr32IndexConnect(uint32_t index, bool connect);
    bool IsConnected();
    void OnScalibMsg(uintptr_t wParam, intptr_t lParam);
    // One event of the queue: its code, its text and its interface (both still the caller's).
    void OnScalibEvent(uint32_t code, BSTR text, IUnknown* itf);
    void OnTimer(uint32_t id);
    void OnTaskBarIcon(uintptr_t iconId, intptr_t mouseMessage);
    void MakeMenuContext();
    // A menu command (or one posted by a page); false for a command that is not the dialog's.
    bool OnCommand(uint32_t command);
    // Whether the settings may open now (shows the box of a refusal or of a change that
    // waits for the next connect).
    bool CheckSettingsAllowed();
    void ShowConnectedInfo();
    void ShowNotice(uintptr_t errorCode);
    void Zr32CheckDisconnected(const std::string& name, const std::string& reason,
                               IZr32SCConnection* connection);

    bool ServiceCheckTimerRunning() const { return serviceCheckTimer_ != 0; }
    bool AnimationTimerRunning() const { return animationTimer_ != 0; }
    const std::string& GetIPAddress() const { return ipAddress_; }
    bool QuestionBoxOpen() const { return questionBox_; }
    bool NetworkErrorNoticeDismissed() const { return networkNoticeDismissed_; }

private:
    intptr_t WindowProc(const qv::platform::WindowMessage& message);
    // Adds tray icon 100, retrying while the desktop answers that it timed out.
    bool AddTrayIcon();
    void StartServiceCheckTimer();
    void StopServiceCheckTimer();
    void StartAnimation();
    void StopAnimation();
    void ShowStartBox(uint32_t stringId);
    std::string LoadText(uint32_t id) const;
    void LoadIcons();
    // The later steps of the start-up and of the tray.
    void CheckVersion();
    void StartControlServerCheck();
    void ShowSignUpDialog();
    void OnConnectedEvent(BSTR context);
    void OnDisconnectedEvent(IZr32SCConnection* connection, BSTR reason);
    void OnInformationEvent(IZr32SCConnection* connection, BSTR text);
    void OnQueryEvent(IZr32SCConnection* connection, BSTR text);
    // A question box: the question-box flag is set while it is shown.
    qv::platform::BoxResult Question(const std::string& text, const std::string& caption,
                                     qv::platform::BoxButtons buttons, qv::platform::BoxIcon icon);
    // Service retries of the tray icon handler; true when the service was reached.
    bool RetryServiceFromTray();
    // After the service came back: the settings in sign-up mode for a connection that
    // lacks its account.
    void SignUpWhenAccountMissing();
    void ShowNetworkErrorNotice(const std::string& tooltip);
    void OnSettings();
    void OnStatus();
    void OnVersion();
    void OnSaveLogFile();
    void OnEnvCheck();
    CScaWindows& Windows();
    CSupportCommands& Support();
    void StartAccountCheck();
    const qv::platform::TrayImage* NotConnectedIcon() const;

    CZr32ScaApp& app_;
    ScaEnvironment environment_;
    qv::platform::WindowHandle window_ = qv::platform::kNoWindow;
    std::optional<int> result_;

    qv::platform::com::ComPtr<IZr32ClientSC> m_pClSc;
    qv::platform::com::ComPtr<IZr32SCSystem> m_pSCSys;
    qv::platform::com::ComPtr<IZr32SCUpdater> m_pUpdate;
    qv::platform::com::ComPtr<IZr32SCEvent> m_pEvent;
    std::string ipAddress_;
    uint32_t serviceCheckTimer_ = 0;
    uint32_t animationTimer_ = 0;
    uint32_t animationFrame_ = 0;
    // Serialises the service retries of the service-check timer and the tray icon.
    std::mutex serviceLock_;
    int32_t installedVersion_ = 0;
    std::string userName_;
    std::string password_;
    std::string ctrlServer_;
    bool v6Connections_ = false;
    CControlServerCheck controlServerCheck_;
    std::optional<qv::platform::TrayImage> connectedIcon_;
    std::optional<qv::platform::TrayImage> notConnectedIcon_;
    std::vector<qv::platform::TrayImage> animationIcons_;

    // The open-flags of the own windows and boxes, which guard against opening twice.
    bool settingsOpen_ = false;
    bool statusOpen_ = false;
    bool logOpen_ = false;
    bool versionOpen_ = false;
    bool connectedPageOpen_ = false;
    bool questionBox_ = false;
    bool networkNoticeOpen_ = false;
    // The person asked not to see the network-error notice again in this run.
    bool networkNoticeDismissed_ = false;
    std::unique_ptr<CScaWindows> ownWindows_;
    std::unique_ptr<CSupportCommands> support_;
    std::unique_ptr<CAccountAuthCheck> accountCheck_;
};
