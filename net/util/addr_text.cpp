/*
 * Turns the text of IPv4, IPv6 and MAC addresses into bytes in network order, and refuses whatever
 * does not match from first to last character. The yes/no tests run the matching parser and drop
 * its bytes, so a test and its parser cannot disagree. IPv6 and MAC parsing share one reader of
 * hexadecimal groups, which limits the digits. A "/prefix" is no part of these grammars, so
 * CAddr::Create calls SplitPrefix first and hands the parsers what is left.
 */
#include "net/util/addr_text.h"

#include <climits>

namespace Kvor::Util {
namespace {

bool IsDecDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One to maxDigits hexadecimal digits, nothing else.
std::optional<unsigned> ReadHexGroup(std::string_view group, size_t maxDigits) {
    if (group.empty() || group.size() > maxDigits) return std::nullopt;
    unsigned value = 0;
    for (char c : group) {
        int v = HexValue(c);
        if (v < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(v);
    }
    return value;
}

// Splits on ":" into at most maxGroups groups of one to four hexadecimal digits.
// An empty text has no groups; an empty group fails.
bool ReadIPv6Groups(std::string_view text, size_t maxGroups, uint16_t* out, size_t& count) {
    count = 0;
    if (text.empty()) return true;
    size_t start = 0;
    while (true) {
        size_t end = text.find(':', start);
        // With no further ":" the count is npos, which takes the rest. After a trailing ":" start
        // equals the size, so the last group is empty and fails.
        std::string_view group = text.substr(start, end == std::string_view::npos ? end : end - start);
        auto value = ReadHexGroup(group, 4);
        if (!value || count == maxGroups) return false;
        out[count++] = static_cast<uint16_t>(*value);
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

std::optional<std::array<uint8_t, 4>> ParseIPv4Text(std::string_view text) {
    std::array<uint8_t, 4> bytes{};
    size_t pos = 0;
    for (size_t part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        size_t start = pos;
        unsigned value = 0;
        // At most three digits are taken, so value stays below 1000. The fourth digit of "1234" is
        // left over and fails the "." test or the final length test.
        while (pos < text.size() && IsDecDigit(text[pos]) && pos - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        size_t digits = pos - start;
        if (digits == 0 || value > 255) return std::nullopt;
        // "0" passes, but "010" is refused, since other readers take a leading zero as octal.
        if (digits > 1 && text[start] == '0') return std::nullopt;
        bytes[part] = static_cast<uint8_t>(value);
    }
    if (pos != text.size()) return std::nullopt;
    return bytes;
}

bool IsIPv4Text(std::string_view text) { return ParseIPv4Text(text).has_value(); }

std::optional<std::array<uint8_t, 16>> ParseIPv6Text(std::string_view text) {
    uint16_t head[8];
    uint16_t tail[8];
    size_t headCount = 0;
    size_t tailCount = 0;
    size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        // The reader accepts fewer groups than its limit, even none, so the exact count is checked
        // here.
        if (!ReadIPv6Groups(text, 8, head, headCount) || headCount != 8) return std::nullopt;
    } else {
        // A second "::" starting anywhere after the first ":" of the first one (so ":::" too).
        if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
        if (!ReadIPv6Groups(text.substr(0, gap), 7, head, headCount)) return std::nullopt;
        if (!ReadIPv6Groups(text.substr(gap + 2), 7, tail, tailCount)) return std::nullopt;
        // Seven written groups at most, so "::" stands for at least one zero group.
        if (headCount + tailCount > 7) return std::nullopt;
    }
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < headCount; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(head[i] >> 8);
        bytes[2 * i + 1] = static_cast<uint8_t>(head[i]);
    }
    for (size_t i = 0; i < tailCount; ++i) {
        // The tail is aligned to the end and the gap keeps its zeros. For "fe80::1:2" tailCount is
        // 2, so the tail fills groups 6 and 7, bytes 12 to 15.
        size_t at = 8 - tailCount + i;
        bytes[2 * at] = static_cast<uint8_t>(tail[i] >> 8);
        bytes[2 * at + 1] = static_cast<uint8_t>(tail[i]);
    }
    return bytes;
}

bool IsIPv6Text(std::string_view text) { return ParseIPv6Text(text).has_value(); }

bool ParseMacText(std::string_view text, std::array<uint8_t, 6>& bytes) {
    std::array<uint8_t, 6> parsed{};
    size_t start = 0;
    for (size_t part = 0; part < 6; ++part) {
        size_t end = text.find(':', start);
        // The first five numbers need a ":" after them and the sixth must have none, so both five
        // and seven numbers fail.
        if ((part < 5) == (end == std::string_view::npos)) return false;
        auto value = ReadHexGroup(text.substr(start, end == std::string_view::npos ? end : end - start), 2);
        if (!value) return false;
        parsed[part] = static_cast<uint8_t>(*value);
        start = end + 1;
    }
    // The caller's array is written only on success.
    bytes = parsed;
    return true;
}

bool IsMacText(std::string_view text) {
    std::array<uint8_t, 6> bytes;
    return ParseMacText(text, bytes);
}

std::optional<int> SplitPrefix(std::string& text) {
    size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string_view rest(text);
    rest.remove_prefix(slash + 1);
    size_t pos = 0;
    while (pos < rest.size() && (rest[pos] == ' ' || (rest[pos] >= '\t' && rest[pos] <= '\r'))) ++pos;
    bool negative = false;
    if (pos < rest.size() && (rest[pos] == '+' || rest[pos] == '-')) negative = rest[pos++] == '-';
    long long value = 0;
    while (pos < rest.size() && IsDecDigit(rest[pos])) {
        // Digits are still consumed once value has passed INT_MAX, but no longer added, so a long
        // long cannot overflow. 99999999999 stops at 9999999999 and is clamped below.
        if (value <= INT_MAX) value = value * 10 + (rest[pos] - '0');
        ++pos;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    // The cut comes after the last use of rest, which views this same string. It is made even when
    // no digits followed the "/".
    text.resize(slash);
    return static_cast<int>(value);
}

}  // namespace Kvor::Util
