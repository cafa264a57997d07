#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/html/html_script.h"
#include "platform/com/com_ptr.h"
#include "platform/html/html_dialog.h"
#include "platform/ui/user_prompt.h"
#include "sclib/zr32sc.h"

class CLogOutput;
class CWebActionRequest;

// The settings and sign-up dialog: the account and the options of the first connection
// (settings, page 1101) and the sign-up of a new user (page 1102). Changes go to the
// service through the client library, account actions to the web account service.
// At most one runs at a time.
class CConfigDlg : public qv::platform::HtmlDialog, public CHtmlScript {
public:
    static constexpr int MODE_SETTINGS = 0;
    static constexpr int MODE_SIGNUP = 1;

    // To the dialog: wParam 1, the first connection was disconnected (from the tray);
    // wParam 3, the connectivity check's result in lParam (1 reached, 0 not).
    static constexpr uint32_t WM_CONN_CHECK_RESULT = qv::platform::ui_message::kUser + 100;
    static constexpr uintptr_t CHECK_DISCONNECTED = 1;
    static constexpr uintptr_t CHECK_CONNECTIVITY = 3;
    // To the owner: the tray's connect and disconnect commands.
    static constexpr uintptr_t ID_MENU_CONNECT = 32773;
    static constexpr uintptr_t ID_MENU_DISCONNECT = 32784;

    // What the dialog takes from the program around it.
    struct Surroundings {
        // The tray's main window, which hears the connect and disconnect commands.
        qv::platform::WindowHandle owner = qv::platform::kNoWindow;
        CLogOutput* log = nullptr;
        // The program's name: the caption of boxes and the shortcut's name.
        std::string appName = "qvapp";
        // The folder whose "VersionNum" holds the display version, and the program the
        // start-with-the-desktop shortcut starts.
        std::string programFolder;
        std::string programPath;
        // The pages; null: those of the language resource library.
        std::shared_ptr<const qv::platform::PageSource> pages;
        // The program's certificate settings: whether the account requests ignore
        // certificate errors (no), and what the connection's server check is set to (on).
        bool ignoreCertErrors = false;
        bool serverCertCheck = true;
        // Shows the security information page (1103); none: the link does nothing.
        std::function<void()> showSecurityPage;
    };

    CConfigDlg(IZr32ClientSC* pClSc, int mode, IZr32SCSystem* pSCSys, Surroundings surroundings,
               qv::platform::HtmlDialogHost& host = qv::platform::HtmlDialogHost::Default());
    ~CConfigDlg() override;

    // The settings dialog that is open, or null.
    static CConfigDlg* OpenDialog();
    // Tells the open dialog, if any, that the first connection was disconnected.
    static void NotifyDisconnected();

    int GetMode() const { return m_mode; }

protected:
    void OnInitDialog() override;
    void OnDocumentComplete() override;
    intptr_t OnMessage(const qv::platform::WindowMessage& message) override;
    void OnDestroy() override;

private:
    void BindPage();
    void HandleClicks();
    bool InitData();
    void LoadConfiguration(IZr32SCConnection* connection, IZr32SCSystem* system);
    void RefreshProperties();
    void SetRequestBase();

    void OnBtnSave();
    void SaveConnPage();
    void SavePassPage();
    bool SaveOptionPage();
    void SaveKeepConnect();
    void CreateAccount();
    void OnBtnReqConfirm();
    void OnBtnConfirmMail(bool authUrl);
    void OnBtnSelDirection();
    void OnBtnSwitchDirection();
    void OnBtnSwitchFinished();
    void OnBtnNewAccount();
    void OnConnCheckResult(uintptr_t wParam, intptr_t lParam);

    // The connectivity check of the control server on a thread of its own.
    void StartConnCheck();
    void StopConnCheck();
    void CheckConnThread(std::string url, qv::platform::WindowHandle window);

    // The first connection's state (a failure's code when it cannot be read).
    HRESULT ConnectionState() const;
    // Connecting, connected or disconnecting.
    static bool StateIsActive(HRESULT state);
    // Active or disconnected: the service is there to take the settings.
    static bool StateAllowsSaving(HRESULT state);
    std::string Text(uint32_t id) const;
    // The caption string followed by the display version.
    void SetCaption(uint32_t caption);
    qv::platform::BoxResult Box(const std::string& text, qv::platform::BoxButtons buttons,
                                qv::platform::BoxIcon icon) const;
    // The box for a failed account action that has no answer of its own.
    void ShowRequestFailure(int result) const;
    void SendToOwner(uintptr_t command) const;
    const std::string& CtrlServerFor(int vtype) const;
    void Call(const std::string& function, const std::vector<std::string>& args = {});

    // The page's values.
    std::string m_currentPage;
    std::string m_properties;
    std::string m_connected;
    bool m_permanent = false;
    bool m_startup = false;
    int m_connType = 0;
    std::string m_proxyHost;
    std::string m_proxyPort;
    bool m_proxyAuthRequired = false;
    std::string m_proxyUser;
    std::string m_proxyPass;
    int m_filteringLevel = 0;
    std::string m_curPass;
    std::string m_newPass;
    int m_vtype = 0;
    int m_vtypeTobe = 0;
    std::string m_lang;
    std::string m_email;
    std::string m_password;
    int m_formValid = 0;
    std::string m_dispMode;

    std::unique_ptr<CWebActionRequest> m_pWebRequest;
    int m_mode;
    std::string m_savedEmail;
    std::string m_savedPassword;
    qv::platform::com::ComPtr<IZr32ClientSC> m_pClSc;
    qv::platform::com::ComPtr<IZr32SCConnection> m_pCurConnection;
    qv::platform::com::ComPtr<IZr32SCSystem> m_pSCSys;
    std::string m_ctrlServer;
    std::string m_ctrlServerV6;
    std::string m_versionText;
    bool m_loadedPermanent = false;
    bool m_loadedStartup = false;
    bool m_switchingDirection = false;

    Surroundings m_surroundings;
    std::atomic<bool> m_checkStop{false};
    std::thread m_checkThread;
};
