/*
 * Drives the installer's wizard: clicks in the page arrive at handlers, which have
 * CSetupwiseSystem do the work and call the page's changeUI script to show the next step. Agreeing
 * checks the OS code and, for one code, IPv6; that path and the IPv6 page's button both end in
 * InstallPackage. The start and close buttons share Finish. ChangeUI remembers the page it shows,
 * so that a reloaded document can be put back there. OnInitDialog sets the log path that the
 * installation and the log button use later.
 */
#include "installer/setupwise/setupwise_dlg.h"

#include "common/config_connection_list.h"
#include "common/config_zr_client.h"
#include "installer/setupwise/install_options.h"
#include "installer/setupwise/install_result.h"
#include "installer/setupwise/setupwise_language.h"
#include "platform/base/paths.h"
#include "platform/html/page_source.h"
#include "platform/ui/user_prompt.h"

namespace qv::platform {
std::vector<std::pair<std::string_view, std::string_view>> EmbeddedSetupwisePages();
}

namespace {

constexpr const char* START_FILE = "index.html";
constexpr const char* LOG_FILE_NAME = "kelvo_inst_log.txt";
constexpr const char* INSTALL_SUBFOLDER = "Quvo/Quvonet";
constexpr const char* PROGRAM_NAME = "qvapp";

// The packages beside the installer, and the product codes they install.
constexpr const char* PACKAGE_64 = "QuvoPack64.deb";
constexpr const char* PACKAGE_32 = "QuvoPack32.deb";
constexpr const char* PRODUCT_CODE_64 = "{8BEF9B6A-BB6D-42E2-9426-129BB0A62FDC}";
constexpr const char* PRODUCT_CODE_32 = "{32617518-18E5-49CD-9059-0A155FBE6640}";

// The OS codes the product runs on, and the one that needs its IPv6 protocol checked.
constexpr int OS_VISTA = 12;
constexpr int OS_XP_SP = 14;
constexpr int OS_SERVER_2003 = 15;
constexpr int OS_WIN7 = 16;

// The installer's user interface: basic, without its cancel button; its log: errors and
// warnings, appended to.
constexpr uint32_t INSTALL_UI_LEVEL = 0x23;
constexpr uint32_t INSTALL_LOG_MODE = 6;

// The result of a product found installed before the installation.
constexpr uint32_t RESULT_PRODUCT_VERSION = 1638;

// The report thread's result is over once it is set; the wait is checked in steps.
constexpr std::chrono::milliseconds REPORT_WAIT_STEP{500};

}  // namespace

CSetupwiseDlg::CSetupwiseDlg(CSetupwiseSystem& system, uint16_t languageId,
                             qv::platform::HtmlDialogHost& host)
    : HtmlDialog(Pages(), START_FILE, host), m_system(system), m_languageId(languageId) {
    // The bindings hold the addresses of members; Finish calls UpdateData(true) before it reads
    // the startup choice from its member.
    BindText("lang", &m_strLang);
    BindText("checkAddToStartup", &m_strAddToStartup);
    for (const char* cancel : {"btnCancel1", "btnCancel2", "btnCancel3", "btnCancel4"})
        OnClick(cancel, [this] { OnCancel(); });
    OnClick("btnAgree", [this] { OnAgree(); });
    OnClick("btnV6Inst", [this] { OnV6Install(); });
    OnClick("btnStart", [this] { OnStart(); });
    OnClick("btnClose", [this] { OnClose(); });
    OnClick("btnLog", [this] { OnViewLog(); });
    SetWindowSize(WIDTH, HEIGHT);
}

CSetupwiseDlg::~CSetupwiseDlg() = default;

// Static because the constructor calls it for the base class's argument, before any member of this
// class exists. The page source owns copies of the bytes; if a path came twice, emplace would keep
// the first.
std::shared_ptr<const qv::platform::PageSource> CSetupwiseDlg::Pages() {
    std::map<std::string, std::string, std::less<>> files;
    for (const auto& [path, bytes] : qv::platform::EmbeddedSetupwisePages()) files.emplace(path, bytes);
    return std::make_shared<qv::platform::MemoryPageSource>(std::move(files));
}

void CSetupwiseDlg::OnInitDialog() {
    m_strLang = SetupwiseLanguage(m_languageId);
    // A language without a caption leaves the window's title as it was.
    if (std::string caption = SetupwiseCaption(m_languageId); !caption.empty()) SetWindowText(caption);
    m_strLogPath = qv::platform::JoinPath(m_system.TempFolder(), LOG_FILE_NAME);
}

void CSetupwiseDlg::OnDocumentComplete() {
    // Comes before ChangeUI, which calls into the script of the document just loaded.
    SetScriptObject(Page(), Window());
    // A reloaded page starts at the agreement: it is put back where the wizard is.
    if (!m_strPage.empty() && m_strPage != "agreement") ChangeUI(m_strPage, m_pageValue);
}

void CSetupwiseDlg::OnCancel() { EndDialog(kCancel); }

void CSetupwiseDlg::OnAgree() {
    // Kept in a member because OnV6Install chooses its command by it.
    m_nOSCode = m_system.CheckOS();
    if (m_nOSCode != OS_VISTA && m_nOSCode != OS_XP_SP && m_nOSCode != OS_WIN7) {
        ChangeUI("oserror");
        return;
    }
    // The probe runs for code 14 alone; a non-zero result stops at the v6error page, from which
    // OnV6Install can carry on.
    if (m_nOSCode == OS_XP_SP && m_system.ProbeIPv6() != 0) {
        ChangeUI("v6error");
        return;
    }
    InstallPackage();
}

void CSetupwiseDlg::OnV6Install() {
    // RunCommand reports no result and IPv6 is not probed again, so the installation follows
    // whatever the command did.
    m_system.RunCommand(m_nOSCode == OS_SERVER_2003 ? "netsh interface ipv6 install" : "ipv6 install");
    InstallPackage();
}

void CSetupwiseDlg::InstallPackage() {
    // Goes up first, since InstallProduct returns only with the installation's result.
    ChangeUI("running");
    // The interface level and the log are set before InstallProduct so that they are in force for
    // it.
    m_system.SetInstallUiLevel(INSTALL_UI_LEVEL);
    m_system.EnableInstallLog(INSTALL_LOG_MODE, m_strLogPath, true);
    // Stands when the product is already there: InstallProduct is skipped, and 1638 picks the page
    // like any other result. Being non-zero, it also skips the report and the adapter defaults.
    uint32_t result = RESULT_PRODUCT_VERSION;
    if (!IsProductInstalled()) {
        const char* package = m_system.Is64BitSystem() ? PACKAGE_64 : PACKAGE_32;
        result = m_system.InstallProduct(qv::platform::JoinPath(m_system.CurrentFolder(), package));
    }
    InstallResultPage shown = PageForInstallResult(result);
    if (result == 0) {
        if (InstallReportEnabled(m_system.CurrentFolder())) SendInstallReport();
        m_system.SetAdapterTcpipDefaults();
    }
    // Comes last, so the running page stays up while the report is waited for.
    ChangeUI(shown.page, shown.value);
}

bool CSetupwiseDlg::IsProductInstalled() {
    // Must choose by the same test as the package in InstallPackage, or the check would look for
    // the wrong product.
    return m_system.IsProductInstalled(m_system.Is64BitSystem() ? PRODUCT_CODE_64 : PRODUCT_CODE_32);
}

// Reads both configuration files from the install folder, so it belongs after a successful
// installation. If either fails to load, no report starts and the method returns without waiting.
void CSetupwiseDlg::SendInstallReport() {
    const std::string folder = GetInstallFolder();
    CConfigZRClient client;
    client.SetFileName(qv::platform::JoinPath(folder, CLIENT_FILE_NAME));
    CConfigConnectionList connections;
    connections.SetFileName(qv::platform::JoinPath(folder, CONNECTION_FILE_NAME));
    if (client.Load() && connections.Load()) m_report.Start(InstallReportBaseUrl(client, connections));
    // Only a report under way is waited for.
    if (!m_report.Started()) return;
    // 10 s in steps of 500 ms makes at most 20 waits; a report that ends sooner ends the loop. One
    // that takes longer does not hold up the finish page.
    for (auto waited = std::chrono::milliseconds(0); waited < REPORT_WAIT; waited += REPORT_WAIT_STEP) {
        if (m_report.WaitDone(REPORT_WAIT_STEP)) return;
    }
}

void CSetupwiseDlg::OnStart() { Finish(true); }

void CSetupwiseDlg::OnClose() { Finish(false); }

void CSetupwiseDlg::Finish(bool startProgram) {
    // Must precede the test of m_strAddToStartup, which otherwise still holds its initial "on".
    UpdateData(true);
    const std::string folder = GetInstallFolder();
    const std::string program = qv::platform::JoinPath(folder, PROGRAM_NAME);
    // Any value but "off" asks for the shortcut. A failure shows a message and the rest of Finish
    // still runs.
    if (m_strAddToStartup != "off") AddStartupShortcut(program);
    if (startProgram) m_system.StartProgram(program, folder);
    EndDialog(kOk);
}

void CSetupwiseDlg::OnViewLog() { m_system.OpenLog(m_strLogPath); }

void CSetupwiseDlg::AddStartupShortcut(const std::string& target) {
    if (m_system.AddStartupShortcut(target)) return;
    qv::platform::CurrentUserPrompt()->ShowBox(
        {.text = "shortcut create error!", .buttons = qv::platform::BoxButtons::kOk});
}

std::string CSetupwiseDlg::GetInstallFolder() {
    std::string folder = qv::platform::JoinPath(m_system.ProgramFilesFolder(), INSTALL_SUBFOLDER);
    // A 32-bit installer on a 64-bit system names the 64-bit folder.
    constexpr std::string_view x86 = " (x86)";
    // Removes each occurrence, so "Programs (x86)/Quvo/Quvonet" becomes "Programs/Quvo/Quvonet".
    for (size_t at = folder.find(x86); at != std::string::npos; at = folder.find(x86))
        folder.erase(at, x86.size());
    return folder;
}

bool CSetupwiseDlg::ChangeUI(const std::string& page, const std::optional<std::string>& value) {
    // Stored before the script call, so OnDocumentComplete can repeat the step whatever that call
    // returns.
    m_strPage = page;
    m_pageValue = value;
    std::vector<std::string> arguments{page};
    // Without a value the script gets one argument; an empty value is still passed as a second.
    if (value) arguments.push_back(*value);
    return CallScript("changeUI", arguments);
}
