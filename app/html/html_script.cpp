/*
 * Calls functions of a page's script by name and turns a failure into a code, a text and an error
 * box. The shorter CallJScript forms end in the one that takes a list, which needs SetScriptObject
 * to have supplied a page first. On failure the call gives false and the text stays readable
 * through GetLastError.
 */
#include "app/html/html_script.h"

#include <array>
#include <chrono>

#include "common/hresult.h"
#include "platform/ui/user_prompt.h"

namespace {

// The failures of a script call, as the codes of the system's script dispatch.
constexpr HRESULT DISP_E_UNKNOWNNAME = 0x80020006;
constexpr HRESULT DISP_E_EXCEPTION = 0x80020009;

}  // namespace

void CHtmlScript::SetScriptObject(std::shared_ptr<qv::platform::BridgePage> script,
                                  qv::platform::WindowHandle owner) {
    m_pScript = std::move(script);
    m_hOwner = owner;
    // The owner is stored first because ShowError uses it for the box.
    if (!m_pScript) ShowError("NULL pointer");
}

bool CHtmlScript::CallJScript(const std::string& name, const std::vector<std::string>& texts,
                              std::string* result) {
    // Cleared up front, so a failed call does not leave an earlier result behind.
    if (result) result->clear();
    if (!m_pScript) {
        ShowError("NULL pointer");
        return false;
    }
    auto call = m_pScript->Call(name, texts, kCallTimeout);
    // Two kinds of failure: the bridge got no answer, or the page answered with an error.
    if (!call || !call->ok) {
        ShowError(ErrorText(FailureCode(call)));
        return false;
    }
    if (result && call->value) *result = *call->value;
    return true;
}

bool CHtmlScript::CallJScript(const std::string& name, const std::string& text, std::string* result) {
    return CallJScript(name, std::vector<std::string>{text}, result);
}

bool CHtmlScript::CallJScript(const std::string& name, std::string* result) {
    return CallJScript(name, std::vector<std::string>{}, result);
}

void CHtmlScript::ShowError(const std::string& text) {
    m_strLastError = "Applicaion script error:\n" + text;
    qv::platform::CurrentUserPrompt()->ShowBox({.text = text,
                                                .buttons = qv::platform::BoxButtons::kOk,
                                                .icon = qv::platform::BoxIcon::kError,
                                                .owner = m_hOwner});
}

uint32_t CHtmlScript::FailureCode(const qv::platform::Result<qv::platform::ScriptReturn>& call) {
    // Tested first, since a ScriptReturn exists only when the call itself went through.
    if (!call) return HRESULT_FROM_WIN32(call.error().win32);
    return call->error == "unknown" ? DISP_E_UNKNOWNNAME : DISP_E_EXCEPTION;
}

std::string CHtmlScript::ErrorText(uint32_t hr) {
    struct Text {
        HRESULT hr;
        const char* text;
    };
    static constexpr std::array<Text, 5> kTexts{{
        {DISP_E_UNKNOWNNAME, "Unknown name."},
        {DISP_E_EXCEPTION, "Exception occurred."},
        {HRESULT_FROM_WIN32(qv::platform::win32::kInvalidHandle), "The page is not loaded."},
        {HRESULT_FROM_WIN32(qv::platform::win32::kBrokenPipe), "The page was closed."},
        {HRESULT_FROM_WIN32(qv::platform::win32::kWaitTimeout), "The page did not answer in time."},
    }};
    for (const auto& entry : kTexts) {
        if (entry.hr == hr) return entry.text;
    }
    // Codes outside the table get this fixed text; other bridge errors that FailureCode passes on
    // end here.
    return "FormatMessage Netive Error";
}
