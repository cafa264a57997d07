#pragma once

#include <memory>
#include <string>

#include "app/html/html_script.h"
#include "platform/html/html_dialog.h"

// The notice (page 1105): a network error of the connection (mode 1, with its message)
// or a control server that does not answer (mode 0, with the check's error code). Its
// links open the support report or the settings through the owner, the tray's window.
class CNoticeDlg : public qv::platform::HtmlDialog, public CHtmlScript {
public:
    static constexpr int MODE_CONTROL_SERVER = 0;
    static constexpr int MODE_CONNECTION_ERROR = 1;
    static constexpr int WIDTH = 400;
    static constexpr int HEIGHT = 200;

    CNoticeDlg(std::shared_ptr<const qv::platform::PageSource> pages, int mode,
               qv::platform::WindowHandle owner, std::string caption,
               qv::platform::HtmlDialogHost& host = qv::platform::HtmlDialogHost::Default());

    void SetErrorCode(int code) { m_errorCode = code; }
    void SetMessage(std::string message) { m_message = std::move(message); }
    // "Do not show again" as the person left it (on until they turn it off).
    bool DontShow() const { return m_dontShow; }

protected:
    void OnInitDialog() override;
    void OnDocumentComplete() override;

private:
    // Takes the page's values (the check box) and ends, posting a command first if any.
    void CloseWith(uint32_t command);

    int m_mode;
    qv::platform::WindowHandle m_owner;
    std::string m_caption;
    std::string m_lang;
    std::string m_dispMode;
    int m_errorCode = 0;
    std::string m_message;
    bool m_dontShow = true;
};
