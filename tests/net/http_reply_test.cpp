// The HTTP client's reply reader: the header fields it reads and the body framings it
// undoes, whatever way the bytes are split.

#include "net/http/http_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using Kvor::Util::CHttpReplyReader;
using Kvor::Util::HttpReplyHeader;
using Kvor::Util::ParseHttpReplyHeader;
using State = CHttpReplyReader::State;

namespace {

// The header text is given without the blank line that ends it. The defaults describe a reply with
// no framing fields, so a refused case needs only its first three members.
struct HeaderCase {
    const char* name;
    std::string header;
    bool valid;
    int status = 0;
    std::optional<uint64_t> length;
    bool chunked = false;
    bool otherCoding = false;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when it prints a
// parameter; without it the struct would be shown as raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class HeaderTable : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTable, ReadsTheStatusAndTheFraming) {
    const HeaderCase& c = GetParam();
    std::optional<HttpReplyHeader> header = ParseHttpReplyHeader(c.header);
    // Fatal on purpose: the checks below dereference the optional, which must hold a value by
    // then. Refused headers leave at the next line for the same reason.
    ASSERT_EQ(header.has_value(), c.valid);
    if (!c.valid) return;
    EXPECT_EQ(header->status, c.status);
    EXPECT_EQ(header->contentLength, c.length);
    EXPECT_EQ(header->chunked, c.chunked);
    EXPECT_EQ(header->otherCoding, c.otherCoding);
}

// A header with both a length and chunked coding reports both, here 3 and true; which of them
// counts is decided by the reader, not by the parser. The continuation line expects no length,
// because a line that starts with blanks is not a field of its own even if it reads like one. Two
// equal lengths are accepted and two different ones refuse the header. The names become test
// names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Http, HeaderTable,
    testing::Values(
        HeaderCase{"plain", "HTTP/1.0 200 OK\r\nContent-Length: 12", true, 200, 12},
        HeaderCase{"no_reason", "HTTP/1.1 200\r\nContent-Length: 0", true, 200, 0},
        HeaderCase{"lower_case_protocol", "http/1.0 404 Not Found", true, 404},
        HeaderCase{"field_name_any_case", "HTTP/1.0 200 OK\r\ncontent-LENGTH:7 ", true, 200, 7},
        HeaderCase{"same_length_twice", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 5", true,
                   200, 5},
        HeaderCase{"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked", true, 200, {}, true},
        HeaderCase{"chunked_wins_over_length",
                   "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked", true, 200, 3, true},
        HeaderCase{"other_coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip", true, 200, {}, false, true},
        HeaderCase{"continuation_line", "HTTP/1.0 200 OK\r\nX-A: 1\r\n  Content-Length: 9", true, 200},
        HeaderCase{"line_without_colon", "HTTP/1.0 200 OK\r\nnonsense\r\nContent-Length: 2", true, 200, 2},
        HeaderCase{"length_not_a_number", "HTTP/1.0 200 OK\r\nContent-Length: 12abc", false},
        HeaderCase{"length_negative", "HTTP/1.0 200 OK\r\nContent-Length: -1", false},
        HeaderCase{"length_empty", "HTTP/1.0 200 OK\r\nContent-Length: ", false},
        HeaderCase{"length_huge", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999", false},
        HeaderCase{"lengths_disagree", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 6", false},
        HeaderCase{"two_digit_status", "HTTP/1.0 20 OK", false},
        HeaderCase{"status_glued_to_reason", "HTTP/1.0 200OK", false},
        HeaderCase{"not_http", "ICY 200 OK", false}, HeaderCase{"http_2", "HTTP/2 200", false},
        HeaderCase{"leading_garbage", "xHTTP/1.0 200 OK", false}, HeaderCase{"empty", "", false}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

// The state, the body and the header's status are copied out, because the reader itself ends with
// the call to Read.
struct ReadResult {
    State state;
    std::string body;
    bool headerComplete;
    int status;
};

// Feeds the reply in pieces of the given size, then (if asked) the peer's close.
ReadResult Read(const std::string& reply, size_t piece, bool close) {
    CHttpReplyReader reader;
    std::string body;
    // The piece size must not be zero, or the loop would never advance. The last piece may be
    // shorter, since substr stops at the end of the view.
    for (size_t at = 0; at < reply.size(); at += piece)
        reader.Feed(std::string_view(reply).substr(at, piece),
                    [&](std::string_view bytes) { body.append(bytes); });
    if (close) reader.Close();
    // The header is asked for its status only once it is complete; until then the status is given
    // as 0.
    return {reader.state(), body, reader.HeaderComplete(),
            reader.HeaderComplete() ? reader.header().status : 0};
}

// The close flag tells whether the peer closes after the last byte. It decides the outcome of a
// body without framing: with the close it is complete, without it the reader stays in kBody.
struct ReplyCase {
    const char* name;
    std::string reply;
    bool close;
    State state;
    std::string body;
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class ReplyTable : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTable, GivesTheSameBodyForEverySplit) {
    const ReplyCase& c = GetParam();
    // Size 1 puts a cut between every two bytes, while 2, 3 and 7 make the cuts fall at shifting
    // places inside line ends and chunk sizes. The reply's size plus one delivers everything in a
    // single call.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, c.reply.size() + 1}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        ReadResult r = Read(c.reply, piece, c.close);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.body, c.body);
    }
}

// The length is given because the constructor that takes only a pointer would stop at the zero
// byte and keep just "a".
const std::string kZeroInBody("a\0b", 3);

// In the chunks case the sizes 5, 1 and 5 give the eleven bytes of "hello world"; the extension
// after the semicolon and the trailer field add nothing to the body. A chunk of size 2 followed by
// "abc" still delivers "ab" before the reply is found malformed, so a sink may already hold bytes
// when an error shows. The overlong size line has 5000 blanks and no line end, so it must be
// refused without waiting for one.
INSTANTIATE_TEST_SUITE_P(
    Http, ReplyTable,
    testing::Values(
        ReplyCase{"length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, State::kComplete,
                  "hello"},
        ReplyCase{"bytes_past_the_length_ignored", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhello", false,
                  State::kComplete, "he"},
        ReplyCase{"zero_byte_kept", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n" + kZeroInBody, false,
                  State::kComplete, kZeroInBody},
        ReplyCase{"to_the_close", "HTTP/1.0 200 OK\r\n\r\nall of it", true, State::kComplete, "all of it"},
        ReplyCase{"to_the_close_still_open", "HTTP/1.0 200 OK\r\n\r\nsome", false, State::kBody, "some"},
        ReplyCase{"short_of_its_length", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nshort", true,
                  State::kCutShort, "short"},
        ReplyCase{"closed_inside_header", "HTTP/1.0 200 OK\r\nContent-Len", true, State::kCutShort, ""},
        ReplyCase{"no_content", "HTTP/1.0 204 No Content\r\n\r\n", false, State::kComplete, ""},
        ReplyCase{"interim_skipped",
                  "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
                  State::kComplete, "ok"},
        ReplyCase{"chunks",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n1\r\n \r\n"
                  "5\r\nworld\r\n0\r\nX-Trailer: 1\r\n\r\n",
                  false, State::kComplete, "hello world"},
        ReplyCase{"chunks_bare_line_feeds",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\nabc\n0\n\n", false,
                  State::kComplete, "abc"},
        ReplyCase{"chunk_size_not_hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
                  State::kMalformed, ""},
        ReplyCase{"chunk_longer_than_its_size",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n", false,
                  State::kMalformed, "ab"},
        ReplyCase{"chunks_cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true,
                  State::kCutShort, "hel"},
        ReplyCase{"chunk_size_line_too_long",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1" + std::string(5000, ' '), false,
                  State::kMalformed, ""},
        ReplyCase{"bad_header", "HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\nbody", false, State::kMalformed,
                  ""}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

TEST(HttpReplyReader, BlankLineSplitAcrossReadsStartsTheBodyAfterIt) {
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody";
    size_t blank = reply.find("\r\n\r\n");
    // The blank line is four bytes long, so the five splits leave 0 to 4 of them in the first
    // call. In the last split the second call begins exactly with the body.
    for (size_t split = blank; split <= blank + 4; ++split) {
        CHttpReplyReader reader;
        std::string body;
        auto sink = [&](std::string_view bytes) { body.append(bytes); };
        reader.Feed(std::string_view(reply).substr(0, split), sink);
        reader.Feed(std::string_view(reply).substr(split), sink);
        EXPECT_EQ(reader.state(), State::kComplete) << split;
        EXPECT_EQ(body, "body") << split;
    }
}

TEST(HttpReplyReader, RefusesAHeaderPastItsLimit) {
    // The filler alone is as long as the limit, and the status line and field name come on top, so
    // the limit is passed. No blank line follows: the refusal has to come from the length.
    std::string reply = "HTTP/1.0 200 OK\r\nX-Long: " + std::string(CHttpReplyReader::HEADER_LIMIT, 'a');
    ReadResult r = Read(reply, 4096, false);
    EXPECT_EQ(r.state, State::kMalformed);
    EXPECT_FALSE(r.headerComplete);
}

TEST(HttpReplyReader, KnowsTheStatusOfAnErrorReplyBeforeItsBody) {
    // The pieces of 100 bytes are larger than the whole reply, so one call carries the header and
    // the body. Read gives 0 for an incomplete header, so 404 can only come from the parsed one.
    ReadResult r = Read("HTTP/1.0 404 Not Found\r\nContent-Length: 3\r\n\r\nabc", 100, false);
    EXPECT_TRUE(r.headerComplete);
    EXPECT_EQ(r.status, 404);
}

}  // namespace
