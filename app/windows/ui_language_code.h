#pragma once

#include <cstdint>
#include <string>

// The language code the HTML pages get as their "lang" value: "ja", "zh-cn", "zh-hk" or
// "en", from the user interface language's number.
std::string GetUILanguageCode(uint16_t languageId);
std::string GetUILanguageCode();
