/*
 * Runs the settings and sign-up dialog: page values are bound to members, button clicks call
 * handlers, and the handlers write to the connection and system objects or ask the account web
 * service. A dialog opens by loading the first connection and its credentials, then choosing the
 * control server that matches the connection's V6 setting. Saving branches on the page's current
 * section and mostly ends in Save and SaveConfiguration. A connectivity check runs on a worker
 * thread and reports back by a posted window message, so page calls stay on the dialog's thread.
 * The pointer to the open dialog keeps a second one from starting.
 */
#include "app/config/config_dlg.h"

#include <charconv>

#include "app/config/resource_pages.h"
#include "app/config/signup_identity.h"
#include "app/config/startup_shortcut.h"
#include "app/version/version_file.h"
#include "app/web/account_json.h"
#include "app/web/http_check_action.h"
#include "app/web/web_action_request.h"
#include "common/log_output.h"
#include "common/resource_module.h"
#include "platform/base/format.h"
#include "platform/html/page_prompt.h"
#include "platform/locale/ui_language.h"
#include "platform/ui/event_loop.h"

using qv::platform::BoxButtons;
using qv::platform::BoxIcon;
using qv::platform::BoxResult;
using qv::platform::com::ComPtr;
using qv::platform::com::UniqueBstr;

namespace {

// Pages and the dialog's place.
constexpr const char* PAGE_SETTINGS = "1101.html";
constexpr const char* PAGE_SIGNUP = "1102.html";
constexpr int DIALOG_WIDTH = 510;
constexpr int DIALOG_HEIGHT = 440;
// The result given to EndDialog when the dialog cannot start: another one is open, an interface
// pointer is missing, or InitData found no connection.
constexpr intptr_t DIALOG_REFUSED = 2;

// Strings of the program's own table.
constexpr uint32_t IDS_DISCONNECT_NOW = 118;
constexpr uint32_t IDS_DISCONNECT_TIMEOUT = 121;
constexpr uint32_t IDS_DISCONNECT_FAILED = 122;
constexpr uint32_t IDS_AFTER_DISCONNECT = 129;
// Strings of the language resource library.
constexpr uint32_t IDS_NOT_REGISTERED = 141;
constexpr uint32_t IDS_SERVER_FAILED = 145;
constexpr uint32_t IDS_ACCOUNT_UNKNOWN = 146;
constexpr uint32_t IDS_WRONG_PASSWORD = 147;
constexpr uint32_t IDS_SAVED = 148;
constexpr uint32_t IDS_NO_CTRLSERVER = 149;
constexpr uint32_t IDS_SERVICE_UNREACHABLE = 150;
constexpr uint32_t IDS_SERVICE_ERROR = 151;
constexpr uint32_t IDS_CAPTION_SIGNUP = 152;
constexpr uint32_t IDS_CAPTION_SETTINGS = 153;
constexpr uint32_t IDS_MAIL_SENT = 154;
constexpr uint32_t IDS_SERVICE_STOPPED = 173;
constexpr uint32_t IDS_USE_EXISTING_ACCOUNT = 187;
constexpr uint32_t IDS_PASSWORD_REFUSED = 193;
constexpr uint32_t IDS_NEW_PASSWORD_REFUSED = 194;
constexpr uint32_t IDS_VERSION = 197;
constexpr uint32_t IDS_PROXY_PORT_RANGE = 198;
constexpr const char* SHORTCUT_CREATE_ERROR = "shortcut create error!";

// Log messages.
constexpr uint32_t MSG_NO_CONNECTION = 5064;
constexpr uint32_t MSG_SAVE_FAILED = 5067;
constexpr uint32_t MSG_SET_CONNECT_USER = 5077;
constexpr uint32_t MSG_KEEP_CONNECT_ON = 5079;
constexpr uint32_t MSG_KEEP_CONNECT_OFF = 5080;

// What the account service answers (the result codes of CWebActionRequest).
constexpr int RESULT_OK = 200;
constexpr int RESULT_USE_EXISTING = 301;
constexpr int RESULT_EXISTING_ACCOUNT = 302;
constexpr int RESULT_EXISTING_MAC = 303;
constexpr int RESULT_WRONG_PASSWORD = 304;
constexpr int RESULT_OLD_CLIENT = 305;
constexpr int RESULT_PASSWORD_REFUSED = 320;
constexpr int RESULT_UNKNOWN = 404;
constexpr int RESULT_SERVER_FAILED = 500;

// The properties when the account service cannot be asked: the JSON object the page
// reads.
constexpr const char* PROPERTIES_OFFLINE = "{\"status\":\"offline\"}";
// Shown when the stored proxy port is 0, which ParseProxyPort would refuse on the next save.
constexpr uint16_t DEFAULT_PROXY_PORT = 8080;
// A failure HRESULT of the Win32 facility (7) with code 0x102, the wait timeout; SaveKeepConnect
// compares the result of Disconnect with it to choose its text.
constexpr HRESULT E_TIMEOUT = 0x80070102;
constexpr const char* SET_CONNECT = "SetConnect";

// The program-wide pointer to the settings dialog that is open.
CConfigDlg* g_pOpenConfigDlg = nullptr;

// VARIANT_TRUE is -1, not 1, so a plain cast of a C++ bool would fail the comparisons with
// VARIANT_TRUE made when the flags are read back.
VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// A proxy port as the page has it: a decimal number of 1 to 65535, blanks around it
// allowed.
std::optional<uint16_t> ParseProxyPort(const std::string& text) {
    size_t begin = text.find_first_not_of(' ');
    // For " 8080 " begin is 1 and end is 4, so the digits parsed are positions 1 to 4. Empty or
    // all-blank text leaves both at npos and is refused before either is used.
    size_t end = text.find_last_not_of(' ');
    if (begin == std::string::npos) return std::nullopt;
    uint32_t value = 0;
    auto [last, error] = std::from_chars(text.data() + begin, text.data() + end + 1, value);
    // All characters must be consumed: "80a" stops at the "a" and is refused. A sign is an error
    // too, because from_chars takes no "+" and no "-" for an unsigned value. Parsing into 32 bits
    // lets 65536 arrive intact and fail the range test instead of wrapping to 0.
    if (error != std::errc() || last != text.data() + end + 1 || value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::string LanguageCode() {
    return qv::platform::PagePrompt::LanguageCode(qv::platform::UserInterfaceLanguage());
}

}  // namespace

// The base class is initialised before the members, so surroundings.pages is still readable there;
// the struct is moved into m_surroundings only afterwards. The mode picks the first page, and any
// value other than MODE_SIGNUP gets the settings page.
CConfigDlg::CConfigDlg(IZr32ClientSC* pClSc, int mode, IZr32SCSystem* pSCSys, Surroundings surroundings,
                       qv::platform::HtmlDialogHost& host)
    : HtmlDialog(surroundings.pages ? surroundings.pages : ResourcePageSource(),
                 mode == MODE_SIGNUP ? PAGE_SIGNUP : PAGE_SETTINGS, host),
      m_mode(mode),
      m_pClSc(pClSc),
      m_pSCSys(pSCSys),
      m_surroundings(std::move(surroundings)) {
    // Bindings and click handlers are set up here, but the web request object and the connection
    // do not exist until OnInitDialog.
    BindPage();
    HandleClicks();
}

// Repeats the cleanup of OnDestroy for a dialog whose window was never destroyed in the normal
// way. The thread must be joined before the members go, since it uses m_checkStop and
// m_surroundings, and destroying a joinable std::thread ends the program. The pointer is cleared
// only if it is this dialog's, so a refused second dialog leaves the open one registered.
CConfigDlg::~CConfigDlg() {
    StopConnCheck();
    if (g_pOpenConfigDlg == this) g_pOpenConfigDlg = nullptr;
}

CConfigDlg* CConfigDlg::OpenDialog() { return g_pOpenConfigDlg; }

// The message is posted, not sent, so the caller does not wait, and the dialog handles it in
// OnConnCheckResult on its own message path.
void CConfigDlg::NotifyDisconnected() {
    if (g_pOpenConfigDlg && g_pOpenConfigDlg->Window() != qv::platform::kNoWindow)
        (void)qv::platform::PostToWindow(g_pOpenConfigDlg->Window(), WM_CONN_CHECK_RESULT, CHECK_DISCONNECTED,
                                         0);
}

// Each name is the key shared with the page, so a rename must be made on both sides. The members
// are bound by address: UpdateData(true) fills them from the page and UpdateData(false) writes
// them back. Handlers therefore call UpdateData(true) before they read a member.
void CConfigDlg::BindPage() {
    BindText("current_page", &m_currentPage);
    BindText("properties", &m_properties);
    BindText("connected", &m_connected);
    BindCheck("permanent", &m_permanent);
    BindCheck("startup", &m_startup);
    BindNumber("conn_type", &m_connType);
    BindText("proxy_host", &m_proxyHost);
    BindText("proxy_port", &m_proxyPort);
    BindCheck("proxy_authrequired", &m_proxyAuthRequired);
    BindText("proxy_user", &m_proxyUser);
    BindText("proxy_pass", &m_proxyPass);
    BindNumber("filteringlevel", &m_filteringLevel);
    BindText("curpass", &m_curPass);
    BindText("newpass", &m_newPass);
    BindNumber("vtype", &m_vtype);
    BindNumber("vtype_tobe", &m_vtypeTobe);
    BindText("lang", &m_lang);
    BindText("email", &m_email);
    BindText("password", &m_password);
    BindNumber("form_valid", &m_formValid);
    BindText("dispmode", &m_dispMode);
}

// The ids are those of the page's elements. btnSwitchDirection2 starts the check directly, while
// btnSelDirection goes through a handler that first wants a valid form. Close and Cancel end the
// dialog without saving.
void CConfigDlg::HandleClicks() {
    OnClick("btnSelDirection", [this] { OnBtnSelDirection(); });
    OnClick("btnSwitchDirection", [this] { OnBtnSwitchDirection(); });
    OnClick("btnSwitchDirection2", [this] { StartConnCheck(); });
    OnClick("btnSwitchFinished", [this] { OnBtnSwitchFinished(); });
    OnClick("btnReqConfirm", [this] { OnBtnReqConfirm(); });
    OnClick("btnSave", [this] { OnBtnSave(); });
    OnClick("btnClose", [this] { EndDialog(kCancel); });
    OnClick("btnCancel", [this] { EndDialog(kCancel); });
    OnClick("btnNewAccount", [this] { OnBtnNewAccount(); });
    OnClick("linkSecurity", [this] {
        if (m_surroundings.showSecurityPage) m_surroundings.showSecurityPage();
    });
    OnClick("btnConfirmPass", [this] { OnBtnConfirmMail(false); });
    OnClick("btnResendAuth", [this] { OnBtnConfirmMail(true); });
}

// ---- opening ----

void CConfigDlg::OnInitDialog() {
    if (g_pOpenConfigDlg && g_pOpenConfigDlg != this) {
        // The page of the open one is where the person works; this one ends.
        EndDialog(DIALOG_REFUSED);
        return;
    }
    // Registered before InitData can fail; in that case OnDestroy or the destructor takes the
    // pointer back.
    g_pOpenConfigDlg = this;
    // Must exist before InitData, which hands it the credentials and the base address and may
    // already ask it for the properties.
    m_pWebRequest = std::make_unique<CWebActionRequest>(m_surroundings.log);
    m_pWebRequest->SetIgnoreCertErrors(m_surroundings.ignoreCertErrors);
    if (!m_pClSc || !m_pSCSys || !InitData()) {
        EndDialog(DIALOG_REFUSED);
        return;
    }
    m_lang = LanguageCode();
    SetWindowSize(DIALOG_WIDTH, DIALOG_HEIGHT);
    // Read before SetCaption, which puts m_versionText into the window title.
    ReadVersionText(m_surroundings.programFolder, m_versionText);
    if (m_mode == MODE_SIGNUP)
        m_dispMode = "signup";
    else
        m_connected = StateIsActive(ConnectionState()) ? "connected" : "disconnected";
    SetCaption(m_mode == MODE_SIGNUP ? IDS_CAPTION_SIGNUP : IDS_CAPTION_SETTINGS);
}

void CConfigDlg::SetCaption(uint32_t caption) {
    // If the version string cannot be formatted, the bare version is used, so the title still
    // shows it.
    std::string version = qv::platform::Format(Text(IDS_VERSION), m_versionText).value_or(m_versionText);
    SetWindowText(Text(caption) + " " + version);
}

// Loads everything the page shows, and returns false only when there is no first connection. The
// order matters: credentials and the V6 flag come first, then the server addresses, then the
// request base built from them, and only then the properties request that needs all of these.
bool CConfigDlg::InitData() {
    ComPtr<IZr32SCEnumConnections> connections;
    uint32_t fetched = 0;
    // Next is compared with S_OK and not tested with SUCCEEDED, because a COM enumerator with
    // nothing left returns S_FALSE, which also counts as success.
    if (FAILED(m_pClSc->EnumConnections(connections.Out())) || !connections ||
        connections->Next(1, m_pCurConnection.Out(), &fetched) != S_OK || !m_pCurConnection) {
        // Nothing to edit without a first connection.
        LogFatalId(m_surroundings.log, LOG_CAT_CLIENT, MSG_NO_CONNECTION);
        return false;
    }
    if (m_mode == MODE_SETTINGS) LoadConfiguration(m_pCurConnection.Get(), m_pSCSys.Get());
    VARIANT_BOOL v6 = VARIANT_FALSE;
    // m_vtype is 1 for a V6 connection and 0 otherwise; when the flag cannot be read it keeps its
    // initial 0. m_vtypeTobe starts equal and holds the direction being tried.
    if (SUCCEEDED(m_pCurConnection->get_V6Conn(&v6))) m_vtype = v6 == VARIANT_TRUE ? 1 : 0;
    m_vtypeTobe = m_vtype;
    UniqueBstr url;
    if (SUCCEEDED(m_pSCSys->get_CtrlServer(url.Out()))) m_ctrlServer = url.Utf8();
    if (SUCCEEDED(m_pSCSys->get_CtrlServerV6(url.Out()))) m_ctrlServerV6 = url.Utf8();
    SetRequestBase();
    // A missing control server only brings up a message; the dialog still opens, and the locally
    // stored settings can be edited.
    if (m_pWebRequest->GetBaseUrl().empty())
        Box(Text(IDS_NO_CTRLSERVER), BoxButtons::kOk, BoxIcon::kExclamation);
    if (m_mode == MODE_SETTINGS) RefreshProperties();
    m_formValid = 0;
    return true;
}

// Each getter stands alone: a failure is logged and its member keeps the value it had, except the
// connection type, which falls back to 2. One unreadable setting therefore does not stop the
// others from loading.
void CConfigDlg::LoadConfiguration(IZr32SCConnection* connection, IZr32SCSystem* system) {
    CLogOutput* log = m_surroundings.log;
    if (!connection || !system) {
        LogFatalId(log, LOG_CAT_CLIENT, MSG_NO_CONNECTION);
        return;
    }
    auto failed = [log](const char* getter, HRESULT hr) {
        LogWarn(log, LOG_CAT_CLIENT, "SCAPP:{CConfigDlg::LoadConfiguration} [E%08x]%s() failed", hr, getter);
    };
    UniqueBstr user, password;
    if (HRESULT hr = connection->GetUser(user.Out(), password.Out()); SUCCEEDED(hr)) {
        // The saved pair is the last known stored account. OnBtnSave compares the page's values
        // with it to decide whether a new authorization is needed, and RefreshProperties asks the
        // service only when both parts are filled.
        m_email = m_savedEmail = user.Utf8();
        m_password = m_savedPassword = password.Utf8();
        if (!m_email.empty() && !m_password.empty()) m_pWebRequest->SetCredentials(m_email, m_password);
    } else {
        failed("GetUser", hr);
    }
    VARIANT_BOOL flag = VARIANT_FALSE;
    if (HRESULT hr = connection->get_KeepConnect(&flag); SUCCEEDED(hr))
        m_permanent = flag == VARIANT_TRUE;
    else
        failed("get_KeepConnect", hr);
    uint32_t connSelect = 0;
    if (HRESULT hr = system->get_ConnSelect(&connSelect); SUCCEEDED(hr)) {
        m_connType = static_cast<int>(connSelect);
    } else {
        m_connType = 2;
        LogWarn(log, LOG_CAT_CLIENT,
                "SCAPP:{CConfigDlg::LoadConfiguration} [E%08x]CZr32SettingDlg::ChangeItemData "
                "get_ConnSelect() failed",
                hr);
    }
    UniqueBstr text;
    if (HRESULT hr = system->get_LocalProxyHost(text.Out()); SUCCEEDED(hr))
        m_proxyHost = text.Utf8();
    else
        failed("get_LocalProxyHost", hr);
    uint16_t port = 0;
    // A stored port of 0 becomes "8080" on the page, while for example 3128 is shown as "3128".
    if (HRESULT hr = system->get_LocalProxyPort(&port); SUCCEEDED(hr))
        m_proxyPort = std::to_string(port == 0 ? DEFAULT_PROXY_PORT : port);
    else
        failed("get_LocalProxyPort", hr);
    if (HRESULT hr = system->get_LocalProxyUser(text.Out()); SUCCEEDED(hr))
        m_proxyUser = text.Utf8();
    else
        failed("get_LocalProxyUser", hr);
    if (HRESULT hr = system->get_LocalProxyPassword(text.Out()); SUCCEEDED(hr))
        m_proxyPass = text.Utf8();
    else
        failed("get_LocalProxyPassword", hr);
    if (HRESULT hr = system->get_UseProxyAuth(&flag); SUCCEEDED(hr))
        m_proxyAuthRequired = flag == VARIANT_TRUE;
    else
        failed("get_UseProxyAuth", hr);
    if (HRESULT hr = system->get_StartupSetting(&flag); FAILED(hr)) failed("get_StartupSetting", hr);
    // What the desktop will do counts, not what was last stored.
    m_startup = StartupShortcutExists();
    // The baselines for SaveOptionPage and SaveKeepConnect, which act on the shortcut and on the
    // kept connection only when the page's value differs from these.
    m_loadedPermanent = m_permanent;
    m_loadedStartup = m_startup;
}

// Without a saved e-mail and password no request is made, and the page gets the offline object. A
// request that fails gives the same object, while any other answer but 200 leaves the previous
// m_properties in place.
void CConfigDlg::RefreshProperties() {
    if (m_savedEmail.empty() || m_savedPassword.empty()) {
        m_properties = PROPERTIES_OFFLINE;
        return;
    }
    int result = m_pWebRequest->GetProperties();
    if (result == RESULT_OK)
        m_properties = m_pWebRequest->GetPayload();
    else if (result == CWebActionRequest::RESULT_REQUEST_FAILED)
        m_properties = PROPERTIES_OFFLINE;
}

const std::string& CConfigDlg::CtrlServerFor(int vtype) const {
    return vtype == 1 ? m_ctrlServerV6 : m_ctrlServer;
}

// Must be called again after each change of m_vtype, or account requests keep going to the server
// of the old direction.
void CConfigDlg::SetRequestBase() { m_pWebRequest->SetBaseUrl(CtrlServerFor(m_vtype)); }

// Page functions can be called only once there is a loaded document, so the script object is set
// here and not in OnInitDialog.
void CConfigDlg::OnDocumentComplete() { SetScriptObject(Page(), Window()); }

// ---- saving ----

void CConfigDlg::OnBtnSave() {
    // Stops before anything is written when the page's values cannot be fetched or the page
    // reports the form as not valid.
    if (!UpdateData(true) || m_formValid == 0) return;
    const std::string page = m_currentPage;
    if (page == "filter") {
        // The filtering level lives only at the account service, so this branch returns before the
        // connection state test and the local saves. It works even while the local service is
        // stopped.
        int result = m_pWebRequest->SetFilteringLevel(m_filteringLevel);
        if (result == CWebActionRequest::RESULT_REQUEST_FAILED)
            Call("goOffline", {"on"});
        else if (result == RESULT_OK)
            Box(Text(IDS_SAVED), BoxButtons::kOk, BoxIcon::kInformation);
        else
            ShowRequestFailure(result);
        return;
    }
    // The remaining sections write through the client library, so they need a state that shows the
    // service is there. A failure code from ConnectionState ends here as well.
    if (!StateAllowsSaving(ConnectionState())) {
        Box(Text(IDS_SERVICE_STOPPED), BoxButtons::kOk, BoxIcon::kInformation);
        return;
    }
    if (page == "switching") {
        // The new direction is stored first, then requests are pointed at the matching server, so
        // that the properties are fetched from there.
        m_pCurConnection->put_V6Conn(ToVariantBool(m_vtype == 1));
        SetRequestBase();
        RefreshProperties();
    } else if (page == "conn") {
        // The account service is asked only when the e-mail or the password was changed. A wrong
        // password, an unknown account or a failed request returns here, before SaveConnPage could
        // overwrite the stored account.
        if (m_email != m_savedEmail || m_password != m_savedPassword) {
            int result = m_pWebRequest->Authorize(m_email, m_password);
            if (result == RESULT_OK) {
                Call("goOffline", {"off"});
                // The saved pair and the request's credentials move together, and before
                // RefreshProperties, which tests the first and sends its request with the second.
                m_savedEmail = m_email;
                m_savedPassword = m_password;
                m_pWebRequest->SetCredentials(m_savedEmail, m_savedPassword);
                RefreshProperties();
                UpdateData(false);
                Call("applyValues");
                Call("refreshForm", {m_savedEmail});
            } else if (result == RESULT_WRONG_PASSWORD) {
                Box(Text(IDS_WRONG_PASSWORD), BoxButtons::kOk, BoxIcon::kExclamation);
                return;
            } else if (result == RESULT_UNKNOWN) {
                Box(Text(IDS_ACCOUNT_UNKNOWN), BoxButtons::kOk, BoxIcon::kExclamation);
                return;
            } else if (result == CWebActionRequest::RESULT_REQUEST_FAILED) {
                Call("goOffline", {"on"});
                return;
            }
        }
        SaveConnPage();
    } else if (page == "pass") {
        // The current password is compared with the stored one locally, so a mistyped one costs no
        // request.
        if (m_curPass != m_savedPassword) {
            Box(Text(IDS_WRONG_PASSWORD), BoxButtons::kOk, BoxIcon::kExclamation);
            return;
        }
        int result = m_pWebRequest->ChangePassword(m_newPass);
        if (result == RESULT_PASSWORD_REFUSED) {
            Box(Text(IDS_NEW_PASSWORD_REFUSED), BoxButtons::kOk, BoxIcon::kExclamation);
            return;
        }
        if (result == CWebActionRequest::RESULT_REQUEST_FAILED) {
            Call("goOffline", {"on"});
            return;
        }
        if (result != RESULT_OK) {
            ShowRequestFailure(result);
            return;
        }
        // Reached only after the service has accepted the new password, so the stored password
        // does not get ahead of the account's. m_savedPassword then follows, since the next change
        // is checked against it.
        SavePassPage();
        m_savedPassword = m_newPass;
        m_pWebRequest->SetCredentials(m_savedEmail, m_savedPassword);
        Call("refreshForm", {m_savedEmail});
    } else if (page == "option") {
        // False means the proxy port was refused and nothing was set, so there is nothing to save
        // either.
        if (!SaveOptionPage()) return;
    }

    CLogOutput* log = m_surroundings.log;
    // The option section writes to both objects, for example the certificate check to the
    // connection and the proxy to the system, so both are asked to save.
    if (HRESULT hr = m_pCurConnection->Save(); SUCCEEDED(hr)) {
        LogInfo(log, LOG_CAT_CLIENT, "SCAPP:{CConfigDlg::OnBtnSave} m_pCurConnection->Save() success");
        LogInfoId(log, LOG_CAT_CLIENT, MSG_SET_CONNECT_USER, SET_CONNECT, m_email);
        LogInfoId(log, LOG_CAT_CLIENT, m_permanent ? MSG_KEEP_CONNECT_ON : MSG_KEEP_CONNECT_OFF, SET_CONNECT);
    } else {
        LogWarnId(log, LOG_CAT_CLIENT, MSG_SAVE_FAILED, hr);
    }
    if (HRESULT hr = m_pSCSys->SaveConfiguration(); FAILED(hr))
        LogWarn(log, LOG_CAT_CLIENT,
                "SCAPP:{CConfigDlg::OnBtnSave} [E%08x]m_pSCSys->SaveConfiguration() failed", hr);
    // The switching section shows no box, because OnBtnSwitchFinished goes on at once to reconnect
    // and close the dialog.
    if (page != "switching") Box(Text(IDS_SAVED), BoxButtons::kOk, BoxIcon::kInformation);
}

void CConfigDlg::SaveConnPage() {
    if (HRESULT hr = m_pCurConnection->put_UserName(UniqueBstr::FromUtf8(m_email).Get()); FAILED(hr))
        LogWarn(m_surroundings.log, LOG_CAT_CLIENT,
                "SCAPP:{CConfigDlg::SaveConnPage} [E%08x]put_UserName() failed", hr);
    if (HRESULT hr = m_pCurConnection->put_Password(UniqueBstr::FromUtf8(m_password).Get()); FAILED(hr))
        LogWarn(m_surroundings.log, LOG_CAT_CLIENT,
                "SCAPP:{CConfigDlg::SaveConnPage} [E%08x]put_Password() failed", hr);
}

void CConfigDlg::SavePassPage() {
    if (HRESULT hr = m_pCurConnection->put_Password(UniqueBstr::FromUtf8(m_newPass).Get()); FAILED(hr))
        LogWarn(m_surroundings.log, LOG_CAT_CLIENT,
                "SCAPP:{CConfigDlg::SavePassPage} [E%08x]put_Password() failed", hr);
}

// Returns false only for a refused port. A setter that fails is logged and the following ones
// still run, so one failure does not hold back the other options.
bool CConfigDlg::SaveOptionPage() {
    // A port the configuration cannot hold is refused before anything changes.
    std::optional<uint16_t> port = ParseProxyPort(m_proxyPort);
    if (!port) {
        Box(Text(IDS_PROXY_PORT_RANGE), BoxButtons::kOk, BoxIcon::kExclamation);
        return false;
    }
    CLogOutput* log = m_surroundings.log;
    auto check = [log](const char* setter, HRESULT hr) {
        if (FAILED(hr))
            LogWarn(log, LOG_CAT_CLIENT, "SCAPP:{CConfigDlg::SaveOptionPage} [E%08x]%s() failed", hr, setter);
    };
    // The shortcut is touched only on a change: loaded off and now on creates it, loaded on and
    // now off deletes it, and equal values leave the desktop alone.
    if (m_startup != m_loadedStartup) {
        qv::platform::Status done =
            m_startup ? CreateStartupShortcut(m_surroundings.programPath, m_surroundings.appName)
                      : DeleteStartupShortcut();
        if (!done && m_startup)
            (void)qv::platform::CurrentUserPrompt()->ShowBox(
                {SHORTCUT_CREATE_ERROR, m_surroundings.appName, BoxButtons::kOk, BoxIcon::kNone});
        check("put_StartupSetting", m_pSCSys->put_StartupSetting(ToVariantBool(m_startup)));
        // Moves the baseline, so a second save in the same dialog does not repeat the work.
        m_loadedStartup = m_startup;
    }
    SaveKeepConnect();
    check("put_ConnSelect", m_pSCSys->put_ConnSelect(static_cast<uint32_t>(m_connType)));
    check("put_ServerCertCheck",
          m_pCurConnection->put_ServerCertCheck(ToVariantBool(m_surroundings.serverCertCheck)));
    check("put_LocalProxyHost", m_pSCSys->put_LocalProxyHost(UniqueBstr::FromUtf8(m_proxyHost).Get()));
    // The value parsed at the top, so it is within 1 to 65535 and fits the 16-bit setter.
    check("put_LocalProxyPort", m_pSCSys->put_LocalProxyPort(*port));
    check("put_UseProxyAuth", m_pSCSys->put_UseProxyAuth(ToVariantBool(m_proxyAuthRequired)));
    check("put_LocalProxyUser", m_pSCSys->put_LocalProxyUser(UniqueBstr::FromUtf8(m_proxyUser).Get()));
    check("put_LocalProxyPassword",
          m_pSCSys->put_LocalProxyPassword(UniqueBstr::FromUtf8(m_proxyPass).Get()));
    return true;
}

// Switching the option on only sets the flag. Switching it off first looks at the connection: when
// it is active the user chooses between disconnecting now and leaving it up, and the flag is
// cleared afterwards.
void CConfigDlg::SaveKeepConnect() {
    if (m_permanent == m_loadedPermanent) return;
    m_loadedPermanent = m_permanent;
    if (m_permanent) {
        m_pCurConnection->put_KeepConnect(VARIANT_TRUE);
        return;
    }
    CLogOutput* log = m_surroundings.log;
    HRESULT state = ConnectionState();
    if (FAILED(state)) {
        LogWarn(log, LOG_CAT_CLIENT,
                "SCAPP:{CConfigDlg::SaveOptionPage} [E%08x]CZr32SettingDlg::OnBnClickedKeepConnect "
                "GetStatus() failed",
                state);
    } else if (StateIsActive(state)) {
        if (Box(Text(IDS_DISCONNECT_NOW), BoxButtons::kYesNo, BoxIcon::kQuestion) == BoxResult::kYes) {
            // A failed disconnect is reported, with a text of its own for a timeout, but does not
            // end the method.
            if (HRESULT hr = m_pCurConnection->Disconnect(0); FAILED(hr)) {
                LogWarn(log, LOG_CAT_CLIENT,
                        "SCAPP:{CConfigDlg::SaveOptionPage} [E%08x]CZr32SettingDlg::OnBnClickedKeepConnect "
                        "Disconnect() failed",
                        hr);
                Box(Text(hr == E_TIMEOUT ? IDS_DISCONNECT_TIMEOUT : IDS_DISCONNECT_FAILED), BoxButtons::kOk,
                    BoxIcon::kExclamation);
            }
        } else {
            Box(Text(IDS_AFTER_DISCONNECT), BoxButtons::kOk, BoxIcon::kInformation);
        }
    }
    // Reached on each path that switches the option off: state unreadable, connection idle,
    // disconnect accepted, failed or declined.
    m_pCurConnection->put_KeepConnect(VARIANT_FALSE);
}

// ---- sign-up ----

void CConfigDlg::CreateAccount() {
    CLogOutput* log = m_surroundings.log;
    // As in OnBtnSave, nothing is written unless the state shows the service is there to take the
    // account.
    if (!StateAllowsSaving(ConnectionState())) {
        Box(Text(IDS_SERVICE_STOPPED), BoxButtons::kOk, BoxIcon::kInformation);
        return;
    }
    if (HRESULT hr = m_pCurConnection->put_UserName(UniqueBstr::FromUtf8(m_email).Get()); FAILED(hr))
        LogWarn(log, LOG_CAT_CLIENT, "SCAPP:{CConfigDlg::CreateAccount} [E%08x]put_UserName() failed", hr);
    if (HRESULT hr = m_pCurConnection->put_Password(UniqueBstr::FromUtf8(m_password).Get()); FAILED(hr))
        LogWarn(log, LOG_CAT_CLIENT, "SCAPP:{CConfigDlg::CreateAccount} [E%08x]put_Password() failed", hr);
    // The account is written to the connection first and then saved; a failed save is logged, and
    // the system configuration is saved in either case.
    if (HRESULT hr = m_pCurConnection->Save(); SUCCEEDED(hr)) {
        LogInfo(log, LOG_CAT_CLIENT, "SCAPP:{CConfigDlg::CreateAccount} m_pCurConnection->Save() success");
        LogInfoId(log, LOG_CAT_CLIENT, MSG_SET_CONNECT_USER, SET_CONNECT, m_email);
    } else {
        LogWarnId(log, LOG_CAT_CLIENT, MSG_SAVE_FAILED, hr);
    }
    if (HRESULT hr = m_pSCSys->SaveConfiguration(); FAILED(hr))
        LogWarn(log, LOG_CAT_CLIENT,
                "SCAPP:{CConfigDlg::CreateAccount} [E%08x]m_pSCSys->SaveConfiguration() failed", hr);
}

void CConfigDlg::OnBtnReqConfirm() {
    if (!UpdateData(true) || m_formValid == 0) return;
    // The request carries the machine's MAC text and the user name beside the account, and the
    // service can answer that the machine is already registered (303).
    int result = m_pWebRequest->ReqConfirmMail(m_email, m_password, SignUpMacText(), SignUpUserName());
    switch (result) {
        case RESULT_OK:
            CreateAccount();
            Call("wizardStep", {"3"});
            break;
        // The service knows this account already. On yes it is stored locally and the wizard goes
        // to step 4 instead of 3; on no nothing is stored and the page stays where it is.
        case RESULT_USE_EXISTING:
            if (Box(Text(IDS_USE_EXISTING_ACCOUNT), BoxButtons::kYesNo, BoxIcon::kQuestion) ==
                BoxResult::kYes) {
                CreateAccount();
                Call("wizardStep", {"4"});
            }
            break;
        case RESULT_EXISTING_ACCOUNT:
            Call("displayError", {"existing_account"});
            break;
        // The page gets the account name from the answer as a second argument, or an empty one
        // when the payload has no "account".
        case RESULT_EXISTING_MAC:
            Call("displayError",
                 {"existing_mac", ReadAccountJsonText(m_pWebRequest->GetPayload(), "account").value_or("")});
            break;
        case RESULT_OLD_CLIENT:
            Call("displayError", {"old_client"});
            break;
        case RESULT_PASSWORD_REFUSED:
            Box(Text(IDS_PASSWORD_REFUSED), BoxButtons::kOk, BoxIcon::kExclamation);
            break;
        // Takes the results without a case of their own, such as 500 or a request that failed.
        default:
            ShowRequestFailure(result);
            break;
    }
}

void CConfigDlg::OnBtnConfirmMail(bool authUrl) {
    if (!UpdateData(true) || m_formValid == 0) return;
    int result = authUrl ? m_pWebRequest->ConfirmAuthUrl(m_email) : m_pWebRequest->ConfirmPass(m_email);
    // The text for any result not matched below, a failed request among them.
    uint32_t text = IDS_SERVICE_UNREACHABLE;
    if (result == RESULT_OK)
        text = IDS_MAIL_SENT;
    else if (result == RESULT_UNKNOWN)
        text = IDS_NOT_REGISTERED;
    else if (result == RESULT_SERVER_FAILED)
        text = IDS_SERVER_FAILED;
    std::string format = Text(text);
    // Only these two texts have a place for the e-mail address. If formatting fails, the
    // unformatted string is shown rather than none.
    std::string shown = text == IDS_MAIL_SENT || text == IDS_NOT_REGISTERED
                            ? qv::platform::Format(format, m_email).value_or(format)
                            : format;
    Box(shown, BoxButtons::kOk, result == RESULT_OK ? BoxIcon::kInformation : BoxIcon::kExclamation);
}

// Turns the open settings dialog into a sign-up in the same window. m_mode has to change too,
// because OnConnCheckResult uses it to choose between the wizard steps and the settings
// sub-windows. The saved account is left alone, and only the page's fields are emptied.
void CConfigDlg::OnBtnNewAccount() {
    m_mode = MODE_SIGNUP;
    m_email.clear();
    m_password.clear();
    m_dispMode = "signup";
    m_formValid = 0;
    SetCaption(IDS_CAPTION_SIGNUP);
    Call("loadPage", {PAGE_SIGNUP});
}

// ---- the direction and the connectivity check ----

void CConfigDlg::OnBtnSelDirection() {
    if (!UpdateData(true) || m_formValid == 0) return;
    StartConnCheck();
}

void CConfigDlg::OnBtnSwitchDirection() {
    UpdateData(true);
    if (ConnectionState() == ZR32SC_STATE_CONNECTED) {
        // Set before the command goes out, because OnConnCheckResult acts on the disconnect
        // message only while this flag is set.
        m_switchingDirection = true;
        Call("showSubWin", {"disconnecting"});
        SendToOwner(ID_MENU_DISCONNECT);
    } else {
        Call("showSubWin", {"confirm"});
    }
}

void CConfigDlg::OnBtnSwitchFinished() {
    // The save comes before the connect command, so the connection is started with the direction
    // just stored; the dialog ends last because the first two still need it.
    OnBtnSave();
    SendToOwner(ID_MENU_CONNECT);
    EndDialog(kOk);
}

// Fetches the page's values first, so m_vtypeTobe is the direction just chosen. An earlier check
// is stopped and joined before the flag is cleared; clearing it sooner could let the old thread
// run on, and assigning to a joinable std::thread ends the program.
void CConfigDlg::StartConnCheck() {
    UpdateData(true);
    StopConnCheck();
    m_checkStop = false;
    // std::thread copies its arguments, so the worker owns its address string, and the window
    // handle is read here on the dialog's thread.
    m_checkThread = std::thread(&CConfigDlg::CheckConnThread, this, CtrlServerFor(m_vtypeTobe), Window());
}

// Waits until the worker has ended, so the caller may be held up until the check notices the flag.
// Repeated calls do no harm, since a joined thread is no longer joinable.
void CConfigDlg::StopConnCheck() {
    m_checkStop = true;
    if (m_checkThread.joinable()) m_checkThread.join();
}

// Runs on the worker thread and calls no page function. Of the dialog it uses only the atomic stop
// flag and m_surroundings, which is not changed after construction.
void CConfigDlg::CheckConnThread(std::string url, qv::platform::WindowHandle window) {
    HTTPCheckAction check("", "", std::move(url));
    check.SetStopFlag(&m_checkStop);
    check.SetIgnoreCertErrors(m_surroundings.ignoreCertErrors);
    check.Run();
    // A stopped check posts nothing, as its result is no longer wanted. Otherwise the state is
    // turned round: GetState() of 1 is posted as 0, not reached, and any other state as 1,
    // reached.
    if (m_checkStop) return;
    // A dialog that has gone has no window any more: the post then finds nobody.
    (void)qv::platform::PostToWindow(window, WM_CONN_CHECK_RESULT, CHECK_CONNECTIVITY,
                                     check.GetState() == 1 ? 0 : 1);
}

intptr_t CConfigDlg::OnMessage(const qv::platform::WindowMessage& message) {
    if (message.message == WM_CONN_CHECK_RESULT) OnConnCheckResult(message.wParam, message.lParam);
    return 0;
}

void CConfigDlg::OnConnCheckResult(uintptr_t wParam, intptr_t lParam) {
    if (wParam == CHECK_DISCONNECTED) {
        // Only a disconnect that OnBtnSwitchDirection asked for leads to the confirm view; one
        // made from the tray for another reason leaves the page as it is.
        if (m_switchingDirection) {
            Call("showSubWin", {"confirm"});
            m_switchingDirection = false;
        }
        return;
    }
    if (wParam != CHECK_CONNECTIVITY) return;
    // Posting was the worker's last step, so this join is short.
    if (m_checkThread.joinable()) m_checkThread.join();
    if (m_mode == MODE_SIGNUP) {
        if (lParam == 1)
            Call("wizardStep", {"1"});
        else
            Call("failConn", {"dummyval"});
        m_pCurConnection->put_V6Conn(ToVariantBool(m_vtypeTobe == 1));
        // Must come before SetRequestBase, which picks the server by m_vtype: with 1 the sign-up
        // request goes to m_ctrlServerV6, otherwise to m_ctrlServer.
        m_vtype = m_vtypeTobe;
        SetRequestBase();
        return;
    }
    // In settings mode the check only shows its result; the direction is stored later by the
    // "switching" branch of OnBtnSave.
    Call("showSubWin", {lParam == 1 ? "success" : "failed"});
}

// After this m_pWebRequest is null, so no handler that makes an account request may run any more.
void CConfigDlg::OnDestroy() {
    StopConnCheck();
    m_pWebRequest.reset();
    if (g_pOpenConfigDlg == this) g_pOpenConfigDlg = nullptr;
}

// ---- helpers ----

HRESULT CConfigDlg::ConnectionState() const {
    // E_POINTER is a failure code, so without a connection the state counts neither as active nor
    // as one that allows saving.
    if (!m_pCurConnection) return E_POINTER;
    return m_pCurConnection->GetStatus(nullptr);
}

bool CConfigDlg::StateIsActive(HRESULT state) {
    return state == ZR32SC_STATE_CONNECTING || state == ZR32SC_STATE_CONNECTED ||
           state == ZR32SC_STATE_DISCONNECTING;
}

bool CConfigDlg::StateAllowsSaving(HRESULT state) {
    return StateIsActive(state) || state == ZR32SC_STATE_DISCONNECTED;
}

// A missing string gives an empty text, so callers need no error path of their own.
std::string CConfigDlg::Text(uint32_t id) const { return LoadResString(id).value_or(std::string()); }

BoxResult CConfigDlg::Box(const std::string& text, BoxButtons buttons, BoxIcon icon) const {
    return qv::platform::CurrentUserPrompt()->ShowBox(
        {text, m_surroundings.appName, buttons, icon, Window()});
}

// 500 gets the server's text, a request that failed the unreachable text, and anything else, for
// example 404, the general service error.
void CConfigDlg::ShowRequestFailure(int result) const {
    uint32_t text = IDS_SERVICE_ERROR;
    if (result == CWebActionRequest::RESULT_REQUEST_FAILED) text = IDS_SERVICE_UNREACHABLE;
    if (result == RESULT_SERVER_FAILED) text = IDS_SERVER_FAILED;
    Box(Text(text), BoxButtons::kOk, BoxIcon::kExclamation);
}

// Waits until the owner has handled the command; without an owner window the command is dropped.
void CConfigDlg::SendToOwner(uintptr_t command) const {
    if (m_surroundings.owner != qv::platform::kNoWindow)
        (void)qv::platform::SendToWindow(m_surroundings.owner, qv::platform::ui_message::kCommand, command,
                                         0);
}

// The page function's return value is not wanted, hence the null result pointer.
void CConfigDlg::Call(const std::string& function, const std::vector<std::string>& args) {
    CallJScript(function, args, nullptr);
}
