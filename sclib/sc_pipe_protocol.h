#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The client's side of the text protocol on the two pipes: the commands it writes and
// the status messages it reads.

// Command codes of CZr32ClientSC::SendCommand (bit values).
inline constexpr uint32_t SC_CMD_CONNECT = 1;
inline constexpr uint32_t SC_CMD_DISCONNECT = 2;
inline constexpr uint32_t SC_CMD_STATUS = 4;
inline constexpr uint32_t SC_CMD_LOG = 8;
inline constexpr uint32_t SC_CMD_ANSWER = 16;
inline constexpr uint32_t SC_CMD_CONFCHANGE = 32;
inline constexpr uint32_t SC_CMD_SETCONFUSER = 64;
inline constexpr uint32_t SC_CMD_SETCONFCONN = 128;
inline constexpr uint32_t SC_CMD_SHUTDOWN = 256;

// One command message: the word, its line end, the text (when given) and its line end,
// the flag's line for CONNECT ("FORCE", only when set), LOG ("ON"/"OFF") and ANSWER
// ("YES"/"NO"), and a final line end. Nothing for an unknown code.
std::optional<std::string> BuildCommandMessage(uint32_t code, const std::string* text, bool flag);

// The status message words.
inline constexpr std::string_view SC_MSG_CONNECTING = "CONNECTING";
inline constexpr std::string_view SC_MSG_CONNECTED = "CONNECTED";
inline constexpr std::string_view SC_MSG_DISCONNECTING = "DISCONNECTING";
inline constexpr std::string_view SC_MSG_DISCONNECTED = "DISCONNECTED";
inline constexpr std::string_view SC_MSG_INFORMATION = "INFORMATION";
inline constexpr std::string_view SC_MSG_QUERY = "QUERY";

// A status message as the library reads it: the text split at carriage returns and
// line feeds with the empty lines skipped; the first line is the word (empty when the
// text has no line at all), the others its arguments.
struct StatusMessage {
    std::string word;
    std::vector<std::string> arguments;
};
StatusMessage ParseStatusMessage(std::string_view text);

// The number of an INFORMATION or QUERY message: the leading decimal digits of the
// line (0 without any; a number past 32 bits keeps its low 32 bits, as an unsigned
// conversion does).
uint32_t ParseMessageNumber(std::string_view line);

// Fills a message text whose number the service chose: each "%s" takes the next
// argument (an empty text once they run out), "%%" is one '%', and every other '%' stays
// as it is. The text is at most maxUnits UTF-16 units long before it is filled.
std::string FillMessageText(std::string_view format, std::span<const std::string> arguments,
                            size_t maxUnits = 255);
