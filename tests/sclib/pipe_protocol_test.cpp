// The client's side of the pipe text protocol: status messages read, commands built,
// message texts filled.
#include <gtest/gtest.h>

#include "sclib/sc_pipe_protocol.h"

namespace {

// The first line with content becomes the word, and the later ones become the arguments in their
// order.
struct ParseCase {
    const char* text;
    std::string word;
    std::vector<std::string> arguments;
};

class StatusMessageParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StatusMessageParseTest, SplitsAtLineEndsAndSkipsEmptyLines) {
    StatusMessage message = ParseStatusMessage(GetParam().text);
    EXPECT_EQ(message.word, GetParam().word);
    EXPECT_EQ(message.arguments, GetParam().arguments);
}

// CR, LF and CRLF all end a line, and a run of them counts as one break, so
// "\r\n\n\rQUERY\nhome\r1010\r\n" still gives QUERY with home and 1010. Spaces belong to the line,
// so " a b " comes back untrimmed.
INSTANTIATE_TEST_SUITE_P(
    Texts, StatusMessageParseTest,
    ::testing::Values(
        ParseCase{"CONNECTED\r\nhome\r\n2001:db8::1\r\n\r\n", "CONNECTED", {"home", "2001:db8::1"}},
        ParseCase{"INFORMATION\r\nhome\r\n1001\r\n\r\n\r\n", "INFORMATION", {"home", "1001"}},
        ParseCase{"\r\n\n\rQUERY\nhome\r1010\r\n", "QUERY", {"home", "1010"}},
        ParseCase{"CONNECTING", "CONNECTING", {}}, ParseCase{"", "", {}}, ParseCase{"\r\n\r\n", "", {}},
        ParseCase{"WORD\r\n a b \r\n", "WORD", {" a b "}}));

// A missing text is handed over as a null pointer. A missing message means the builder must return
// no message at all, not an empty one.
struct CommandCase {
    uint32_t code;
    std::optional<std::string> text;
    bool flag;
    std::optional<std::string> message;
};

class CommandMessageTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandMessageTest, BuildsTheWordItsLinesAndTheFinalLineEnd) {
    const CommandCase& c = GetParam();
    EXPECT_EQ(BuildCommandMessage(c.code, c.text ? &*c.text : nullptr, c.flag), c.message);
}

// The effect of the flag depends on the code: CONNECT gains a FORCE line when it is true, LOG
// turns false into OFF, ANSWER turns true into YES, and STATUS and SHUTDOWN show no trace of it.
INSTANTIATE_TEST_SUITE_P(
    Codes, CommandMessageTest,
    ::testing::Values(CommandCase{SC_CMD_CONNECT, "home", false, "CONNECT\r\nhome\r\n\r\n"},
                      CommandCase{SC_CMD_CONNECT, "home", true, "CONNECT\r\nhome\r\nFORCE\r\n\r\n"},
                      CommandCase{SC_CMD_STATUS, std::nullopt, true, "STATUS\r\n\r\n"},
                      CommandCase{SC_CMD_LOG, std::nullopt, false, "LOG\r\nOFF\r\n\r\n"},
                      CommandCase{SC_CMD_ANSWER, "home", true, "ANSWER\r\nhome\r\nYES\r\n\r\n"},
                      CommandCase{SC_CMD_SHUTDOWN, "dummy", true, "SHUTDOWN\r\ndummy\r\n\r\n"},
                      CommandCase{0, "x", false, std::nullopt}, CommandCase{3, "x", false, std::nullopt},
                      CommandCase{512, "x", false, std::nullopt}));

struct FillCase {
    const char* format;
    std::vector<std::string> arguments;
    std::string text;
};

class MessageTextTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(MessageTextTest, FillsStringsOnly) {
    EXPECT_EQ(FillMessageText(GetParam().format, GetParam().arguments), GetParam().text);
}

// Each %s takes the next argument and becomes empty once they run out: four of them with a and b
// give "a b  ", whose two last spaces come from the format. "%%" shrinks to one percent sign,
// while %d, %x, %n and %08x are copied as they stand.
INSTANTIATE_TEST_SUITE_P(Formats, MessageTextTest,
                         ::testing::Values(FillCase{"Address: %s", {"2001:db8::1"}, "Address: 2001:db8::1"},
                                           FillCase{"%s %s %s %s", {"a", "b"}, "a b  "},
                                           FillCase{
                                               "100%% %d %x %n %08x %s", {"done"}, "100% %d %x %n %08x done"},
                                           FillCase{"trailing %", {}, "trailing %"},
                                           // An argument is text, never a format of its own.
                                           FillCase{"%s", {"%s %n %%"}, "%s %n %%"},
                                           FillCase{"no arguments", {"unused"}, "no arguments"}));

TEST(MessageTextTest, AFormatIsCutAtTwoHundredFiftyFiveUnitsBeforeItIsFilled) {
    std::string format(300, 'x');
    format.replace(254, 2, "%s");
    // "%s" straddles the cut: its '%' is the 255th unit and stays as it is.
    EXPECT_EQ(FillMessageText(format, std::vector<std::string>{"arg"}), std::string(254, 'x') + "%");
    // This character is one UTF-16 unit but three UTF-8 bytes. The result of 765 bytes shows that
    // the limit counts units; a limit of 255 bytes would leave 85 characters.
    std::string japanese;
    for (int i = 0; i < 300; ++i) japanese += "接";
    EXPECT_EQ(FillMessageText(japanese, {}).size(), 255u * 3);
}

// Reading stops at the first character that is not a digit. A leading space is not skipped, so "
// 12" gives 0, just like empty text.
TEST(MessageNumberTest, TakesTheLeadingDigits) {
    EXPECT_EQ(ParseMessageNumber("1010"), 1010u);
    EXPECT_EQ(ParseMessageNumber("1003abc"), 1003u);
    EXPECT_EQ(ParseMessageNumber("abc"), 0u);
    EXPECT_EQ(ParseMessageNumber(""), 0u);
    EXPECT_EQ(ParseMessageNumber(" 12"), 0u);
}

}  // namespace
