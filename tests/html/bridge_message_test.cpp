/*
 * Checks the JSON messages exchanged with a page in both directions. Incoming texts go through
 * ParsePageMessage, which yields a message whose fields are then compared, or an empty result for
 * a refused text. Outgoing messages are encoded and then parsed back with nlohmann::json, so the
 * checks depend on neither key order nor the style of escaping. The tests share no state and can
 * run in any order.
 */
#include "platform/html/bridge_message.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using qv::platform::PageMessage;
using qv::platform::ParsePageMessage;

TEST(BridgeMessage, ReadsEachKindOfPageMessage) {
    auto hello = ParsePageMessage(R"({"t":"hello"})");
    // ASSERT rather than EXPECT, because the next line dereferences the result and an empty one
    // must end the test first.
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->kind, PageMessage::Kind::kHello);

    auto click = ParsePageMessage(R"({"t":"click","id":"btnSave","values":{"email":"a@b","startup":true}})");
    ASSERT_TRUE(click);
    EXPECT_EQ(click->kind, PageMessage::Kind::kClick);
    EXPECT_EQ(click->id, "btnSave");
    EXPECT_EQ(click->values.at("email"), "a@b");
    // Values are kept as text, so the JSON true sent for "startup" is read back as "1".
    EXPECT_EQ(click->values.at("startup"), "1");

    auto values = ParsePageMessage(R"({"t":"values","seq":7,"values":{"lang":"ja"}})");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->seq, 7u);
    EXPECT_EQ(values->values.at("lang"), "ja");

    auto ret = ParsePageMessage(R"({"t":"ret","seq":3,"ok":true,"value":"done"})");
    ASSERT_TRUE(ret);
    EXPECT_TRUE(ret->ok);
    EXPECT_EQ(ret->result, "done");

    auto none = ParsePageMessage(R"({"t":"ret","seq":3,"ok":true,"value":null})");
    ASSERT_TRUE(none);
    // A null value is accepted but leaves the result empty, which keeps it apart from a returned
    // text.
    EXPECT_FALSE(none->result);

    auto missing = ParsePageMessage(R"({"t":"ret","seq":4,"ok":false,"error":"unknown"})");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->ok);
    EXPECT_EQ(missing->error, "unknown");
}

TEST(BridgeMessage, RefusesWhatIsNotAPageMessage) {
    const char* texts[] = {
        "",
        "not json",
        "[]",
        R"({"t":5})",
        R"({"t":"shout"})",
        R"({"id":"x"})",
        R"({"t":"click"})",
        R"({"t":"click","id":""})",
        R"({"t":"click","id":"x","values":{"a":1}})",
        R"({"t":"click","id":"x","values":["a"]})",
        R"({"t":"values","values":{}})",
        R"({"t":"values","seq":-1,"values":{}})",
        R"({"t":"values","seq":1})",
        R"({"t":"ret","seq":1})",
        R"({"t":"ret","seq":1,"ok":"yes"})",
        R"({"t":"ret","seq":1,"ok":true,"value":5})",
        R"({"t":"ret","seq":1,"ok":false,"error":7})",
        "{\"t\":\"hello\"",
    };
    for (const char* text : texts) EXPECT_FALSE(ParsePageMessage(text)) << text;
    // The filler alone is kMaxPageMessageBytes long, so the wrapper pushes the text past that
    // size. It is otherwise a well-formed click, leaving its length as the reason to refuse it.
    std::string huge = R"({"t":"click","id":"x","values":{"a":")" +
                       std::string(qv::platform::kMaxPageMessageBytes, 'a') + "\"}}";
    EXPECT_FALSE(ParsePageMessage(huge));
}

TEST(BridgeMessage, WritesTextsAsJsonStringsEvenWhenTheyAreNotUtf8) {
    std::string markup = "<img src=x onerror=alert(1)>\"'</script>";
    // The byte 0xFF never occurs in UTF-8; it must come back as U+FFFD (EF BF BD) with the "b"
    // before it intact.
    auto call = nlohmann::json::parse(qv::platform::EncodeCallMessage(9, "showSubWin", {markup, "b\xff"}));
    EXPECT_EQ(call["t"], "call");
    EXPECT_EQ(call["seq"], 9);
    EXPECT_EQ(call["fn"], "showSubWin");
    EXPECT_EQ(call["args"][0], markup);
    EXPECT_EQ(call["args"][1], "b\xEF\xBF\xBD");

    auto init =
        nlohmann::json::parse(qv::platform::EncodeInitMessage({"btnClose"}, {"msg"}, {{"msg", markup}}));
    EXPECT_EQ(init["clicks"][0], "btnClose");
    EXPECT_EQ(init["bind"][0], "msg");
    EXPECT_EQ(init["values"]["msg"], markup);

    auto read = nlohmann::json::parse(qv::platform::EncodeReadMessage(2, {"a", "b"}));
    EXPECT_EQ(read["ids"].size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(qv::platform::EncodeCloseMessage())["t"], "close");
    EXPECT_EQ(nlohmann::json::parse(qv::platform::EncodeTitleMessage(markup))["text"], markup);
}

}  // namespace
