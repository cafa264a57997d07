#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/html/bridge_page.h"
#include "platform/ui/window_message.h"

// A second base of the HTML dialogs that call functions of their page's script by name.
// The dialog hands over the page's script object once the document has loaded; the
// calls pass texts and take back a text.
class CHtmlScript {
public:
    CHtmlScript() = default;
    virtual ~CHtmlScript() = default;

    // The loaded document's script object (null: there is none, which is reported).
    void SetScriptObject(std::shared_ptr<qv::platform::BridgePage> script,
                         qv::platform::WindowHandle owner = qv::platform::kNoWindow);

    // Calls the page's function of that name with the texts as its arguments; *result
    // (when given) holds its result when that is a text, else is emptied. A failing call
    // is shown with ShowError and gives false.
    bool CallJScript(const std::string& name, const std::vector<std::string>& texts, std::string* result);
    bool CallJScript(const std::string& name, const std::string& text, std::string* result);
    bool CallJScript(const std::string& name, std::string* result);

    // Keeps "Applicaion script error:\n" and the text as the last error, and shows the
    // text in an error box.
    void ShowError(const std::string& text);
    const std::string& GetLastError() const { return m_strLastError; }

    // The text the system has for a call's failure code.
    static std::string ErrorText(uint32_t hr);
    // The failure code of a call that failed: the page's (no such function, an
    // exception) or the bridge's (no page, closed, no answer in time).
    static uint32_t FailureCode(const qv::platform::Result<qv::platform::ScriptReturn>& call);

    // How long a page's function may take: it runs in the person's browser and answers at
    // once; only a page that hangs reaches this.
    static constexpr std::chrono::seconds kCallTimeout{30};

private:
    std::shared_ptr<qv::platform::BridgePage> m_pScript;
    qv::platform::WindowHandle m_hOwner = qv::platform::kNoWindow;
    std::string m_strLastError;
};
