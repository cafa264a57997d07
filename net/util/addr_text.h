#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kvor::Util {

// Strict syntax tests and parsers for the numeric address texts the library accepts
// from configuration and from servers. What passes a test parses to exactly the
// address the text shows: no octal, no shorthand, no blanks, no scope suffix.

// Four decimal numbers 0 to 255 separated by "." ("0" or no leading zero).
bool IsIPv4Text(std::string_view text);
std::optional<std::array<uint8_t, 4>> ParseIPv4Text(std::string_view text);

// Eight groups of one to four hexadecimal digits separated by ":", where one run of
// zero groups may be written "::".
bool IsIPv6Text(std::string_view text);
std::optional<std::array<uint8_t, 16>> ParseIPv6Text(std::string_view text);

// Six hexadecimal numbers 0 to 0xFF (one or two digits) separated by ":".
bool IsMacText(std::string_view text);
bool ParseMacText(std::string_view text, std::array<uint8_t, 6>& bytes);

// Splits "address/prefix": the prefix text is read as atoi would (letters give 0,
// out-of-range values saturate) and text is cut at the first "/". Nullopt without "/".
std::optional<int> SplitPrefix(std::string& text);

}  // namespace Kvor::Util
