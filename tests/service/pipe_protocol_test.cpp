// The command parser, the safe log copy and the status messages, driven by tables.
#include "service/pipe_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Status = PipeCommandStatus;

struct ParseCase {
    const char* what;
    std::string message;
    Status status;
    uint32_t command = 0;
    std::string name;
    bool force = false;
    bool yes = false;
    std::string answer;
    std::vector<std::string> lines;
};

TEST(PipeCommandParserTest, ReadsEveryCommandAsTheClientLibraryWritesIt) {
    const ParseCase cases[] = {
        {"connect", "CONNECT\r\nhome\r\n\r\n", Status::kOk, SCAPP_CMD_CONNECT, "home", false, false, "", {"home"}},
        {"forced connect", "CONNECT\r\nhome\r\nFORCE\r\n\r\n", Status::kOk, SCAPP_CMD_CONNECT, "home", true, false,
         "", {"home", "FORCE"}},
        {"a name containing FORCE is not a forced connect", "CONNECT\r\nWORKFORCE\r\n\r\n", Status::kOk,
         SCAPP_CMD_CONNECT, "WORKFORCE", false, false, "", {"WORKFORCE"}},
        {"forced connect of such a name", "CONNECT\r\nWORKFORCE\r\nFORCE\r\n\r\n", Status::kOk, SCAPP_CMD_CONNECT,
         "WORKFORCE", true, false, "", {"WORKFORCE", "FORCE"}},
        {"disconnect", "DISCONNECT\r\nhome\r\n\r\n", Status::kOk, SCAPP_CMD_DISCONNECT, "home", false, false, "",
         {"home"}},
        {"status of a name with blanks", "STATUS\r\nmy home\r\n\r\n", Status::kOk, SCAPP_CMD_STATUS, "my home",
         false, false, "", {"my home"}},
        {"status of an empty name", "STATUS\r\n\r\n\r\n", Status::kOk, SCAPP_CMD_STATUS, "", false, false, "", {""}},
        {"leading line ends are skipped", "\r\n\nSTATUS\r\nhome\r\n\r\n", Status::kOk, SCAPP_CMD_STATUS, "home",
         false, false, "", {"home"}},
        {"answer yes", "ANSWER\r\nhome\r\nYES\r\n\r\n", Status::kOk, SCAPP_CMD_ANSWER, "home", false, true, "YES",
         {"home", "YES"}},
        {"answer no", "ANSWER\r\nhome\r\nNO\r\n\r\n", Status::kOk, SCAPP_CMD_ANSWER, "home", false, false, "NO",
         {"home", "NO"}},
        {"answer with nothing", "ANSWER\r\nhome\r\n\r\n", Status::kOk, SCAPP_CMD_ANSWER, "home", false, false, "",
         {"home"}},
        {"a name containing YES answers nothing", "ANSWER\r\nYESMAN\r\nNO\r\n\r\n", Status::kOk, SCAPP_CMD_ANSWER,
         "YESMAN", false, false, "NO", {"YESMAN", "NO"}},
        {"confchange of all files", "CONFCHANGE\r\n\r\n\r\n", Status::kOk, SCAPP_CMD_CONFCHANGE, "", false, false,
         "", {""}},
        {"confchange of one file", "CONFCHANGE\r\nuser.dat\r\n\r\n", Status::kOk, SCAPP_CMD_CONFCHANGE, "user.dat",
         false, false, "", {"user.dat"}},
        {"setconfuser with empty trailing fields", "SETCONFUSER\r\n10\r\n20\r\n0\r\n\r\n0\r\nOFF\r\n\r\n\r\n\r\n",
         Status::kOk, SCAPP_CMD_SETCONFUSER, "", false, false, "", {"10", "20", "0", "", "0", "OFF", "", ""}},
        {"setconfconn", "SETCONFCONN\r\nhome\r\nuser\r\npw\r\nON\r\nOFF\r\nON\r\n2\r\n\r\n", Status::kOk,
         SCAPP_CMD_SETCONFCONN, "home", false, false, "", {"home", "user", "pw", "ON", "OFF", "ON", "2"}},
        {"shutdown", "SHUTDOWN\r\ndummy\r\n\r\n", Status::kOk, SCAPP_CMD_SHUTDOWN, "", false, false, "", {"dummy"}},
        {"log on", "LOG\r\nON\r\n\r\n", Status::kOk, SCAPP_CMD_LOG, "", false, false, "", {"ON"}},

        {"lower-case word", "status\r\nhome\r\n\r\n", Status::kUnknownCommand},
        {"unknown word", "RESTART\r\nhome\r\n\r\n", Status::kUnknownCommand},
        {"nothing but line ends", "\r\n\r\n", Status::kUnknownCommand},
        {"empty message", "", Status::kUnknownCommand},
        {"bare word", "STATUS", Status::kMalformed, SCAPP_CMD_STATUS},
        {"word and one line end", "STATUS\r\n", Status::kMalformed, SCAPP_CMD_STATUS},
        {"no argument line", "STATUS\r\n\r\n", Status::kMalformed, SCAPP_CMD_STATUS},
        {"no final empty line", "STATUS\r\nhome\r\n", Status::kMalformed, SCAPP_CMD_STATUS},
        {"a bare line feed after the word", "STATUS\nhome\r\n\r\n", Status::kMalformed, SCAPP_CMD_STATUS},
    };
    for (const auto& c : cases) {
        PipeCommand command;
        EXPECT_EQ(ParsePipeCommand(c.message, command), c.status) << c.what;
        EXPECT_EQ(command.status, c.status) << c.what;
        if (c.status == Status::kUnknownCommand) continue;
        EXPECT_EQ(command.command, c.command) << c.what;
        if (c.status != Status::kOk) continue;
        EXPECT_EQ(command.name, c.name) << c.what;
        EXPECT_EQ(command.force, c.force) << c.what;
        EXPECT_EQ(command.yes, c.yes) << c.what;
        EXPECT_EQ(command.answer, c.answer) << c.what;
        EXPECT_EQ(command.lines, c.lines) << c.what;
    }
}

TEST(PipeCommandParserTest, KeepsTheRawArgumentsForTheServiceCore) {
    PipeCommand command;
    ASSERT_EQ(ParsePipeCommand("CONFCHANGE\r\nqvclient.dat\r\nmore\r\nlines\r\n\r\n", command), Status::kOk);
    EXPECT_EQ(command.argumentText, "qvclient.dat\r\nmore\r\nlines");
    EXPECT_EQ(command.name, "qvclient.dat");
    EXPECT_EQ(command.rest, "more\r\nlines");
    EXPECT_EQ(command.safeArgumentText, "qvclient.dat more lines");

    ASSERT_EQ(ParsePipeCommand("LOG\r\nOFF\r\n\r\n", command), Status::kOk);
    EXPECT_FALSE(command.on);
    ASSERT_EQ(ParsePipeCommand("LOG\r\nON\r\n\r\n", command), Status::kOk);
    EXPECT_TRUE(command.on);
}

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
        {"without the final empty line", "SETCONFCONN\r\nhome\r\nalice\r\nsecret", "SETCONFCONN home alice **********"},
        {"no line end after the word", "SETCONFCONN\thome\ralice\rsecret\r\n\r\n", "SETCONFCONN"},
        {"no line end after the word: a garbled line", "SETCONFCONN home alice secret\r\n\r\n", "SETCONFCONN"},
        {"unknown command: its word only", "setconfconn\r\nhome\r\nalice\r\nsecret\r\n\r\n", "setconfconn"},
        {"unknown command that is no word", "pass-w0rd\r\n\r\n", "(unknown)"},
        {"an endless word", std::string(100, 'A') + "\r\n\r\n", "(unknown)"},
    };
    for (const auto& c : cases) EXPECT_EQ(MakeSafeLogCopy(c.message), c.copy) << c.what;

    PipeCommand command;
    ParsePipeCommand("SETCONFCONN\r\nhome\r\nalice\r\npass word\r\nON\r\nOFF\r\nON\r\n2\r\n\r\n", command);
    EXPECT_EQ(command.safeArgumentText, "home alice ********** ON OFF");
    EXPECT_EQ(command.lines[2], "pass word");  // the core still gets the value
}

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
        {SCAPP_MSG_QUERY, {"home", "1010", "a", "b", "c", "d"}, "QUERY\r\nhome\r\n1010\r\na\r\nb\r\nc\r\nd\r\n\r\n"},
        // A line never adds lines of its own (a server's text, a strange name).
        {SCAPP_MSG_INFORMATION, {"ho\r\nme", "1018", "bad\nreason"}, "INFORMATION\r\nho me\r\n1018\r\nbad reason\r\n\r\n"},
        {6, {"home"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildStatusMessage(c.type, c.lines), c.message) << c.type;
}

}  // namespace
