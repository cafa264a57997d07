#include "app/windows/sca_dialogs.h"

#include <vector>

#include "app/windows/html_info_dlg.h"
#include "app/windows/notice_dlg.h"
#include "app/windows/status_dlg.h"
#include "app/windows/version_dlg.h"
#include "common/resource_module.h"
#include "platform/base/paths.h"
#include "platform/locale/ui_language.h"

using namespace qv::platform;

namespace {

class LayeredPages : public PageSource {
public:
    explicit LayeredPages(std::vector<FolderPageSource> layers) : layers_(std::move(layers)) {}
    std::optional<std::string> Read(std::string_view path) const override {
        for (const auto& layer : layers_)
            if (auto bytes = layer.Read(path)) return bytes;
        return std::nullopt;
    }

private:
    std::vector<FolderPageSource> layers_;
};

}  // namespace

std::shared_ptr<const PageSource> LanguagePages(const std::string& languageFolder) {
    std::string parent = languageFolder.substr(0, languageFolder.find_last_of('/'));
    std::vector<FolderPageSource> layers;
    layers.emplace_back(languageFolder);
    layers.emplace_back(JoinPath(parent, "pages"));
    return std::make_shared<LayeredPages>(std::move(layers));
}

CScaDialogs::CScaDialogs(Setup setup) : setup_(std::move(setup)) {}

std::shared_ptr<const PageSource> CScaDialogs::Pages() const {
    if (setup_.pages) return setup_.pages;
    auto module = GetResourceModule();
    if (!module || module->Folder().empty())
        return std::make_shared<MemoryPageSource>(std::map<std::string, std::string, std::less<>>{});
    return LanguagePages(module->Folder());
}

void CScaDialogs::ShowSettings(int mode) {
    if (setup_.showSettings) setup_.showSettings(mode);
}

void CScaDialogs::NotifySettingsDisconnected() {
    if (setup_.settingsDisconnected) setup_.settingsDisconnected();
}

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

bool CScaDialogs::ShowNotice(int mode, int errorCode, const std::string& message) {
    CNoticeDlg dialog(Pages(), mode, setup_.owner, setup_.appName);
    if (mode == CNoticeDlg::MODE_CONNECTION_ERROR)
        dialog.SetMessage(message);
    else
        dialog.SetErrorCode(errorCode);
    dialog.DoModal();
    return dialog.DontShow();
}
