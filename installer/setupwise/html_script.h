#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/html/bridge_page.h"
#include "platform/ui/window_message.h"

namespace Setupwise {

// The installer's own script caller for its page: calls a function of the page's
// script by name with text arguments and an optional text result. Kept apart from the
// tray program's caller, whose error text differs.
class CHtmlScript {
public:
    CHtmlScript() = default;
    virtual ~CHtmlScript() = default;

    // The loaded document's script object (null: there is none, which is reported).
    void SetScriptObject(std::shared_ptr<qv::platform::BridgePage> script,
                         qv::platform::WindowHandle owner = qv::platform::kNoWindow);

    // *result (when given) holds the function's result when that is a text, else is
    // emptied. A failed call keeps "Applicaion script error:" and the failure's text as
    // the last error, shows the text in an error box and gives false.
    bool CallScript(const std::string& name, const std::vector<std::string>& arguments,
                    std::string* result = nullptr);

    const std::string& GetLastError() const { return m_strLastError; }

private:
    void ShowError(const std::string& text);

    std::shared_ptr<qv::platform::BridgePage> m_pScript;
    qv::platform::WindowHandle m_hOwner = qv::platform::kNoWindow;
    std::string m_strLastError;
};

}  // namespace Setupwise
