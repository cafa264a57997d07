#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

// Text is UTF-8 inside the programs. The formats that fix UTF-16 (pipe messages,
// log lines, registry strings) are converted exactly at that boundary with these.

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one code point at pos and advances pos; a malformed sequence yields
// U+FFFD and consumes one byte.
char32_t DecodeUtf8(std::string_view text, size_t& pos);
void AppendUtf8(std::string& out, char32_t cp);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// UTF-16LE bytes, no terminator and no byte-order mark.
std::string Utf8ToUtf16Le(std::string_view utf8);
// Odd byte counts are not UTF-16LE.
std::optional<std::string> Utf16LeToUtf8(std::string_view bytes);

// Length in UTF-16 code units: the unit the system's limits are counted in.
size_t Utf16Length(std::string_view utf8);

// The ANSI code page: one process-wide setting, Windows-1252 unless changed.
bool SetAnsiCodePage(const std::string& iconvName);
std::string AnsiCodePage();

// A character the code page cannot hold becomes '?' unless a fallback gives its bytes.
using AnsiFallback = std::function<std::string(char32_t)>;
std::string Utf8ToAnsi(std::string_view utf8, const AnsiFallback& fallback = {});
std::string AnsiToUtf8(std::string_view ansi);

// ASCII-only case folding, for names that compare without regard to case.
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Upper-cases every character of the Basic Multilingual Plane by its simple Unicode
// mapping, one character for one, the way Windows upper-cases UTF-16 names (so "ß" and
// characters beyond U+FFFF stay as they are). Falls back to ASCII-only without a
// UTF-8 locale.
std::string ToUpperBmp(std::string_view utf8);

}  // namespace qv::platform
