#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kvor::ZR::Protocol {

// The texts of a broker's reply, kept apart from the client so that each is checked alone.

// The status: the three decimal digits after the first blank; nullopt without them.
std::optional<int> ParseBrokerStatus(std::string_view reply);

// A reply as far as it has arrived: whether it is whole, and its text with the body freed
// of its transfer coding (chunks joined, bytes past Content-Length dropped). Without a
// header end, or without a length or chunks, the text is the reply as it stands and it is
// whole only when the broker closes.
struct BrokerReplyText {
    enum class State { kIncomplete, kComplete, kMalformed };
    State state = State::kIncomplete;
    std::string text;
};
BrokerReplyText DecodeBrokerReply(std::string_view reply);

// One item of a reply body: the value after key up to endMark, both searched from the
// start of the body. A value that is empty (after a trailing CR is trimmed, when asked)
// is missing.
enum class BrokerItem { kFound, kNoItem, kNoEnd, kNoValue };
BrokerItem FindBrokerItem(std::string_view body, std::string_view key, std::string_view endMark, bool trimCr,
                          std::string* value);

// A server port: one to five decimal digits (blanks around them allowed), 1 to 65535.
std::optional<uint16_t> ParseBrokerPort(std::string_view text);

// The broker's error number: the decimal number at the start of the text, 0 when none.
int32_t ParseBrokerErrorNumber(std::string_view text);

}  // namespace Kvor::ZR::Protocol
