#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The two small version files of the program folder: "VersionInfo" holds the installed
// version number (the updater writes it), "VersionNum" the version text shown to the
// user. Both are 8-bit text; only their first line counts.
inline constexpr const char* VERSION_INFO_FILE = "VersionInfo";
inline constexpr const char* VERSION_NUM_FILE = "VersionNum";
// The longest version text, in UTF-16 units (a line end that follows included).
inline constexpr size_t VERSION_TEXT_MAX_UNITS = 127;

// The number at the start of a text as the C runtime's atoi reads it: blanks skipped,
// an optional sign, then the digits up to the first other character; 0 without digits.
// A number beyond the 32-bit range gives the nearest end of it.
int32_t ParseVersionNumber(std::string_view text);

// The number on the first line of the file: 0 with the number when the file could be
// read, else 1 with the number left as it was.
int ReadVersionNumber(const std::string& path, int32_t& number);

// The display version text from "VersionNum" of the folder (the program folder when
// none is given), without its line end: 0 when the file could be read, else 1.
int ReadVersionText(std::string& text);
int ReadVersionText(const std::string& folder, std::string& text);
