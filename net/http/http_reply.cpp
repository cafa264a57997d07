/*
 * Reads an HTTP/1.x reply piece by piece, however the pieces are cut, and passes the body to a
 * sink. Feed hands the data to the step its state calls for, and each step returns how many bytes
 * it used. FeedHeader collects up to the blank line, ParseHttpReplyHeader extracts the status and
 * framing, and StartBody chooses how the body ends: at once, by chunks, by length or at the
 * connection's close. Close must follow the last Feed, as it alone can tell a finished reply from
 * a cut one in that last case.
 */
#include "net/http/http_reply.h"

#include <algorithm>

#include "platform/base/text.h"

namespace Kvor::Util {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr size_t kMaxLengthDigits = 18;  // below 2^63 whatever the digits
constexpr size_t kMaxChunkDigits = 15;   // below 2^60

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<uint64_t> ReadDecimal(std::string_view text) {
    // The length check comes before the arithmetic, so the value cannot overflow; leading zeros
    // count as digits too.
    if (text.empty() || text.size() > kMaxLengthDigits) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

std::optional<uint64_t> ReadChunkSize(std::string_view line) {
    // Drops a chunk extension: "1a; x=1" leaves "1a", which gives 1 * 16 + 10 = 26.
    line = Trim(line.substr(0, line.find(';')));
    if (line.empty() || line.size() > kMaxChunkDigits) return std::nullopt;
    uint64_t value = 0;
    for (char c : line) {
        int digit = IsDigit(c)               ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return value;
}

// "HTTP/1.x NNN" followed by the end of the line or a blank and the reason.
std::optional<int> ReadStatusLine(std::string_view line) {
    // The size test comes first because the tests after it index up to line[11]; "HTTP/1.1 200" is
    // exactly 12 characters.
    if (line.size() < 12 || !qv::platform::EqualsNoCase(line.substr(0, 7), "HTTP/1.") || !IsDigit(line[7]) ||
        line[8] != ' ' || !IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11]))
        return std::nullopt;
    // Refuses a longer number such as "2000" instead of reading it as 200.
    if (line.size() > 12 && line[12] != ' ') return std::nullopt;
    int status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    if (status < 100) return std::nullopt;
    return status;
}

// The last coding of a Transfer-Encoding value, in lower case.
std::string LastCoding(std::string_view value) {
    std::string_view last;
    while (!value.empty()) {
        size_t comma = value.find(',');
        std::string_view token = Trim(value.substr(0, comma));
        // Empty list items are passed over, so "gzip, chunked," still gives "chunked".
        if (!token.empty()) last = token;
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
    return qv::platform::ToLowerAscii(last);
}

// 101 is left out because no further reply header follows it; HasNoBody counts it among the
// replies without a body.
bool IsInterim(int status) { return status >= 100 && status < 200 && status != 101; }

bool HasNoBody(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

}  // namespace

// Expects the header without its closing blank line, so the last line has no line break and ends
// the loop. Gives nothing for a bad status line or an unusable Content-Length.
std::optional<HttpReplyHeader> ParseHttpReplyHeader(std::string_view header) {
    size_t lineEnd = header.find("\r\n");
    std::optional<int> status = ReadStatusLine(header.substr(0, lineEnd));
    if (!status) return std::nullopt;
    HttpReplyHeader out;
    out.status = *status;
    while (lineEnd != std::string_view::npos) {
        size_t start = lineEnd + 2;
        lineEnd = header.find("\r\n", start);
        std::string_view line =
            header.substr(start, lineEnd == std::string_view::npos ? header.npos : lineEnd - start);
        size_t colon = line.find(':');
        // Continuation lines and lines without a name say nothing about the framing.
        if (line.empty() || line.front() == ' ' || line.front() == '\t' || colon == std::string_view::npos)
            continue;
        std::string_view name = Trim(line.substr(0, colon));
        std::string_view value = Trim(line.substr(colon + 1));
        if (qv::platform::EqualsNoCase(name, "Content-Length")) {
            std::optional<uint64_t> length = ReadDecimal(value);
            // A repeated length is accepted if it is equal; two different ones would leave the
            // body's end in doubt, so the header is refused.
            if (!length || (out.contentLength && *out.contentLength != *length)) return std::nullopt;
            out.contentLength = length;
        } else if (qv::platform::EqualsNoCase(name, "Transfer-Encoding")) {
            std::string coding = LastCoding(value);
            // Each further Transfer-Encoding line replaces what the one before it set.
            out.chunked = coding == "chunked";
            out.otherCoding = !out.chunked && !coding.empty() && coding != "identity";
        }
    }
    return out;
}

CHttpReplyReader::State CHttpReplyReader::Feed(std::string_view data, const BodySink& sink) {
    // One piece may hold the header, the body and more; the loop goes on until it is used up or
    // the state is final. Bytes after the end of the reply are ignored.
    while (!data.empty()) {
        size_t used = 0;
        if (state_ == State::kHeader)
            used = FeedHeader(data);
        else if (state_ == State::kBody)
            used = FeedBody(data, sink);
        else
            break;
        data.remove_prefix(used);
    }
    return state_;
}

CHttpReplyReader::State CHttpReplyReader::Close() {
    if (state_ == State::kHeader) {
        state_ = State::kCutShort;
    } else if (state_ == State::kBody) {
        // Only a body with neither chunks nor a usable length may end with the connection; an
        // unfinished chunked or counted body is cut short.
        bool toClose = !header_.chunked && (header_.otherCoding || !header_.contentLength);
        state_ = toClose ? State::kComplete : State::kCutShort;
    }
    return state_;
}

size_t CHttpReplyReader::FeedHeader(std::string_view data) {
    size_t before = collected_.size();
    size_t take = std::min(data.size(), HEADER_LIMIT - before);
    collected_.append(data.substr(0, take));
    // The end mark may straddle two pieces, so the search starts three characters before the new
    // data.
    size_t end = collected_.find(kHeaderEnd, before >= 3 ? before - 3 : 0);
    if (end == std::string::npos) {
        if (collected_.size() >= HEADER_LIMIT) state_ = State::kMalformed;
        return take;
    }
    // Counts only bytes of this piece: with 100 collected before and the mark at 98, 98 + 4 - 100
    // = 2 are used, and the rest belongs to the body.
    size_t used = end + kHeaderEnd.size() - before;
    std::optional<HttpReplyHeader> parsed = ParseHttpReplyHeader(std::string_view(collected_).substr(0, end));
    collected_.clear();
    if (!parsed) {
        state_ = State::kMalformed;
    } else if (!IsInterim(parsed->status)) {
        header_ = *parsed;
        headerDone_ = true;
        StartBody();
    }
    return used;
}

void CHttpReplyReader::StartBody() {
    state_ = State::kBody;
    // The order decides: a status without a body beats any framing line, and chunked beats a
    // Content-Length.
    if (HasNoBody(header_.status)) {
        state_ = State::kComplete;
    } else if (header_.chunked) {
        chunk_ = Chunk::kSizeLine;
    } else if (!header_.otherCoding && header_.contentLength) {
        left_ = *header_.contentLength;
        // Finished here, because FeedBody runs only when more data arrives.
        if (left_ == 0) state_ = State::kComplete;
    }
}

size_t CHttpReplyReader::FeedBody(std::string_view data, const BodySink& sink) {
    if (header_.chunked) return FeedChunked(data, sink);
    if (header_.otherCoding || !header_.contentLength) {
        sink(data);
        return data.size();
    }
    // The minimum is taken in 64 bits, so a large remaining length is not truncated where size_t
    // is smaller.
    size_t take = static_cast<size_t>(std::min<uint64_t>(left_, data.size()));
    sink(data.substr(0, take));
    left_ -= take;
    if (left_ == 0) state_ = State::kComplete;
    return take;
}

// Collects one line across pieces. True means line_ holds it without its line break; false means
// that more data is needed or the line is too long, and used is set either way.
bool CHttpReplyReader::TakeLine(std::string_view data, size_t& used) {
    size_t lf = data.find('\n');
    size_t take = lf == std::string_view::npos ? data.size() : lf + 1;
    used = take;
    // The 2 leaves room for CR and LF. Checking before the append keeps line_ bounded when no line
    // feed comes.
    if (line_.size() + take > CHUNK_LINE_LIMIT + 2) {
        state_ = State::kMalformed;
        return false;
    }
    line_.append(data.substr(0, take));
    if (lf == std::string_view::npos) return false;
    line_.pop_back();
    // A line ending in a bare LF is accepted as well.
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    return true;
}

size_t CHttpReplyReader::FeedChunked(std::string_view data, const BodySink& sink) {
    if (chunk_ == Chunk::kData) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(left_, data.size()));
        sink(data.substr(0, take));
        left_ -= take;
        if (left_ == 0) chunk_ = Chunk::kDataEnd;
        return take;
    }
    size_t used = 0;
    if (!TakeLine(data, used)) return used;
    std::string line = std::move(line_);
    // A moved-from string has an unspecified value, and TakeLine appends to line_.
    line_.clear();
    switch (chunk_) {
        case Chunk::kSizeLine: {
            std::optional<uint64_t> size = ReadChunkSize(line);
            if (!size) {
                state_ = State::kMalformed;
            } else if (*size == 0) {
                // The size 0 ends the data, but the reply is complete only after the trailer's
                // empty line.
                chunk_ = Chunk::kTrailer;
            } else {
                left_ = *size;
                chunk_ = Chunk::kData;
            }
            break;
        }
        case Chunk::kDataEnd:
            // Only a line break may follow a chunk's data; anything else means the size was wrong.
            if (!line.empty()) state_ = State::kMalformed;
            chunk_ = Chunk::kSizeLine;
            break;
        case Chunk::kTrailer:
            // Trailer fields are read and dropped.
            if (line.empty()) state_ = State::kComplete;
            break;
        case Chunk::kData:
            break;
    }
    return used;
}

}  // namespace Kvor::Util
