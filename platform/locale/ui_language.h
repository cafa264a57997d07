#pragma once

#include <cstdint>
#include <string_view>

namespace qv::platform {

// The user interface language as a Windows language number, taken from the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty; 0 when that names no
// language ("C", "POSIX") or one the table does not know.
uint16_t UserInterfaceLanguage();

// A locale name (language[_TERRITORY][.codeset][@modifier]) as a language number: the
// exact one for a known language and territory, else the language's default variety.
uint16_t LanguageFromLocaleName(std::string_view name);

}  // namespace qv::platform
