#include "app/windows/ui_language_code.h"

#include "platform/locale/ui_language.h"

std::string GetUILanguageCode(uint16_t languageId) {
    switch (languageId) {
        case 1041:
            return "ja";
        case 2052:
            return "zh-cn";
        case 1028:
        case 3076:
            return "zh-hk";
        default:
            return "en";
    }
}

std::string GetUILanguageCode() { return GetUILanguageCode(qv::platform::UserInterfaceLanguage()); }
