#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text protocol on the two pipes between the service and the client library. A
// command (client to service) is its word, "\r\n", its argument lines each ended by
// "\r\n", and one more "\r\n"; a status message (service to client) has the same form.

inline constexpr uint32_t SCAPP_CMD_CONNECT = 0;
inline constexpr uint32_t SCAPP_CMD_DISCONNECT = 1;
inline constexpr uint32_t SCAPP_CMD_STATUS = 2;
inline constexpr uint32_t SCAPP_CMD_LOG = 3;
inline constexpr uint32_t SCAPP_CMD_CONFCHANGE = 4;
inline constexpr uint32_t SCAPP_CMD_ANSWER = 5;
inline constexpr uint32_t SCAPP_CMD_SETCONFUSER = 6;
inline constexpr uint32_t SCAPP_CMD_SETCONFCONN = 7;
inline constexpr uint32_t SCAPP_CMD_SHUTDOWN = 8;
inline constexpr std::array<std::string_view, 9> SCAPP_COMMAND_WORDS = {
    "CONNECT", "DISCONNECT",  "STATUS",      "LOG",     "CONFCHANGE",
    "ANSWER",  "SETCONFUSER", "SETCONFCONN", "SHUTDOWN"};

inline constexpr uint32_t SCAPP_MSG_CONNECTING = 0;
inline constexpr uint32_t SCAPP_MSG_CONNECTED = 1;
inline constexpr uint32_t SCAPP_MSG_DISCONNECTING = 2;
inline constexpr uint32_t SCAPP_MSG_DISCONNECTED = 3;
inline constexpr uint32_t SCAPP_MSG_INFORMATION = 4;
inline constexpr uint32_t SCAPP_MSG_QUERY = 5;
inline constexpr std::array<std::string_view, 6> SCAPP_MESSAGE_WORDS = {
    "CONNECTING", "CONNECTED", "DISCONNECTING", "DISCONNECTED", "INFORMATION", "QUERY"};

inline constexpr std::string_view SCAPP_LINE_END = "\r\n";
inline constexpr std::string_view SCAPP_COMMAND_END = "\r\n\r\n";
inline constexpr std::string_view SCAPP_FORCE = "FORCE";
inline constexpr std::string_view SCAPP_YES = "YES";
inline constexpr std::string_view SCAPP_ON = "ON";
inline constexpr std::string_view SCAPP_PASSWORD_MASK = "**********";
// Argument lines (from 0) that hold a password; every line from there on is kept out of the log.
inline constexpr size_t SCAPP_SETCONFUSER_PASSWORD_LINE = 7;
inline constexpr size_t SCAPP_SETCONFCONN_PASSWORD_LINE = 2;
// The log copy of SETCONFCONN holds its first five argument lines only.
inline constexpr size_t SCAPP_SETCONFCONN_LOGGED_LINES = 5;
// An unknown command is logged by its first token, when that is a word of at most this
// many letters, or as SCAPP_UNKNOWN_WORD_MASK.
inline constexpr size_t SCAPP_UNKNOWN_WORD_LOGGED = 16;
inline constexpr std::string_view SCAPP_UNKNOWN_WORD_MASK = "(unknown)";

enum class PipeCommandStatus {
    kOk,              // a command to carry out
    kNoMessage,       // no whole message yet: nothing to do until the next receive event
    kReadError,       // the read failed (the channel has re-created its pipes where needed)
    kUnknownCommand,  // not one of the nine command words (exact, case-sensitive)
    kMalformed,       // no line end after the word, or no final empty line
};

// One command as the service carries it out.
struct PipeCommand {
    PipeCommandStatus status = PipeCommandStatus::kNoMessage;
    uint32_t command = 0;            // SCAPP_CMD_...
    std::string argumentText;        // after the word's line end, without the final "\r\n\r\n"
    std::vector<std::string> lines;  // argumentText split at each "\r\n" (empty lines kept)
    std::string name;                // the connection name (CONFCHANGE: the file name; empty: all files)
    bool force = false;              // CONNECT: a line after the name reads "FORCE"
    std::string answer;              // ANSWER: the trimmed text after the name line
    bool yes = false;                // ANSWER: the answer contains "YES"
    bool on = false;                 // LOG: the argument contains "ON"
    std::string rest;                // CONFCHANGE: the text after the file-name line
    std::string safeLogText;         // the whole message as it may be logged (no password)
    std::string safeArgumentText;    // the argument text as it may be logged (no password)
};

// Reads one command message (UTF-8). The command is filled as far as its status allows;
// its safe log texts are always filled.
PipeCommandStatus ParsePipeCommand(std::string_view message, PipeCommand& command);

// A received message as it may be logged: line ends as blanks, the password lines of
// SETCONFUSER and SETCONFCONN as "**********", SETCONFCONN cut to its first five argument
// lines, an unknown command reduced to its word (when it looks like one).
std::string MakeSafeLogCopy(std::string_view message);

// Every "\r\n", and any other carriage return or line feed, as one blank.
std::string FlattenLineEnds(std::string_view text);

// One status message: the word of the type, its lines, the final empty line. A line
// never breaks the message's structure: line ends inside it become blanks. Nothing for
// an unknown type.
std::optional<std::string> BuildStatusMessage(uint32_t type, const std::vector<std::string>& lines);

// The word's command number, if it is one of the nine.
std::optional<uint32_t> FindPipeCommand(std::string_view word);
