/*
 * Maps a user-interface language number to the wizard's page language and caption. The whole
 * number is compared, so one outside the four listed, such as 1033, gets "en".
 */
#include "installer/setupwise/setupwise_language.h"

namespace {

constexpr uint16_t LANG_ZH_TW = 1028;
constexpr uint16_t LANG_JA = 1041;
constexpr uint16_t LANG_ZH_CN = 2052;
constexpr uint16_t LANG_ZH_HK = 3076;

// The program's string table holds its caption (string 129) in one language only.
constexpr uint16_t CAPTION_LANGUAGE = LANG_ZH_CN;
constexpr const char* CAPTION_TEXT = "安装Quvo";

}  // namespace

std::string SetupwiseLanguage(uint16_t languageId) {
    switch (languageId) {
        case LANG_ZH_TW:
        case LANG_ZH_HK:
            return "zh-hk";
        case LANG_JA:
            return "ja";
        case LANG_ZH_CN:
            return "zh-cn";
        default:
            return "en";
    }
}

// The empty result tells OnInitDialog to leave the window's title alone.
std::string SetupwiseCaption(uint16_t languageId) {
    return languageId == CAPTION_LANGUAGE ? CAPTION_TEXT : "";
}
