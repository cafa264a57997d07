/*
 * Finds where a text reply ends and takes its contents apart, keeping no state between calls.
 * FindReplyEnd works on the bytes received so far and says how many belong to the reply;
 * ParseReplyText turns a reply into a code and values. The other parsers each read one kind of
 * value or banner. Malformed input is reported through an error field, an empty optional or a
 * result left at its defaults, so the callers decide what is fatal.
 */
#include "net/protocol/zr_reply.h"

#include <climits>

#include "net/util/addr_text.h"

namespace Kvor::ZR::Protocol {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kListEnd = ".";
constexpr int32_t kReplyOk = 200;
constexpr size_t kCodeChars = 3;
// Replies of this size or less are refused as too short before their code is read.
constexpr size_t kShortestReply = 2;
// "200" and CRLF: a reply without values.
constexpr size_t kBareReply = 5;
// The values of a single-line reply start after the code and one blank.
constexpr size_t kValueStart = 4;
// The challenge, the address and the port list that CZRPppClient::OnPassReply reads.
constexpr size_t kSessionValues = 3;
constexpr int32_t kIPv4Bits = 32;
constexpr int32_t kIPv6Bits = 128;
// The default prefixes stand in when the server names none, or names 0.
constexpr int32_t kIPv4DefaultPrefix = 32;
constexpr int32_t kIPv6DefaultPrefix = 64;
constexpr size_t kPrefixDigitsMax = 3;
constexpr unsigned kPortMax = 65535;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is not a hex digit, so callers test for >= 0.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The decimal digits at the start of text, saturating; 0 without any.
int32_t LeadingNumber(std::string_view text) {
    // 64 bits wide, so that INT32_MAX * 10 + 9 still fits before it is cut back to INT32_MAX.
    int64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) break;
        value = std::min<int64_t>(value * 10 + (c - '0'), INT32_MAX);
    }
    return static_cast<int32_t>(value);
}

// Where the line that starts at pos ends (its CRLF), or npos.
size_t LineEnd(std::string_view bytes, size_t pos) { return bytes.find(kLineEnd, pos); }

// A status line, then (with 200) value lines up to ".", or up to maxValues values.
ZRReplyEnd FindListEnd(std::string_view bytes, size_t maxValues) {
    size_t first = LineEnd(bytes, 0);
    if (first == std::string_view::npos) return {};
    size_t pos = first + kLineEnd.size();
    // A reply with another code has no value lines; waiting for "." would stall on it.
    if (ReplyCode(bytes.substr(0, first)) != kReplyOk) return {ZRReplyEnd::State::kComplete, pos};
    for (size_t values = 0;;) {
        size_t end = LineEnd(bytes, pos);
        if (end == std::string_view::npos) return {};
        // "." is tested first and so is not counted as a value. With maxValues 3, "200", "a", "b",
        // "c", each with CRLF, end after "c" at length 5 + 3 + 3 + 3 = 14, without a "." line.
        bool last = bytes.substr(pos, end - pos) == kListEnd || ++values == maxValues;
        pos = end + kLineEnd.size();
        if (last) return {ZRReplyEnd::State::kComplete, pos};
    }
}

}  // namespace

ZRReplyEnd FindReplyEnd(std::string_view bytes, ZRReplyShape shape) {
    ZRReplyEnd end;
    switch (shape) {
        case ZRReplyShape::kLine: {
            size_t eol = LineEnd(bytes, 0);
            if (eol != std::string_view::npos) end = {ZRReplyEnd::State::kComplete, eol + kLineEnd.size()};
            break;
        }
        case ZRReplyShape::kTwoLines: {
            size_t first = LineEnd(bytes, 0);
            // A missing first line end is passed on as npos, since adding to npos would wrap round
            // to a small position.
            size_t second = first == std::string_view::npos ? first : LineEnd(bytes, first + kLineEnd.size());
            if (second != std::string_view::npos)
                end = {ZRReplyEnd::State::kComplete, second + kLineEnd.size()};
            break;
        }
        case ZRReplyShape::kList:
            // SIZE_MAX in effect sets no bound on the values, so the "." line is what ends the
            // list.
            end = FindListEnd(bytes, SIZE_MAX);
            break;
        case ZRReplyShape::kSessionList:
            end = FindListEnd(bytes, kSessionValues);
            break;
    }
    // A zero byte has no place in a text reply; one in bytes not yet complete is part of
    // the reply whatever follows.
    std::string_view reply = end.state == ZRReplyEnd::State::kComplete ? bytes.substr(0, end.length) : bytes;
    if (reply.find('\0') != std::string_view::npos) return {ZRReplyEnd::State::kZeroByte, 0};
    return end;
}

// Reads a number from the first three characters only: leading white space, one sign, then digits.
// "2000" gives 200, " 200" gives 20, and text without digits gives 0. With so few characters the
// negation cannot overflow.
int32_t ReplyCode(std::string_view reply) {
    std::string_view code = reply.substr(0, kCodeChars);
    size_t pos = 0;
    while (pos < code.size() && (code[pos] == ' ' || (code[pos] >= '\t' && code[pos] <= '\r'))) ++pos;
    bool negative = false;
    if (pos < code.size() && (code[pos] == '+' || code[pos] == '-')) negative = code[pos++] == '-';
    int32_t value = LeadingNumber(code.substr(pos));
    return negative ? -value : value;
}

ZRReplyParse ParseReplyText(std::string_view reply) {
    ZRReplyParse parse;
    if (reply.size() <= kShortestReply) {
        parse.error = ZRReplyParse::Error::kLength;
        return parse;
    }
    parse.code = ReplyCode(reply);
    if (parse.code != kReplyOk) {
        parse.error = ZRReplyParse::Error::kCode;
        return parse;
    }
    if (reply.size() == kBareReply) return parse;
    size_t first = reply.find(kLineEnd);
    if (first == std::string_view::npos) return parse;
    if (reply.size() == first + kLineEnd.size()) {
        // In "200 abc" with CRLF, first is 7, so the value is the 3 characters from position 4. A
        // line with nothing after the blank still gives one value, an empty one.
        if (first > kValueStart)
            parse.values.emplace_back(reply.substr(kValueStart, first - kValueStart));
        else
            parse.values.emplace_back();
        return parse;
    }
    // With more than one line, the values start on the second; text after the code on the status
    // line is not kept.
    size_t pos = first + kLineEnd.size();
    while (pos < reply.size()) {
        size_t end = reply.find(kLineEnd, pos);
        // A last line without CRLF runs to the end of the reply and still counts as a value.
        std::string_view line = reply.substr(pos, end == std::string_view::npos ? end : end - pos);
        if (line == kListEnd) break;
        parse.values.emplace_back(line);
        if (end == std::string_view::npos) break;
        pos = end + kLineEnd.size();
    }
    return parse;
}

// Takes the text between the first "<" and the next ">": "x<ab>y" gives "ab". "<>" gives an empty
// string, which differs from the empty optional for missing brackets.
std::optional<std::string> BracketText(std::string_view value) {
    size_t open = value.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    size_t close = value.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(value.substr(open + 1, close - open - 1));
}

// Reads six groups of one or two hex digits: "b" gives 11, "1b" gives 27. A separator is one
// character that is not a hex digit, and different ones may be mixed.
std::optional<std::array<uint8_t, 6>> ParseHwAddress(std::string_view text) {
    std::array<uint8_t, 6> mac{};
    size_t pos = 0;
    for (size_t group = 0; group < mac.size(); ++group) {
        size_t digits = 0;
        unsigned value = 0;
        while (pos < text.size() && digits < 2 && HexValue(text[pos]) >= 0) {
            value = value * 16 + static_cast<unsigned>(HexValue(text[pos++]));
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        mac[group] = static_cast<uint8_t>(value);
        if (pos == text.size()) {
            // The text ended before the sixth group.
            if (group + 1 < mac.size()) return std::nullopt;
            break;
        }
        if (HexValue(text[pos]) >= 0) return std::nullopt;  // a third digit
        ++pos;                                              // the separator
    }
    if (pos != text.size()) return std::nullopt;
    return mac;
}

std::optional<ZRAssignedAddress> ParseAssignedAddress(std::string_view value) {
    size_t slash = value.find('/');
    // Without a slash, substr takes the whole value and prefix stays 0, which selects the family's
    // default below.
    std::string_view address = value.substr(0, slash);
    int32_t prefix = 0;
    if (slash != std::string_view::npos) {
        std::string_view digits = value.substr(slash + 1);
        // Three digits at most keep the number under 1000; the bound of the address family is
        // checked later.
        if (digits.empty() || digits.size() > kPrefixDigitsMax) return std::nullopt;
        for (char c : digits)
            if (!IsDigit(c)) return std::nullopt;
        prefix = LeadingNumber(digits);
    }
    ZRAssignedAddress result;
    if (Util::IsIPv4Text(address)) {
        if (prefix > kIPv4Bits) return std::nullopt;
        result = {std::string(address), prefix == 0 ? kIPv4DefaultPrefix : prefix,
                  ZRAssignedAddress::FAMILY_IPV4};
        return result;
    }
    if (Util::IsIPv6Text(address)) {
        // The server names its prefix; the client's own address is the first one in it.
        std::string completed = std::string(address) + "1";
        // Checked again because the added "1" can spoil the text: one ending in "::" becomes
        // "::1", but a last group that already has four digits would get a fifth.
        if (!Util::IsIPv6Text(completed) || prefix > kIPv6Bits) return std::nullopt;
        result = {std::move(completed), prefix == 0 ? kIPv6DefaultPrefix : prefix,
                  ZRAssignedAddress::FAMILY_IPV6};
        return result;
    }
    return std::nullopt;
}

// One character that is not a digit refuses the whole list, a blank included, while empty pieces
// and numbers outside 1 to 65535 are just left out: "80,0,,70000,443" gives 80 and 443. Empty text
// gives an empty list, not an empty optional. Overlong numbers saturate in LeadingNumber and so
// drop out too.
std::optional<std::vector<uint16_t>> ParsePortList(std::string_view text) {
    std::vector<uint16_t> ports;
    while (true) {
        size_t comma = text.find(',');
        std::string_view piece = text.substr(0, comma);
        for (char c : piece)
            if (!IsDigit(c)) return std::nullopt;
        int32_t port = LeadingNumber(piece);
        if (port >= 1 && static_cast<unsigned>(port) <= kPortMax)
            ports.push_back(static_cast<uint16_t>(port));
        if (comma == std::string_view::npos) return ports;
        // After a trailing comma the text is empty, and the next pass adds nothing and returns.
        text.remove_prefix(comma + 1);
    }
}

std::optional<int32_t> HubBannerStatus(std::string_view banner) {
    size_t first = banner.find(kLineEnd);
    if (first == std::string_view::npos) return std::nullopt;
    size_t start = first + kLineEnd.size();
    if (banner.find(kLineEnd, start) == std::string_view::npos) return std::nullopt;
    // A second line that does not start with a digit gives 0, which CheckBanner treats as an error
    // status.
    return LeadingNumber(banner.substr(start));
}

// The version follows the third slash and the status the fourth: "a/b/c/2/200" gives version 2 and
// status 200. With only three slashes the version is read and the status is not set; with fewer,
// both keep their defaults.
ZRPppBanner ParsePppBanner(std::string_view banner) {
    ZRPppBanner result;
    size_t pos = 0;
    for (int slashes = 0; slashes < 3; ++slashes) {
        pos = banner.find('/', pos);
        if (pos == std::string_view::npos) return result;
        ++pos;
    }
    result.version = LeadingNumber(banner.substr(pos));
    size_t fourth = banner.find('/', pos);
    if (fourth != std::string_view::npos) result.status = LeadingNumber(banner.substr(fourth + 1));
    return result;
}

}  // namespace Kvor::ZR::Protocol
