/*
 * Turns a POSIX locale name into a Windows language number. The first non-empty locale variable
 * supplies the name, which is cut down to language and territory, brought to the tables' letter
 * case and looked up as a pair, then by language alone. The tables are constant, so the
 * environment is the only outside state read.
 */
#include "platform/locale/ui_language.h"

#include <cstdlib>
#include <string>

#include "platform/base/text.h"

namespace qv::platform {

namespace {

struct PrimaryLanguage {
    std::string_view code;
    uint16_t primary;
};

// Primary language numbers; a language without a known territory gets its default
// variety (sublanguage 1).
constexpr PrimaryLanguage kPrimaryLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07},
    {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E},
    {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14},
    {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sq", 0x1C},
    {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"id", 0x21}, {"uk", 0x22}, {"sl", 0x24}, {"et", 0x25},
    {"lv", 0x26}, {"lt", 0x27}, {"vi", 0x2A}, {"hi", 0x39},
};

// The id holds the sublanguage above its low ten bits: de_CH is 2055, or 0x0807, which is
// sublanguage 2 of primary language 0x07.
struct LocaleLanguage {
    std::string_view name;  // language_TERRITORY
    uint16_t id;
};

// Territories whose number is not the language's default variety, and the common
// default ones for completeness.
constexpr LocaleLanguage kLocaleLanguages[] = {
    {"en_US", 1033}, {"en_GB", 2057},  {"en_AU", 3081},  {"en_CA", 4105}, {"en_NZ", 5129}, {"en_IE", 6153},
    {"en_ZA", 7177}, {"en_IN", 16393}, {"ja_JP", 1041},  {"de_DE", 1031}, {"de_CH", 2055}, {"de_AT", 3079},
    {"de_LU", 4103}, {"fr_FR", 1036},  {"fr_BE", 2060},  {"fr_CA", 3084}, {"fr_CH", 4108}, {"fr_LU", 5132},
    {"es_ES", 3082}, {"es_MX", 2058},  {"es_AR", 11274}, {"it_IT", 1040}, {"it_CH", 2064}, {"ko_KR", 1042},
    {"zh_TW", 1028}, {"zh_CN", 2052},  {"zh_HK", 3076},  {"zh_SG", 4100}, {"pt_BR", 1046}, {"pt_PT", 2070},
    {"nl_NL", 1043}, {"nl_BE", 2067},  {"sv_SE", 1053},  {"sv_FI", 2077}, {"nb_NO", 1044}, {"nn_NO", 2068},
    {"ru_RU", 1049}, {"pl_PL", 1045},  {"cs_CZ", 1029},  {"da_DK", 1030}, {"fi_FI", 1035}, {"el_GR", 1032},
    {"hu_HU", 1038}, {"tr_TR", 1055},  {"uk_UA", 1058},  {"th_TH", 1054}, {"vi_VN", 1066}, {"id_ID", 1057},
};

}  // namespace

uint16_t LanguageFromLocaleName(std::string_view name) {
    // Cutting the codeset and modifier first lets "C.UTF-8" be seen as "C"; with neither present,
    // npos keeps the whole name.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return 0;
    auto underscore = name.find('_');
    std::string language = ToLowerAscii(name.substr(0, underscore));
    std::string full = language;
    // Without an underscore, full is just the language, which equals no entry of the first table,
    // so the lookup falls to the second.
    if (underscore != std::string_view::npos) full += "_" + ToUpperAscii(name.substr(underscore + 1));
    for (const auto& entry : kLocaleLanguages) {
        if (entry.name == full) return entry.id;
    }
    for (const auto& entry : kPrimaryLanguages) {
        // Bit 10 stands for sublanguage 1: de_LI has no exact entry, so "de" gives 0x07 | 0x0400 =
        // 0x0407, or 1031.
        if (entry.code == language) return static_cast<uint16_t>(entry.primary | 0x0400);
    }
    return 0;
}

uint16_t UserInterfaceLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // The first non-empty variable decides even if it yields 0: LC_ALL=C hides LANG=de_DE.
        if (value && *value) return LanguageFromLocaleName(value);
    }
    return 0;
}

}  // namespace qv::platform
