/*
 * Builds the command texts sent to the service and takes apart the status texts that come back. A
 * command is a word followed by optional lines and closed by an empty line; a status text is split
 * into a word and its arguments, which FillMessageText can put into a format text. The functions
 * keep no state between calls.
 */
#include "sclib/sc_pipe_protocol.h"

#include "platform/base/text.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";

struct CommandWord {
    uint32_t code;
    const char* word;
};
constexpr CommandWord kCommandWords[] = {
    {SC_CMD_CONNECT, "CONNECT"},         {SC_CMD_DISCONNECT, "DISCONNECT"},
    {SC_CMD_STATUS, "STATUS"},           {SC_CMD_LOG, "LOG"},
    {SC_CMD_ANSWER, "ANSWER"},           {SC_CMD_CONFCHANGE, "CONFCHANGE"},
    {SC_CMD_SETCONFUSER, "SETCONFUSER"}, {SC_CMD_SETCONFCONN, "SETCONFCONN"},
    {SC_CMD_SHUTDOWN, "SHUTDOWN"},
};

// The text cut to at most maxUnits UTF-16 units, never inside a character.
std::string CutToUnits(std::string_view text, size_t maxUnits) {
    size_t units = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = pos;
        char32_t cp = qv::platform::DecodeUtf8(text, next);
        // A character above 0xFFFF needs a surrogate pair in UTF-16; with one unit left it is
        // dropped whole rather than split.
        size_t width = cp > 0xFFFF ? 2 : 1;
        if (units + width > maxUnits) break;
        units += width;
        pos = next;
    }
    return std::string(text.substr(0, pos));
}

}  // namespace

std::optional<std::string> BuildCommandMessage(uint32_t code, const std::string* text, bool flag) {
    const char* word = nullptr;
    for (const CommandWord& entry : kCommandWords) {
        if (entry.code == code) word = entry.word;
    }
    if (!word) return std::nullopt;
    std::string message = word;
    message += kLineEnd;
    if (text) {
        message += *text;
        message += kLineEnd;
    }
    // CONNECT with text "A" and the flag set gives CONNECT, A, FORCE and an empty line. Without
    // the flag the FORCE line is missing, while LOG and ANSWER write a line either way.
    if (code == SC_CMD_CONNECT && flag) {
        message += "FORCE";
        message += kLineEnd;
    } else if (code == SC_CMD_LOG) {
        message += flag ? "ON" : "OFF";
        message += kLineEnd;
    } else if (code == SC_CMD_ANSWER) {
        message += flag ? "YES" : "NO";
        message += kLineEnd;
    }
    message += kLineEnd;
    return message;
}

StatusMessage ParseStatusMessage(std::string_view text) {
    StatusMessage message;
    bool first = true;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        // In a CR LF pair the line feed follows an empty stretch, which is skipped here, so the
        // pair does not produce an extra argument.
        if (end > pos) {
            std::string line(text.substr(pos, end - pos));
            if (first)
                message.word = std::move(line);
            else
                message.arguments.push_back(std::move(line));
            first = false;
        }
        pos = end + 1;
    }
    return message;
}

uint32_t ParseMessageNumber(std::string_view line) {
    uint32_t number = 0;
    for (char c : line) {
        if (c < '0' || c > '9') break;
        // Unsigned arithmetic wraps, so 4294967297 yields 1.
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    return number;
}

std::string FillMessageText(std::string_view format, std::span<const std::string> arguments,
                            size_t maxUnits) {
    // The limit applies to the format alone; the filled result may be longer.
    std::string text = CutToUnits(format, maxUnits);
    std::string out;
    out.reserve(text.size());
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            if (text[i + 1] == 's') {
                // Arguments go straight to the output and are not scanned again, so a "%s" inside
                // an argument stays as it is.
                if (next < arguments.size()) out += arguments[next];
                ++next;
                ++i;
                continue;
            }
            if (text[i + 1] == '%') {
                // Both signs are consumed together, so "%%s" gives "%s" and takes no argument.
                out += '%';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}
