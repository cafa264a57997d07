/*
 * Turns a pipe command's text into a PipeCommand and builds the status text that goes the other
 * way. ParsePipeCommand makes the log copy first, then splits off the command word, looks up its
 * number, checks the line ends around the arguments and fills the fields of that command.
 * MakeSafeLogCopy does its own split and lookup, so it also handles malformed messages. The
 * functions share no mutable state.
 */
#include "service/pipe_channel/pipe_protocol.h"

#include <algorithm>

namespace {

// A set of single characters: a lone carriage return or line feed ends a word or first line too,
// whereas SCAPP_LINE_END is matched as the whole pair.
constexpr std::string_view kLineEndChars = "\r\n";

// Returns at least one line, even for empty text; ParsePipeCommand relies on this for front() and
// begin() + 1. "a\r\nb\r\n" gives "a", "b" and "".
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    for (;;) {
        size_t end = text.find(SCAPP_LINE_END);
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + SCAPP_LINE_END.size());
    }
}

std::string_view Trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The command word: the first run of characters that are neither carriage returns nor
// line feeds, and what follows it.
struct WordSplit {
    std::string_view word;
    std::string_view after;
};

// The word is a whole line, blanks included, so "CONNECT office" matches no command. A message of
// line ends only gives an empty word, which is unknown too.
WordSplit SplitWord(std::string_view message) {
    size_t start = message.find_first_not_of(kLineEndChars);
    if (start == std::string_view::npos) return {};
    size_t end = message.find_first_of(kLineEndChars, start);
    if (end == std::string_view::npos) return {message.substr(start), {}};
    return {message.substr(start, end - start), message.substr(end)};
}

// What of an unrecognised message may be logged: its first token when that looks like
// a command word (a client of another version, a wrong letter case), else nothing of it,
// since the line may hold anything, a password of a garbled command included.
std::string UnknownWordForLog(std::string_view word) {
    // "connect office" is logged as "connect"; "abc1" or an empty word gives the mask.
    std::string_view token = word.substr(0, word.find_first_of(" \t"));
    bool letters = !token.empty() && token.size() <= SCAPP_UNKNOWN_WORD_LOGGED &&
                   std::all_of(token.begin(), token.end(),
                               [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
    return letters ? std::string(token) : std::string(SCAPP_UNKNOWN_WORD_MASK);
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ' ';
        out += FlattenLineEnds(parts[i]);
    }
    return out;
}

bool IsOnOff(std::string_view line) { return line == "ON" || line == "OFF"; }

// The argument lines of a password-carrying command as they may be logged.
std::vector<std::string> SafeSettingLines(uint32_t command, const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    std::string mask(SCAPP_PASSWORD_MASK);
    if (command == SCAPP_CMD_SETCONFUSER) {
        size_t shown = std::min(lines.size(), SCAPP_SETCONFUSER_PASSWORD_LINE);
        kept.assign(lines.begin(), lines.begin() + static_cast<ptrdiff_t>(shown));
        if (lines.size() > SCAPP_SETCONFUSER_PASSWORD_LINE) kept.push_back(mask);
        return kept;
    }
    size_t shown = std::min(lines.size(), SCAPP_SETCONFCONN_PASSWORD_LINE);
    kept.assign(lines.begin(), lines.begin() + static_cast<ptrdiff_t>(shown));
    if (lines.size() > SCAPP_SETCONFCONN_PASSWORD_LINE) kept.push_back(mask);
    // A password with a line end in it spills into the next lines: only their expected
    // values are shown.
    for (size_t i = SCAPP_SETCONFCONN_PASSWORD_LINE + 1;
         i < std::min(lines.size(), SCAPP_SETCONFCONN_LOGGED_LINES); ++i)
        kept.push_back(IsOnOff(lines[i]) ? lines[i] : mask);
    return kept;
}

bool CarriesPassword(uint32_t command) {
    return command == SCAPP_CMD_SETCONFUSER || command == SCAPP_CMD_SETCONFCONN;
}

// The argument lines of a message that carries a password, with or without its final
// empty line; nothing when the word is not followed by a line end.
std::optional<std::vector<std::string>> SettingLines(std::string_view after) {
    if (!after.starts_with(SCAPP_LINE_END)) return std::nullopt;
    std::string_view args = after.substr(SCAPP_LINE_END.size());
    // The end marker is optional because the log copy is made before the format is checked; line
    // positions count from the front, so masking works without it.
    if (args.ends_with(SCAPP_COMMAND_END)) args.remove_suffix(SCAPP_COMMAND_END.size());
    return SplitLines(args);
}

}  // namespace

std::string FlattenLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Stepping on to the line feed makes the pair one blank: "a\r\nb" becomes "a b", but
        // "a\n\rb" gets two blanks.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += (text[i] == '\r' || text[i] == '\n') ? ' ' : text[i];
    }
    return out;
}

// The table index is the command number, so the order of SCAPP_COMMAND_WORDS has to match the
// SCAPP_CMD_ constants.
std::optional<uint32_t> FindPipeCommand(std::string_view word) {
    for (uint32_t i = 0; i < SCAPP_COMMAND_WORDS.size(); ++i) {
        if (SCAPP_COMMAND_WORDS[i] == word) return i;
    }
    return std::nullopt;
}

std::string MakeSafeLogCopy(std::string_view message) {
    WordSplit split = SplitWord(message);
    auto command = FindPipeCommand(split.word);
    if (!command) return UnknownWordForLog(split.word);
    if (!CarriesPassword(*command)) return FlattenLineEnds(message);
    auto lines = SettingLines(split.after);
    // Without "\r\n" after the word the argument lines cannot be located, so only the word is
    // logged.
    if (!lines) return std::string(split.word);
    return std::string(split.word) + " " + Join(SafeSettingLines(*command, *lines));
}

PipeCommandStatus ParsePipeCommand(std::string_view message, PipeCommand& command) {
    // Clears what an earlier parse left; message must therefore not point into a string of this
    // same command object.
    command = PipeCommand();
    command.safeLogText = MakeSafeLogCopy(message);
    WordSplit split = SplitWord(message);
    auto found = FindPipeCommand(split.word);
    if (!found) return command.status = PipeCommandStatus::kUnknownCommand;
    command.command = *found;
    if (CarriesPassword(*found)) {
        if (auto lines = SettingLines(split.after))
            command.safeArgumentText = Join(SafeSettingLines(*found, *lines));
    }

    // The word is followed by its line end, and the arguments by an empty line.
    if (!split.after.starts_with(SCAPP_LINE_END)) return command.status = PipeCommandStatus::kMalformed;
    std::string_view args = split.after.substr(SCAPP_LINE_END.size());
    // The word's own line end is already gone, so a command without arguments needs three in all:
    // "STATUS\r\n\r\n\r\n" passes with an empty argument, "STATUS\r\n\r\n" is malformed.
    if (!args.ends_with(SCAPP_COMMAND_END)) return command.status = PipeCommandStatus::kMalformed;
    args.remove_suffix(SCAPP_COMMAND_END.size());

    command.argumentText = std::string(args);
    command.lines = SplitLines(args);
    if (!CarriesPassword(*found)) command.safeArgumentText = FlattenLineEnds(args);
    // With no line end the search gives npos; min() turns that into the length, since substr(npos)
    // would throw.
    size_t firstEnd = std::min(args.find_first_of(kLineEndChars), args.size());
    std::string_view first = args.substr(0, firstEnd);
    std::string_view afterFirst = args.substr(firstEnd);

    switch (*found) {
        case SCAPP_CMD_CONNECT:
            // The search starts at the second line, so a connection named FORCE does not set the
            // flag. "office\r\nFORCE" gives the name office; without such a line the whole
            // argument text is the name.
            command.force =
                std::find(command.lines.begin() + 1, command.lines.end(), SCAPP_FORCE) != command.lines.end();
            command.name = command.force ? std::string(first) : std::string(args);
            break;
        case SCAPP_CMD_DISCONNECT:
        case SCAPP_CMD_STATUS:
            command.name = std::string(args);
            break;
        case SCAPP_CMD_LOG:
            command.on = Contains(args, SCAPP_ON);
            break;
        case SCAPP_CMD_CONFCHANGE:
            command.name = std::string(first);
            // Just one line end is removed, so empty lines at the start of the rest survive:
            // "a\r\n\r\nb" gives the name a and the rest "\r\nb".
            if (afterFirst.starts_with(SCAPP_LINE_END))
                afterFirst.remove_prefix(SCAPP_LINE_END.size());
            else if (!afterFirst.empty())
                afterFirst.remove_prefix(1);
            command.rest = std::string(afterFirst);
            break;
        case SCAPP_CMD_ANSWER:
            command.name = std::string(first);
            // Trim also drops the line end left in front of the answer: "office\r\nYES" leaves
            // "YES".
            command.answer = std::string(Trim(afterFirst));
            command.yes = Contains(command.answer, SCAPP_YES);
            break;
        case SCAPP_CMD_SETCONFCONN:
            command.name = command.lines.front();
            break;
        default:
            break;
    }
    return command.status = PipeCommandStatus::kOk;
}

std::optional<std::string> BuildStatusMessage(uint32_t type, const std::vector<std::string>& lines) {
    if (type >= SCAPP_MESSAGE_WORDS.size()) return std::nullopt;
    std::string message(SCAPP_MESSAGE_WORDS[type]);
    message += SCAPP_LINE_END;
    for (const auto& line : lines) {
        message += FlattenLineEnds(line);
        message += SCAPP_LINE_END;
    }
    // One line "a" gives "INFORMATION\r\na\r\n\r\n"; with no lines the word is followed directly
    // by the empty line.
    message += SCAPP_LINE_END;
    return message;
}
