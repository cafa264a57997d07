// The texts of a broker's reply: status, body framing, items and ports.

#include "net/protocol/broker_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace Kvor::ZR::Protocol;
using State = BrokerReplyText::State;

namespace {

// The word before the blank is not checked, as "X 404" gives 404, but all three characters after
// it must be digits: "20" is one short and "2x0" has a letter, so both give no status.
TEST(BrokerReply, StatusIsTheThreeDigitsAfterTheFirstBlank) {
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"HTTP/1.1 200 OK\r\n", 200},
        {"HTTP/1.0 302 Found", 302},
        {"X 404", 404},
        {"HTTP/1.1 20", std::nullopt},
        {"HTTP/1.1 2x0 OK", std::nullopt},
        {"HTTP/1.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [reply, status] : cases) EXPECT_EQ(ParseBrokerStatus(reply), status) << reply;
}

// The expected text is the header together with the decoded body, and it is checked in every
// state: a malformed or incomplete reply still hands back what was decoded up to that point.
struct DecodeCase {
    const char* name;
    std::string reply;
    State state;
    std::string text;
};

TEST(BrokerReply, BodyIsFreedOfItsTransferCoding) {
    // This one stops after the status line, so each case adds its own fields and blank line, while
    // h11 already holds the blank line and its cases go straight on with chunk data.
    const std::string h10 = "HTTP/1.0 200 OK\r\n";
    const std::string h11 = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // In the last case the size is 2^64-1, so adding it to a position would wrap around; the two
    // bytes that did arrive must come back and the reply must count as incomplete. With no framing
    // at all the reply stays incomplete too, since only the close can end such a body.
    const DecodeCase cases[] = {
        {"no header end yet", h10 + "Content-Length: 3\r\n", State::kIncomplete,
         h10 + "Content-Length: 3\r\n"},
        {"length reached", h10 + "Content-Length: 3\r\n\r\nabc", State::kComplete,
         h10 + "Content-Length: 3\r\n\r\nabc"},
        {"length short", h10 + "Content-Length: 5\r\n\r\nabc", State::kIncomplete,
         h10 + "Content-Length: 5\r\n\r\nabc"},
        {"bytes past the length dropped", h10 + "content-length: 2\r\n\r\nabc", State::kComplete,
         h10 + "content-length: 2\r\n\r\nab"},
        {"length not a number", h10 + "Content-Length: x\r\n\r\nabc", State::kMalformed,
         h10 + "Content-Length: x\r\n\r\nabc"},
        {"no framing: up to the close", h10 + "\r\nabc", State::kIncomplete, h10 + "\r\nabc"},
        {"chunks joined", h11 + "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\n\r\n", State::kComplete, h11 + "abcde"},
        {"trailer fields", h11 + "1\r\na\r\n0\r\nX-T: 1\r\n\r\n", State::kComplete, h11 + "a"},
        {"chunk cut in its data", h11 + "5\r\nab", State::kIncomplete, h11 + "ab"},
        {"cut before the last chunk", h11 + "1\r\na\r\n", State::kIncomplete, h11 + "a"},
        {"cut in the line end after data", h11 + "1\r\na\r", State::kIncomplete, h11 + "a"},
        {"size not hexadecimal", h11 + "zz\r\nab\r\n", State::kMalformed, h11},
        {"data longer than its size", h11 + "1\r\nab\r\n0\r\n\r\n", State::kMalformed, h11 + "a"},
        {"size line without end", h11 + std::string(2000, '1'), State::kMalformed, h11},
        {"huge size", h11 + "ffffffffffffffff\r\nab", State::kIncomplete, h11 + "ab"},
    };
    for (const DecodeCase& c : cases) {
        BrokerReplyText decoded = DecodeBrokerReply(c.reply);
        EXPECT_EQ(decoded.state, c.state) << c.name;
        EXPECT_EQ(decoded.text, c.text) << c.name;
    }
}

TEST(BrokerReply, ItemRunsFromItsKeyToTheEndMark) {
    struct Case {
        const char* body;
        const char* endMark;
        bool trimCr;
        BrokerItem result;
        const char* value;
    };
    // The value is judged after trimming: "key=\r\n" with end mark "\n" leaves "\r", which trimCr
    // cuts to nothing, so the result is kNoValue and not kFound.
    const Case cases[] = {
        {"a=1\r\nkey=value\r\n", "\r\n", false, BrokerItem::kFound, "value"},
        {"key=value\r\n", "\n", false, BrokerItem::kFound, "value\r"},
        {"key=value\r\n", "\n", true, BrokerItem::kFound, "value"},
        {"xkey=first\nkey=second\n", "\n", true, BrokerItem::kFound, "first"},  // the first match counts
        {"other=1\r\n", "\r\n", false, BrokerItem::kNoItem, ""},
        {"key=value", "\r\n", false, BrokerItem::kNoEnd, ""},
        {"key=value\n", "\r\n", false, BrokerItem::kNoEnd, ""},
        {"key=\r\n", "\r\n", false, BrokerItem::kNoValue, ""},
        {"key=\r\n", "\n", true, BrokerItem::kNoValue, ""},
    };
    for (const Case& c : cases) {
        // A fresh string for each case, so that a value found by one case cannot pass for the
        // result of the next.
        std::string value;
        EXPECT_EQ(FindBrokerItem(c.body, "key=", c.endMark, c.trimCr, &value), c.result) << c.body;
        EXPECT_EQ(value, c.value) << c.body;
    }
}

TEST(BrokerReply, PortsOutside1To65535AreRefused) {
    // Range is not the only rule: "000443" is refused although its number would fit, while blanks
    // around "443" are accepted. 99999 has as many digits as 65535 and is refused by its value.
    const std::pair<const char*, std::optional<uint16_t>> cases[] = {
        {"1", 1},
        {"65535", 65535},
        {" 443 ", 443},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"80x", std::nullopt},
        {"000443", std::nullopt},
        {"99999", std::nullopt},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(ParseBrokerPort(text), port) << text;
}

TEST(BrokerReply, ErrorNumberIsTheDecimalAtTheStart) {
    EXPECT_EQ(ParseBrokerErrorNumber("403"), 403);
    EXPECT_EQ(ParseBrokerErrorNumber(" 5"), 5);
    EXPECT_EQ(ParseBrokerErrorNumber("-2"), -2);
    EXPECT_EQ(ParseBrokerErrorNumber("409 conflict"), 409);
    // Zero stands for text without a number and also for one that does not fit, such as
    // 99999999999 on the next line, which is beyond a 32-bit int.
    EXPECT_EQ(ParseBrokerErrorNumber("none"), 0);
    EXPECT_EQ(ParseBrokerErrorNumber("99999999999"), 0);
}

}  // namespace
