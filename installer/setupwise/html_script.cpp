/*
 * Calls functions of the page's script and reports each failure through ShowError, which both
 * stores it and shows a box. SetScriptObject has to supply a page first; until then CallScript
 * fails with "NULL pointer".
 */
#include "installer/setupwise/html_script.h"

#include "app/html/html_script.h"
#include "platform/ui/user_prompt.h"

namespace Setupwise {

void CHtmlScript::SetScriptObject(std::shared_ptr<qv::platform::BridgePage> script,
                                  qv::platform::WindowHandle owner) {
    m_pScript = std::move(script);
    // Set before the null test, because the error box takes its owner from here.
    m_hOwner = owner;
    if (!m_pScript) ShowError("NULL pointer");
}

bool CHtmlScript::CallScript(const std::string& name, const std::vector<std::string>& arguments,
                             std::string* result) {
    // Cleared before anything can fail, so no failure leaves an old text behind.
    if (result) result->clear();
    if (!m_pScript) {
        ShowError("NULL pointer");
        return false;
    }
    auto call = m_pScript->Call(name, arguments, ::CHtmlScript::kCallTimeout);
    // Either no answer came or the script reported a failure. The leading :: picks the tray
    // program's class, which supplies the timeout and the error texts; without it the name would
    // mean this class.
    if (!call || !call->ok) {
        ShowError(::CHtmlScript::ErrorText(::CHtmlScript::FailureCode(call)));
        return false;
    }
    if (result && call->value) *result = *call->value;
    return true;
}

void CHtmlScript::ShowError(const std::string& text) {
    m_strLastError = "Applicaion script error:" + text;
    qv::platform::CurrentUserPrompt()->ShowBox({.text = text,
                                                .buttons = qv::platform::BoxButtons::kOk,
                                                .icon = qv::platform::BoxIcon::kError,
                                                .owner = m_hOwner});
}

}  // namespace Setupwise
