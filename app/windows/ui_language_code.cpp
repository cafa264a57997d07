#include "app/windows/ui_language_code.h"

#include "platform/html/page_prompt.h"
#include "platform/locale/ui_language.h"

// The same table as the platform's own pages use.
std::string GetUILanguageCode(uint16_t languageId) {
    return qv::platform::PagePrompt::LanguageCode(languageId);
}

std::string GetUILanguageCode() { return GetUILanguageCode(qv::platform::UserInterfaceLanguage()); }
