#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The values of the two setting commands of the user interface, checked as a whole before
// any of them is stored: a command with a missing or invalid line changes nothing.
//
// Numbers are decimal as the client library writes them (an optional minus sign for the
// signed ones, no blanks), flags are exactly "ON" or "OFF", and texts (names, accounts,
// passwords, the proxy host) hold no control characters.

// SETCONFUSER: x; y; connselect; proxyhost; proxyport; proxyauth; proxyuser; proxypassword.
inline constexpr size_t SETCONFUSER_LINES = 8;
struct SetConfUserValues {
    int32_t x = 0;
    int32_t y = 0;
    int32_t connSelect = 0;
    std::string proxyHost;
    uint16_t proxyPort = 0;
    bool proxyAuth = false;
    std::string proxyUser;
    std::string proxyPassword;
};

// SETCONFCONN: name; user; password; keepconnect; v6conn; servercertcheck; broker number
// (0 to 31). Lines after the seventh are not used.
inline constexpr size_t SETCONFCONN_LINES = 7;
struct SetConfConnValues {
    std::string name;
    std::string user;
    std::string password;
    bool keepConnect = false;
    bool v6Conn = false;
    bool serverCertCheck = false;
    uint32_t brokerNumber = 0;
};

// The argument lines (PipeCommand::lines) as values; nothing, with the name of the first
// line that is missing or invalid in badField (never its value), when any is.
std::optional<SetConfUserValues> ParseSetConfUser(const std::vector<std::string>& lines,
                                                  std::string& badField);
std::optional<SetConfConnValues> ParseSetConfConn(const std::vector<std::string>& lines,
                                                  std::string& badField);

// No C0 or C1 control character and no DEL.
bool IsCleanSettingText(std::string_view text);
