#pragma once

#include <string>

#include "common/resource_dll.h"

// The support tool's own language setting: the value "Language" (a language number)
// under this key of the registry store; without it the language library is chosen as
// every program chooses it.
inline constexpr const char* SUPPORT_REG_KEY = "SOFTWARE\\QVO\\Quvonet";
inline constexpr const char* SUPPORT_REG_LANGUAGE = "Language";

// The language library for the report's texts: the configured language first, then the
// user's, 1033 and any numbered folder; null when there is none.
ResourceDll LoadSupportResourceDll(const std::string& installFolder);
