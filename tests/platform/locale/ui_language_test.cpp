/*
 * Checks how POSIX locale names map to Windows language numbers, ignoring letter case, encoding
 * and modifier.
 */
#include "platform/locale/ui_language.h"

#include <gtest/gtest.h>

namespace {

// A known language with an unknown region falls back to the number of the language, so de_XX gives
// 1031 like de_DE; unknown languages, C and POSIX give 0.
TEST(UiLanguageTest, LocaleNamesMapToLanguageNumbers) {
    const struct {
        const char* locale;
        uint16_t id;
    } cases[] = {
        {"en_US.UTF-8", 1033},
        {"en_US", 1033},
        {"ja_JP.UTF-8", 1041},
        {"ja_JP.eucJP", 1041},
        {"de_DE.UTF-8", 1031},
        {"de_DE@euro", 1031},
        {"fr_FR.UTF-8", 1036},
        {"en_GB.UTF-8", 2057},
        {"zh_CN.UTF-8", 2052},
        {"pt_BR", 1046},
        {"ja", 1041},
        {"de_XX.UTF-8", 1031},
        {"EN_us", 1033},
        {"C", 0},
        {"C.UTF-8", 0},
        {"POSIX", 0},
        {"", 0},
        {"xx_YY", 0},
        {".UTF-8", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(qv::platform::LanguageFromLocaleName(c.locale), c.id) << c.locale;
}

}  // namespace
