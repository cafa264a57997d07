/*
 * Shows the error notice page and passes the user's choice on to the owner window as a menu
 * command. The three buttons differ only in the command they give CloseWith: 0 for a plain close,
 * otherwise the number of a menu entry. OnInitDialog sets language and display mode through
 * members that the constructor has bound to the page.
 */
#include "app/windows/notice_dlg.h"

#include "app/windows/ui_language_code.h"
#include "platform/ui/event_loop.h"

using namespace qv::platform;

namespace {

constexpr uint32_t ID_MENU_SUPPORT = 32790;
constexpr uint32_t ID_MENU_SETTING = 32777;

}  // namespace

CNoticeDlg::CNoticeDlg(std::shared_ptr<const PageSource> pages, int mode, WindowHandle owner,
                       std::string caption, HtmlDialogHost& host)
    : HtmlDialog(std::move(pages), "1105.html", host),
      m_mode(mode),
      m_owner(owner),
      m_caption(std::move(caption)) {
    BindText("lang", &m_lang);
    BindText("dispmode", &m_dispMode);
    BindNumber("errorcode", &m_errorCode);
    BindText("msg", &m_message);
    BindCheck("dontshow", &m_dontShow);
    OnClick("btnClose", [this] { CloseWith(0); });
    OnClick("btnOpenTool", [this] { CloseWith(ID_MENU_SUPPORT); });
    OnClick("btnOpenConf", [this] { CloseWith(ID_MENU_SETTING); });
}

void CNoticeDlg::OnInitDialog() {
    m_lang = GetUILanguageCode();
    // Any other mode is shown as "dir_error".
    m_dispMode = m_mode == MODE_CONNECTION_ERROR ? "conn_error" : "dir_error";
    m_dontShow = true;
    SetWindowSize(WIDTH, HEIGHT);
    SetWindowText(m_caption);
}

void CNoticeDlg::OnDocumentComplete() { SetScriptObject(Page(), Window()); }

void CNoticeDlg::CloseWith(uint32_t command) {
    // The check box counts whichever way the notice is left.
    UpdateData(true);
    // The post does not wait for the owner to handle the command, so EndDialog follows at once.
    if (command != 0 && m_owner != kNoWindow) (void)PostToWindow(m_owner, ui_message::kCommand, command);
    EndDialog(command != 0 ? kOk : kCancel);
}
