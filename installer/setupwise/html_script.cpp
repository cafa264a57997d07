#include "installer/setupwise/html_script.h"

#include <chrono>

#include "app/html/html_script.h"
#include "common/hresult.h"
#include "platform/ui/user_prompt.h"

namespace Setupwise {

namespace {

constexpr HRESULT DISP_E_UNKNOWNNAME = 0x80020006;
constexpr HRESULT DISP_E_EXCEPTION = 0x80020009;

// The page's functions answer at once; only a page that hangs reaches this.
constexpr std::chrono::seconds CALL_TIMEOUT{30};

HRESULT FailureOf(const qv::platform::Result<qv::platform::ScriptReturn>& call) {
    if (!call) return HRESULT_FROM_WIN32(call.error().win32);
    return call->error == "unknown" ? DISP_E_UNKNOWNNAME : DISP_E_EXCEPTION;
}

}  // namespace

void CHtmlScript::SetScriptObject(std::shared_ptr<qv::platform::BridgePage> script,
                                  qv::platform::WindowHandle owner) {
    m_pScript = std::move(script);
    m_hOwner = owner;
    if (!m_pScript) ShowError("NULL pointer");
}

bool CHtmlScript::CallScript(const std::string& name, const std::vector<std::string>& arguments,
                             std::string* result) {
    if (result) result->clear();
    if (!m_pScript) {
        ShowError("NULL pointer");
        return false;
    }
    auto call = m_pScript->Call(name, arguments, CALL_TIMEOUT);
    if (!call || !call->ok) {
        ShowError(::CHtmlScript::ErrorText(FailureOf(call)));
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
