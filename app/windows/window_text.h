#pragma once

#include <cstdint>
#include <string>

// The windows' texts: the language resource library's string, else the program's own.
std::string WindowString(uint32_t id);
// The format with its first "%s" replaced by the text (no other conversion is done).
std::string FormatWithText(const std::string& format, const std::string& text);
