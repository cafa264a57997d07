/*
 * Opens the tray's windows, each as a dialog built on the stack from the shared setup and run to
 * its end by DoModal, so no dialog outlives the call that shows it. Calls that must reach a window
 * already open, the refresh and the disconnect notice, therefore go through static functions of
 * the dialog classes.
 */
#include "app/windows/sca_dialogs.h"

#include "app/config/config_dlg.h"
#include "app/config/resource_pages.h"
#include "app/windows/html_info_dlg.h"
#include "app/windows/notice_dlg.h"
#include "app/windows/status_dlg.h"
#include "app/windows/version_dlg.h"
#include "platform/locale/ui_language.h"

using namespace qv::platform;

CScaDialogs::CScaDialogs(Setup setup) : setup_(std::move(setup)) {}

// The setup's own pages win over the resource pages, and the result is not null.
std::shared_ptr<const PageSource> CScaDialogs::Pages() const {
    if (setup_.pages) return setup_.pages;
    if (auto pages = ResourcePageSource()) return pages;
    // The program's own resources have no pages: a dialog then shows nothing.
    return std::make_shared<MemoryPageSource>(std::map<std::string, std::string, std::less<>>{});
}

void CScaDialogs::ShowSettings(int mode) {
    // The pages go in as the setup has them, possibly null, not through Pages(). The callback
    // holds this object, which must stay alive until DoModal returns.
    CConfigDlg::Surroundings surroundings;
    surroundings.owner = setup_.owner;
    surroundings.log = setup_.log;
    surroundings.appName = setup_.appName;
    surroundings.programFolder = setup_.programFolder;
    surroundings.programPath = setup_.programPath;
    surroundings.pages = setup_.pages;
    surroundings.showSecurityPage = [this] { ShowSecurityPage(); };
    CConfigDlg dialog(setup_.client, mode, setup_.system, std::move(surroundings));
    dialog.DoModal();
}

void CScaDialogs::NotifySettingsDisconnected() { CConfigDlg::NotifyDisconnected(); }

void CScaDialogs::ShowStatus() {
    CZr32StatusDlg dialog(Pages(), setup_.client, setup_.system, setup_.maxConnections, setup_.log);
    dialog.DoModal();
}

bool CScaDialogs::RefreshStatus() { return CZr32StatusDlg::PostStatusMessage(); }

void CScaDialogs::ShowVersion() {
    CVersionDlg dialog(Pages(), setup_.system, setup_.client, setup_.programFolder, UserInterfaceLanguage(),
                       setup_.log);
    dialog.DoModal();
}

void CScaDialogs::ShowConnectedPage(const std::string& ipAddress) {
    CHtmlInfoDlg dialog(Pages(), CHtmlInfoDlg::PAGE_CONNECTED, setup_.programFolder);
    dialog.SetIpAddress(ipAddress);
    dialog.DoModal();
}

void CScaDialogs::ShowSecurityPage() {
    CHtmlInfoDlg dialog(Pages(), CHtmlInfoDlg::PAGE_SECURITY, setup_.programFolder);
    dialog.DoModal();
}

// Only one of the two details reaches the dialog: mode 1 drops the error code, and other modes
// drop the message. The returned choice is read after DoModal, once the page can no longer change
// it.
bool CScaDialogs::ShowNotice(int mode, int errorCode, const std::string& message) {
    CNoticeDlg dialog(Pages(), mode, setup_.owner, setup_.appName);
    if (mode == CNoticeDlg::MODE_CONNECTION_ERROR)
        dialog.SetMessage(message);
    else
        dialog.SetErrorCode(errorCode);
    dialog.DoModal();
    return dialog.DontShow();
}
