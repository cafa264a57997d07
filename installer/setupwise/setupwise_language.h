#pragma once

#include <cstdint>
#include <string>

// The page language for a user-interface language number: "zh-hk" for Traditional
// Chinese (1028, 3076), "ja" (1041), "zh-cn" (2052), else "en".
std::string SetupwiseLanguage(uint16_t languageId);

// The wizard's caption in that user-interface language; empty when the program's table
// has none for it.
std::string SetupwiseCaption(uint16_t languageId);
