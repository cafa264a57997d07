#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Kvor::Util {

// What the HTTP client reads from a reply header.
struct HttpReplyHeader {
    int status = 0;
    // The Content-Length field; absent when the reply has none.
    std::optional<uint64_t> contentLength;
    // The body comes in chunks (the last transfer coding is "chunked").
    bool chunked = false;
    // Another transfer coding: the body runs to the close, whatever its length says.
    bool otherCoding = false;
};

// Reads a reply header without its blank line: a status line "HTTP/1.x NNN ..." (the
// protocol name in any case) and its fields. Nullopt when the status line is not one,
// or when Content-Length is not a decimal number (or two of them disagree).
std::optional<HttpReplyHeader> ParseHttpReplyHeader(std::string_view header);

// Reads a reply as its bytes arrive: the header, then the body with its transfer coding
// undone. Interim replies (1xx other than 101) are skipped. Nothing is kept but the
// header being collected and the line being read: body bytes go straight to the sink.
class CHttpReplyReader {
public:
    // The largest header taken, and the largest line of the chunk framing.
    static constexpr size_t HEADER_LIMIT = size_t{64} * 1024;
    static constexpr size_t CHUNK_LINE_LIMIT = size_t{4} * 1024;

    enum class State {
        kHeader,     // the header is still arriving
        kBody,       // the body is arriving
        kComplete,   // the whole reply is read
        kMalformed,  // the reply breaks its own framing (or the header is too long)
        kCutShort,   // the peer closed before the end of the reply
    };
    using BodySink = std::function<void(std::string_view)>;

    // Takes the next bytes; the body's bytes go to the sink. Bytes past the end of the
    // reply are ignored.
    State Feed(std::string_view data, const BodySink& sink);
    // The peer has closed the connection: a body that runs to the close is complete.
    State Close();

    State state() const { return state_; }
    bool HeaderComplete() const { return headerDone_; }
    // Valid once the header is complete.
    const HttpReplyHeader& header() const { return header_; }

private:
    enum class Chunk { kSizeLine, kData, kDataEnd, kTrailer };

    size_t FeedHeader(std::string_view data);
    size_t FeedBody(std::string_view data, const BodySink& sink);
    size_t FeedChunked(std::string_view data, const BodySink& sink);
    // Collects a line of the chunk framing; true once it is whole (in line_, without CRLF).
    bool TakeLine(std::string_view data, size_t& used);
    void StartBody();

    State state_ = State::kHeader;
    bool headerDone_ = false;
    HttpReplyHeader header_;
    std::string collected_;
    uint64_t left_ = 0;
    Chunk chunk_ = Chunk::kSizeLine;
    std::string line_;
};

}  // namespace Kvor::Util
