#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/resource_module.h"

// The string table of a language resource library ("qvres.dll"): UTF-8 text, a first
// line "QVRES 1", then one entry a line: the decimal string id (0 to 65535), a tab and
// the text, in which "\n", "\r", "\t" and "\\" stand for a line feed, a carriage
// return, a tab and a backslash. Empty lines and lines starting with '#' are skipped;
// lines may end in CR LF. It is read as data only: nothing in it is ever run.
inline constexpr std::string_view STRING_TABLE_HEADER = "QVRES 1";
inline constexpr size_t STRING_TABLE_MAX_BYTES = 4 * 1024 * 1024;
inline constexpr size_t STRING_TABLE_MAX_TEXT_BYTES = 8192;
inline constexpr unsigned STRING_TABLE_MAX_ID = 65535;

struct StringTableError {
    size_t line = 0;  // 1-based; 0 for the file as a whole
    std::string reason;
};

// All entries or nothing: a table with any bad line is refused whole.
bool ParseStringTable(std::string_view bytes, CResourceModule& table, StringTableError& error);
