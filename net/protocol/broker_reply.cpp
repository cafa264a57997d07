/*
 * Takes a broker's HTTP reply apart with plain functions that keep no state between calls.
 * DecodeBrokerReply looks at the whole text from its first byte each time, so it can be called
 * again as the text grows: it finds the header end, lets the framing choose between a length and
 * chunks, and tells whether more bytes are needed. The other functions read the status, items,
 * ports and error numbers, and report a miss as a value.
 */
#include "net/protocol/broker_reply.h"

#include <charconv>
#include <limits>

#include "net/socket/proxy_dialogue.h"
#include "net/util/util_exception.h"

namespace Kvor::ZR::Protocol {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr size_t kStatusDigits = 3;
// A chunk-size or trailer line longer than this is no HTTP a broker sends.
constexpr size_t kChunkLineMax = 1024;
constexpr size_t kPortDigitsMax = 5;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

using State = BrokerReplyText::State;

// Joins the chunks of body into out; the state says how far the chunks went.
State DecodeChunks(std::string_view body, std::string& out) {
    // For "5\r\nhello\r\n0\r\n\r\n" the size line ends at 1, the data runs from 3 to 8, the next
    // size line starts at 10 and gives 0, and the empty line at 13 completes the body.
    size_t pos = 0;
    while (true) {
        size_t eol = body.find(kLineEnd, pos);
        // The limit also holds for a line whose end has not arrived, so endless bytes without a CR
        // LF end as kMalformed instead of staying kIncomplete.
        if (eol == std::string_view::npos)
            return body.size() - pos > kChunkLineMax ? State::kMalformed : State::kIncomplete;
        if (eol - pos > kChunkLineMax) return State::kMalformed;
        uint64_t size = 0;
        try {
            size = Net::ParseChunkSizeLine(body.substr(pos, eol - pos));
        } catch (const Util::CUtilException&) {
            return State::kMalformed;
        }
        pos = eol + kLineEnd.size();
        if (size == 0) break;
        size_t left = body.size() - pos;
        // Compared with the bytes left rather than added to pos, because a huge chunk size could
        // wrap the sum. The part that did arrive is still handed out.
        if (size > left) {
            out.append(body.substr(pos));
            return State::kIncomplete;
        }
        out.append(body.substr(pos, static_cast<size_t>(size)));
        pos += static_cast<size_t>(size);
        std::string_view end = body.substr(pos, kLineEnd.size());
        // The CR LF after the data may be cut off by the end of the text: nothing or a lone CR can
        // still become one, any other byte cannot.
        if (end.size() < kLineEnd.size())
            return kLineEnd.substr(0, end.size()) == end ? State::kIncomplete : State::kMalformed;
        if (end != kLineEnd) return State::kMalformed;
        pos += kLineEnd.size();
    }
    // Trailer fields, then the empty line.
    while (true) {
        size_t eol = body.find(kLineEnd, pos);
        if (eol == std::string_view::npos)
            return body.size() - pos > kChunkLineMax ? State::kMalformed : State::kIncomplete;
        if (eol == pos) return State::kComplete;
        if (eol - pos > kChunkLineMax) return State::kMalformed;
        pos = eol + kLineEnd.size();
    }
}

}  // namespace

std::optional<int> ParseBrokerStatus(std::string_view reply) {
    size_t blank = reply.find(' ');
    // "HTTP/1.1 200 OK" has its first blank at 8, so the digits are read from 9 and give 200.
    if (blank == std::string_view::npos || reply.size() - blank - 1 < kStatusDigits) return std::nullopt;
    int status = 0;
    for (char c : reply.substr(blank + 1, kStatusDigits)) {
        if (!IsDigit(c)) return std::nullopt;
        status = status * 10 + (c - '0');
    }
    return status;
}

BrokerReplyText DecodeBrokerReply(std::string_view reply) {
    size_t headerEnd = reply.find(kHeaderEnd);
    if (headerEnd == std::string_view::npos) return {State::kIncomplete, std::string(reply)};
    std::string_view header = reply.substr(0, headerEnd);
    std::string_view body = reply.substr(headerEnd + kHeaderEnd.size());
    std::string text(reply.substr(0, headerEnd + kHeaderEnd.size()));

    Net::ProxyBodyFraming framing = Net::ParseProxyBodyFraming(header);
    switch (framing.kind) {
        case Net::ProxyBodyFraming::Kind::kInvalid:
            return {State::kMalformed, std::string(reply)};
        case Net::ProxyBodyFraming::Kind::kNone:
            return {State::kIncomplete, std::string(reply)};
        case Net::ProxyBodyFraming::Kind::kLength:
            // Once this test has passed, the length is no larger than the body, so the cast below
            // cannot cut it.
            if (body.size() < framing.length) return {State::kIncomplete, std::string(reply)};
            text.append(body.substr(0, static_cast<size_t>(framing.length)));
            return {State::kComplete, std::move(text)};
        case Net::ProxyBodyFraming::Kind::kChunked:
            break;
    }
    std::string decoded;
    State state = DecodeChunks(body, decoded);
    // Chunks joined before an incomplete or malformed end are returned as well; the state tells
    // how far to rely on them.
    return {state, text + decoded};
}

BrokerItem FindBrokerItem(std::string_view body, std::string_view key, std::string_view endMark, bool trimCr,
                          std::string* value) {
    size_t at = body.find(key);
    if (at == std::string_view::npos) return BrokerItem::kNoItem;
    size_t start = at + key.size();
    size_t end = body.find(endMark, start);
    // A last line without its end mark counts as cut off, not as a value.
    if (end == std::string_view::npos) return BrokerItem::kNoEnd;
    std::string_view found = body.substr(start, end - start);
    if (trimCr && !found.empty() && found.back() == '\r') found.remove_suffix(1);
    if (found.empty()) return BrokerItem::kNoValue;
    *value = std::string(found);
    return BrokerItem::kFound;
}

std::optional<uint16_t> ParseBrokerPort(std::string_view text) {
    text = TrimBlanks(text);
    // Five digits give at most 99999, so the sum cannot overflow before the range test turns away
    // 0 and 65536.
    if (text.empty() || text.size() > kPortDigitsMax) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > std::numeric_limits<uint16_t>::max()) return std::nullopt;
    return static_cast<uint16_t>(value);
}

int32_t ParseBrokerErrorNumber(std::string_view text) {
    text = TrimBlanks(text);
    int32_t number = 0;
    // Digits before other text count, so "12 denied" gives 12; a number too large for int32_t
    // gives 0.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    (void)end;
    return error == std::errc() ? number : 0;
}

}  // namespace Kvor::ZR::Protocol
