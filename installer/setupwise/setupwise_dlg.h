#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "installer/setupwise/html_script.h"
#include "installer/setupwise/install_report.h"
#include "installer/setupwise/setupwise_system.h"
#include "platform/html/html_dialog.h"

// The installer's wizard: one page that leads from the agreement through the
// installation to the finish page, or to a page that says why it cannot go on.
class CSetupwiseDlg : public qv::platform::HtmlDialog, public Setupwise::CHtmlScript {
public:
    static constexpr int WIDTH = 500;
    static constexpr int HEIGHT = 340;
    // How long the finish page waits for the install report.
    static constexpr std::chrono::seconds REPORT_WAIT{10};

    CSetupwiseDlg(CSetupwiseSystem& system, uint16_t languageId,
                  qv::platform::HtmlDialogHost& host = qv::platform::HtmlDialogHost::Default());
    ~CSetupwiseDlg() override;

    // The page files built into the program.
    static std::shared_ptr<const qv::platform::PageSource> Pages();

    // The page shown last ("agreement" ... "error"), and the value it was shown with.
    const std::string& GetCurrentPage() const { return m_strPage; }
    const std::string& GetLogPath() const { return m_strLogPath; }
    int GetOSCode() const { return m_nOSCode; }
    // Whether the report went out and is over (for the program's log and tests).
    bool ReportStarted() const { return m_report.Started(); }
    bool ReportDone() const { return m_report.Done(); }

protected:
    void OnInitDialog() override;
    void OnDocumentComplete() override;

private:
    void OnCancel();
    void OnAgree();
    void OnV6Install();
    void OnStart();
    void OnClose();
    void OnViewLog();

    void InstallPackage();
    bool IsProductInstalled();
    void SendInstallReport();
    void Finish(bool startProgram);
    void AddStartupShortcut(const std::string& target);
    std::string GetInstallFolder();
    bool ChangeUI(const std::string& page, const std::optional<std::string>& value = std::nullopt);

    CSetupwiseSystem& m_system;
    uint16_t m_languageId;
    std::string m_strLogPath;
    std::string m_strAddToStartup = "on";
    std::string m_strLang = "en";
    int m_nOSCode = 0;
    std::string m_strPage;
    std::optional<std::string> m_pageValue;
    // Last, so that it goes first: a report still under way is cut short and joined.
    CInstallReport m_report;
};
