// The command parser, the safe log copy and the status messages, driven by tables.
#include "service/pipe_channel/pipe_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Status = PipeCommandStatus;

// What the parser made of a message, in one line.
std::string Summary(std::string_view message) {
    // Flattens the parsed fields into one string, so a table row can state the whole expected
    // result and a mismatch prints all of it at once.
    PipeCommand command;
    Status status = ParsePipeCommand(message, command);
    // The parser reports its status twice, as return value and in the command. Every row checks
    // that the two agree, since this text matches no expected result.
    if (status != command.status) return "status mismatch";
    // Has to come before the word table is indexed: an unrecognised word has no command number to
    // look up, while a malformed message still names its command.
    if (status == Status::kUnknownCommand) return "unknown";
    if (status == Status::kMalformed) return "malformed " + std::string(SCAPP_COMMAND_WORDS[command.command]);
    std::string out(SCAPP_COMMAND_WORDS[command.command]);
    out += " name=" + command.name;
    if (command.force) out += " force";
    if (command.command == SCAPP_CMD_ANSWER)
        out += " answer=" + command.answer + (command.yes ? " yes" : " no");
    out += " lines=";
    // Empty lines stay visible as neighbouring bars: 10, 20, 0, an empty line and 0 give
    // "10|20|0||0". No lines and a single empty line both print as nothing.
    for (size_t i = 0; i < command.lines.size(); ++i) out += (i ? "|" : "") + command.lines[i];
    return out;
}

// An argument block ends with the line end of its last line plus one empty line, and only those
// two are taken off. The SETCONFUSER row therefore keeps eight lines, the last two empty. "STATUS"
// with two line ends has no argument line and is malformed; with three it has an empty name and is
// accepted. FORCE and YES count only as a line of their own, so WORKFORCE and YESMAN stay plain
// names.
TEST(PipeCommandParserTest, ReadsEveryCommandAsTheClientLibraryWritesIt) {
    // clang-format off
    const struct {
        const char* what;
        std::string message;
        std::string parsed;
    } cases[] = {
        {"connect", "CONNECT\r\nhome\r\n\r\n", "CONNECT name=home lines=home"},
        {"forced connect", "CONNECT\r\nhome\r\nFORCE\r\n\r\n", "CONNECT name=home force lines=home|FORCE"},
        {"a name containing FORCE", "CONNECT\r\nWORKFORCE\r\n\r\n", "CONNECT name=WORKFORCE lines=WORKFORCE"},
        {"forced connect of such a name", "CONNECT\r\nWORKFORCE\r\nFORCE\r\n\r\n",
         "CONNECT name=WORKFORCE force lines=WORKFORCE|FORCE"},
        {"disconnect", "DISCONNECT\r\nhome\r\n\r\n", "DISCONNECT name=home lines=home"},
        {"a name with blanks", "STATUS\r\nmy home\r\n\r\n", "STATUS name=my home lines=my home"},
        {"an empty name", "STATUS\r\n\r\n\r\n", "STATUS name= lines="},
        {"leading line ends", "\r\n\nSTATUS\r\nhome\r\n\r\n", "STATUS name=home lines=home"},
        {"answer yes", "ANSWER\r\nhome\r\nYES\r\n\r\n", "ANSWER name=home answer=YES yes lines=home|YES"},
        {"answer no", "ANSWER\r\nhome\r\nNO\r\n\r\n", "ANSWER name=home answer=NO no lines=home|NO"},
        {"answer with nothing", "ANSWER\r\nhome\r\n\r\n", "ANSWER name=home answer= no lines=home"},
        {"a name containing YES", "ANSWER\r\nYESMAN\r\nNO\r\n\r\n", "ANSWER name=YESMAN answer=NO no lines=YESMAN|NO"},
        {"reload all files", "CONFCHANGE\r\n\r\n\r\n", "CONFCHANGE name= lines="},
        {"reload one file", "CONFCHANGE\r\nuser.dat\r\n\r\n", "CONFCHANGE name=user.dat lines=user.dat"},
        {"empty trailing fields", "SETCONFUSER\r\n10\r\n20\r\n0\r\n\r\n0\r\nOFF\r\n\r\n\r\n\r\n",
         "SETCONFUSER name= lines=10|20|0||0|OFF||"},
        {"connection settings", "SETCONFCONN\r\nhome\r\nuser\r\npw\r\nON\r\nOFF\r\nON\r\n2\r\n\r\n",
         "SETCONFCONN name=home lines=home|user|pw|ON|OFF|ON|2"},
        {"shutdown", "SHUTDOWN\r\ndummy\r\n\r\n", "SHUTDOWN name= lines=dummy"},
        {"log", "LOG\r\nON\r\n\r\n", "LOG name= lines=ON"},

        {"lower-case word", "status\r\nhome\r\n\r\n", "unknown"},
        {"unknown word", "RESTART\r\nhome\r\n\r\n", "unknown"},
        {"nothing but line ends", "\r\n\r\n", "unknown"},
        {"empty message", "", "unknown"},
        {"bare word", "STATUS", "malformed STATUS"},
        {"word and one line end", "STATUS\r\n", "malformed STATUS"},
        {"no argument line", "STATUS\r\n\r\n", "malformed STATUS"},
        {"no final empty line", "STATUS\r\nhome\r\n", "malformed STATUS"},
        {"a bare line feed after the word", "STATUS\nhome\r\n\r\n", "malformed STATUS"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(Summary(c.message), c.parsed) << c.what;
}

// The same arguments are kept in several shapes: argumentText with its inner line ends, name as
// the first line, rest as everything after it, and safeArgumentText with each line end turned into
// one blank. The final line ends belong to none of them.
TEST(PipeCommandParserTest, KeepsTheRawArgumentsForTheServiceCore) {
    PipeCommand command;
    ASSERT_EQ(ParsePipeCommand("CONFCHANGE\r\nqvclient.dat\r\nmore\r\nlines\r\n\r\n", command), Status::kOk);
    EXPECT_EQ(command.argumentText, "qvclient.dat\r\nmore\r\nlines");
    EXPECT_EQ(command.name, "qvclient.dat");
    EXPECT_EQ(command.rest, "more\r\nlines");
    EXPECT_EQ(command.safeArgumentText, "qvclient.dat more lines");

    // The command object is reused on purpose: OFF and then ON shows that each parse sets the flag
    // anew instead of keeping the earlier value.
    ASSERT_EQ(ParsePipeCommand("LOG\r\nOFF\r\n\r\n", command), Status::kOk);
    EXPECT_FALSE(command.on);
    ASSERT_EQ(ParsePipeCommand("LOG\r\nON\r\n\r\n", command), Status::kOk);
    EXPECT_TRUE(command.on);
}

// The mask is always ten asterisks, so neither the length of a password nor its absence shows. In
// SETCONFUSER the eighth field and all after it become one mask, which covers "sec" and "ret"
// together. In SETCONFCONN the third field is masked and the copy stops after five; a fourth field
// "word" is masked too, while "ON" in that place is shown. Without a proper line end after the
// word, or with an unknown command, no argument is copied at all.
TEST(PipeSafeLogCopyTest, MasksPasswordsByFieldPosition) {
    const struct {
        const char* what;
        std::string message;
        std::string copy;
    } cases[] = {
        {"a plain command", "STATUS\r\nhome\r\n\r\n", "STATUS home  "},
        {"proxy password with blanks",
         "SETCONFUSER\r\n10\r\n20\r\n0\r\nproxy\r\n8080\r\nON\r\nbob\r\nmy secret pw\r\n\r\n",
         "SETCONFUSER 10 20 0 proxy 8080 ON bob **********"},
        {"proxy password with a line end in it",
         "SETCONFUSER\r\n10\r\n20\r\n0\r\nproxy\r\n8080\r\nON\r\nbob\r\nsec\r\nret\r\n\r\n",
         "SETCONFUSER 10 20 0 proxy 8080 ON bob **********"},
        {"no proxy password", "SETCONFUSER\r\n10\r\n20\r\n0\r\n\r\n0\r\nOFF\r\n\r\n\r\n\r\n",
         "SETCONFUSER 10 20 0  0 OFF  **********"},
        {"too few lines", "SETCONFUSER\r\n10\r\n20\r\n\r\n", "SETCONFUSER 10 20"},
        {"connection password, cut after five lines",
         "SETCONFCONN\r\nhome\r\nalice\r\npass word\r\nON\r\nOFF\r\nON\r\n2\r\n\r\n",
         "SETCONFCONN home alice ********** ON OFF"},
        {"connection password spilling into the next lines",
         "SETCONFCONN\r\nhome\r\nalice\r\npass\r\nword\r\nON\r\nOFF\r\nON\r\n2\r\n\r\n",
         "SETCONFCONN home alice ********** ********** ON"},
        {"without the final empty line", "SETCONFCONN\r\nhome\r\nalice\r\nsecret",
         "SETCONFCONN home alice **********"},
        {"no line end after the word", "SETCONFCONN\thome\ralice\rsecret\r\n\r\n", "SETCONFCONN"},
        {"no line end after the word: a garbled line", "SETCONFCONN home alice secret\r\n\r\n",
         "SETCONFCONN"},
        {"unknown command: its word only", "setconfconn\r\nhome\r\nalice\r\nsecret\r\n\r\n", "setconfconn"},
        {"unknown command that is no word", "pass-w0rd\r\n\r\n", "(unknown)"},
        {"an endless word", std::string(100, 'A') + "\r\n\r\n", "(unknown)"},
    };
    for (const auto& c : cases) EXPECT_EQ(MakeSafeLogCopy(c.message), c.copy) << c.what;

    // The parser's own log text must follow the same masking, here without the command word in
    // front. Code that logs a command should use safeArgumentText, because lines and argumentText
    // hold the password in clear.
    PipeCommand command;
    ParsePipeCommand("SETCONFCONN\r\nhome\r\nalice\r\npass word\r\nON\r\nOFF\r\nON\r\n2\r\n\r\n", command);
    EXPECT_EQ(command.safeArgumentText, "home alice ********** ON OFF");
    EXPECT_EQ(command.lines[2], "pass word");  // the core still gets the value
}

// Each line is followed by a line end and one empty line closes the message, so an empty last
// argument gives three line ends in a row. A line end inside an argument becomes a single blank:
// "ho\r\nme" is sent as "ho me", which keeps the reader's line count right. A type without a
// message word gives no value instead of a partial message.
TEST(PipeStatusMessageTest, BuildsEachMessageWithItsLinesAndAFinalEmptyLine) {
    const struct {
        uint32_t type;
        std::vector<std::string> lines;
        std::optional<std::string> message;
    } cases[] = {
        {SCAPP_MSG_CONNECTING, {"home"}, "CONNECTING\r\nhome\r\n\r\n"},
        {SCAPP_MSG_CONNECTED, {"home", "2001:db8::1"}, "CONNECTED\r\nhome\r\n2001:db8::1\r\n\r\n"},
        {SCAPP_MSG_DISCONNECTING, {"home"}, "DISCONNECTING\r\nhome\r\n\r\n"},
        {SCAPP_MSG_DISCONNECTED, {"home", "NORMAL"}, "DISCONNECTED\r\nhome\r\nNORMAL\r\n\r\n"},
        {SCAPP_MSG_INFORMATION, {"home", "1001", ""}, "INFORMATION\r\nhome\r\n1001\r\n\r\n\r\n"},
        {SCAPP_MSG_QUERY,
         {"home", "1010", "a", "b", "c", "d"},
         "QUERY\r\nhome\r\n1010\r\na\r\nb\r\nc\r\nd\r\n\r\n"},
        // A line never adds lines of its own (a server's text, a strange name).
        {SCAPP_MSG_INFORMATION,
         {"ho\r\nme", "1018", "bad\nreason"},
         "INFORMATION\r\nho me\r\n1018\r\nbad reason\r\n\r\n"},
        {6, {"home"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildStatusMessage(c.type, c.lines), c.message) << c.type;
}

}  // namespace
