#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kvor::ZR::Protocol {

// The texts a tunnel server sends during the line dialogue, each read by one function
// here so that the client only strings the steps together.

// How a reply ends, by what the client asked.
enum class ZRReplyShape {
    // One line.
    kLine,
    // The hub banner: a greeting line and a status line.
    kTwoLines,
    // A status line; with 200, value lines up to a line that is exactly ".".
    kList,
    // The PASS reply that opens a session connection: a list, or a status line and three values.
    kSessionList,
};

// Where the first reply in the bytes received so far ends.
struct ZRReplyEnd {
    enum class State { kIncomplete, kComplete, kZeroByte };
    State state = State::kIncomplete;
    // kComplete: the reply's length in bytes, line end included.
    size_t length = 0;
};
ZRReplyEnd FindReplyEnd(std::string_view bytes, ZRReplyShape shape);

// The reply code: the number that the first three characters begin with, read as atoi reads
// (blanks, a sign, digits); 0 when there is none.
int32_t ReplyCode(std::string_view reply);

// One whole reply split into its values.
struct ZRReplyParse {
    enum class Error { kNone, kLength, kCode };
    Error error = Error::kNone;
    int32_t code = 0;
    std::vector<std::string> values;
};
// A reply of at most 2 bytes is too short; a code other than 200 is an error. "200\r\n" has
// no value; a single line has the text after the code and one blank as its value; otherwise
// every line after the first is a value, up to a line "." or the end of the text.
ZRReplyParse ParseReplyText(std::string_view reply);

// The text between the first "<" and the next ">" after it; nullopt without such a pair.
std::optional<std::string> BracketText(std::string_view value);

// Six hexadecimal numbers of one or two digits, each followed by one separator (a colon, a
// dash or any other character that is not a hexadecimal digit; the last separator may be
// left out).
std::optional<std::array<uint8_t, 6>> ParseHwAddress(std::string_view text);

// The assigned address: an IPv4 or IPv6 address, optionally "/" and a decimal prefix length.
// An IPv6 address gets "1" appended and must still be an address after that; a prefix of 0
// (or none) becomes 32 (IPv4) or 64 (IPv6); a prefix beyond the family's length fails.
struct ZRAssignedAddress {
    static constexpr int32_t FAMILY_IPV4 = 2;
    static constexpr int32_t FAMILY_IPV6 = 23;
    std::string text;
    int32_t prefixLength = 0;
    int32_t family = 0;
};
std::optional<ZRAssignedAddress> ParseAssignedAddress(std::string_view value);

// A port list separated by ",": each piece decimal digits (an empty piece reads 0); pieces
// outside 1..65535 are skipped. Nullopt when a piece is not decimal.
std::optional<std::vector<uint16_t>> ParsePortList(std::string_view text);

// The status of a hub banner: the number at the start of its second line, when it has two
// CRLF-ended lines; nullopt otherwise.
std::optional<int32_t> HubBannerStatus(std::string_view banner);

// A PPP banner's fields separated by "/": the server's protocol version is the number at the
// start of the text after the third "/" (0 with fewer); a fourth "/" is followed by a status.
struct ZRPppBanner {
    int32_t version = 0;
    std::optional<int32_t> status;
};
ZRPppBanner ParsePppBanner(std::string_view banner);

}  // namespace Kvor::ZR::Protocol
