#pragma once

#include <memory>
#include <string>

#include "platform/html/html_dialog.h"

// The information pages: the connected page (1104, with the connection's address) and
// the security page (1103).
class CHtmlInfoDlg : public qv::platform::HtmlDialog {
public:
    static constexpr int PAGE_SECURITY = 1103;
    static constexpr int PAGE_CONNECTED = 1104;
    static constexpr int WIDTH = 510;
    static constexpr int HEIGHT = 440;

    // programFolder: where "VersionNum" gives the display version of the caption.
    CHtmlInfoDlg(std::shared_ptr<const qv::platform::PageSource> pages, int pageId, std::string programFolder,
                 qv::platform::HtmlDialogHost& host = qv::platform::HtmlDialogHost::Default());

    void SetIpAddress(std::string address) { m_ipAddress = std::move(address); }

protected:
    void OnInitDialog() override;

private:
    int m_pageId;
    std::string m_programFolder;
    std::string m_ipAddress;
    std::string m_lang;
};
