/*
 * Moves single values between a record's members and the child elements of its parent element. The
 * typed readers all go through ReadString, which fetches the child and its text, and then convert
 * that text; the number parsers share ParseLeading and differ only in how they treat sign and
 * range. Because the child comes from GetChild, reading a missing value adds an empty element to
 * the tree.
 */
#include "common/xml_exchange_data.h"

#include <algorithm>
#include <limits>

#include "common/xml_element.h"

namespace {

// Compares characters directly, so the result depends neither on the locale nor on whether char is
// signed.
bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Sign and magnitude of the leading number, the magnitude capped just above 2^32.
struct Leading {
    bool negative = false;
    uint64_t magnitude = 0;
};

Leading ParseLeading(std::string_view text) {
    text = TrimWhiteSpace(text);
    Leading n;
    size_t i = 0;
    // One sign at most is consumed: "+-5" stops at the second sign and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) n.negative = text[i++] == '-';
    // The cap of 2^33 lies above both 32-bit ranges, so a longer number still counts as out of
    // range. It also bounds each step to 2^33 * 10 + 9, which cannot overflow 64 bits.
    constexpr uint64_t kCap = uint64_t{1} << 33;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        n.magnitude = std::min(kCap, n.magnitude * 10 + static_cast<uint64_t>(text[i] - '0'));
    return n;
}

}  // namespace

std::string_view TrimWhiteSpace(std::string_view text) {
    while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
    return text;
}

int32_t ParseInt32(std::string_view text) {
    Leading n = ParseLeading(text);
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    // Negated in 64 bits, then clamped: "-3000000000" becomes -2147483648.
    int64_t value = n.negative ? -static_cast<int64_t>(n.magnitude) : static_cast<int64_t>(n.magnitude);
    return static_cast<int32_t>(std::clamp(value, kMin, kMax));
}

uint32_t ParseUInt32(std::string_view text) {
    Leading n = ParseLeading(text);
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    // Range is tested before the sign, so "-5000000000" gives 4294967295, while "-2" wraps to
    // 4294967294.
    if (n.magnitude > kMax) return static_cast<uint32_t>(kMax);
    auto value = static_cast<uint32_t>(n.magnitude);
    return n.negative ? static_cast<uint32_t>(0u - value) : value;
}

bool CXMLExchangeData::ReadString(CXMLElement& parent, std::string_view tag, std::string& value) {
    auto child = parent.GetChild(tag);
    if (!child) return false;
    std::string text = child->GetValue();
    if (!text.empty()) value = std::move(text);
    return true;
}

bool CXMLExchangeData::ReadInt32(CXMLElement& parent, std::string_view tag, int32_t& value) {
    std::string text;
    if (!ReadString(parent, tag, text)) return false;
    // Text of white space only is not empty, so it sets the value to 0 and does not keep the
    // default.
    if (!text.empty()) value = ParseInt32(text);
    return true;
}

bool CXMLExchangeData::ReadUInt32(CXMLElement& parent, std::string_view tag, uint32_t& value) {
    std::string text;
    if (!ReadString(parent, tag, text)) return false;
    if (!text.empty()) value = ParseUInt32(text);
    return true;
}

bool CXMLExchangeData::ReadKeyword(CXMLElement& parent, std::string_view tag,
                                   std::optional<std::string>& keyword) {
    std::string text;
    if (!ReadString(parent, tag, text)) return false;
    // Cleared first, so an old keyword never outlasts an empty element. Text of white space only
    // gives a keyword that is present but empty.
    keyword.reset();
    if (!text.empty()) keyword = std::string(TrimWhiteSpace(text));
    return true;
}

bool CXMLExchangeData::WriteString(CXMLElement& parent, std::string_view tag, std::string_view value) {
    auto child = parent.GetChild(tag);
    return child && child->SetValue(value);
}
