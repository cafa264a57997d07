/*
 * Shows one of the numbered HTML pages as a dialog, with a caption made of a title and the display
 * version. The constructor ties page fields to members, and OnInitDialog sets the language,
 * caption and size.
 */
#include "app/windows/html_info_dlg.h"

#include "app/version/version_file.h"
#include "app/windows/ui_language_code.h"
#include "app/windows/window_text.h"

using namespace qv::platform;

namespace {

constexpr uint32_t IDS_CAPTION_INFO = 191;
constexpr uint32_t IDS_CAPTION_SECURITY = 192;
constexpr uint32_t IDS_VERSION_FORMAT = 197;

}  // namespace

CHtmlInfoDlg::CHtmlInfoDlg(std::shared_ptr<const PageSource> pages, int pageId, std::string programFolder,
                           HtmlDialogHost& host)
    : HtmlDialog(std::move(pages), std::to_string(pageId) + ".html", host),
      m_pageId(pageId),
      m_programFolder(std::move(programFolder)) {
    BindText("ipadrs", &m_ipAddress);
    BindText("lang", &m_lang);
    OnClick("btnClose", [this] { EndDialog(kCancel); });
}

void CHtmlInfoDlg::OnInitDialog() {
    m_lang = GetUILanguageCode();
    // The read's result is dropped, so a missing version file does not keep the dialog from
    // opening.
    std::string version;
    (void)ReadVersionText(m_programFolder, version);
    // Any page other than 1103 takes the information caption.
    std::string caption = WindowString(m_pageId == PAGE_SECURITY ? IDS_CAPTION_SECURITY : IDS_CAPTION_INFO);
    SetWindowText(caption + " " + FormatWithText(WindowString(IDS_VERSION_FORMAT), version));
    SetWindowSize(WIDTH, HEIGHT);
}
