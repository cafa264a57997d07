/*
 * Turns one Windows command line into an argument list in a single pass from left to right. The
 * program name is taken first under its own simpler rules; the loop after it builds the other
 * arguments, counting each run of backslashes before deciding what the run means.
 */
#include "platform/process/command_line.h"

namespace qv::platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    size_t pos = 0;
    // The program name: quotes only group, backslashes are path separators.
    {
        std::string name;
        if (pos < line.size() && line[pos] == '"') {
            ++pos;
            while (pos < line.size() && line[pos] != '"') name += line[pos++];
            if (pos < line.size()) ++pos;
        } else {
            while (pos < line.size() && !IsBlank(line[pos])) name += line[pos++];
        }
        // An empty line, or one of just two quotes, gives no arguments; a line that starts with a
        // blank gives an empty program name, so its first word becomes args[1].
        if (name.empty() && pos >= line.size()) return args;
        args.push_back(std::move(name));
    }
    for (;;) {
        while (pos < line.size() && IsBlank(line[pos])) ++pos;
        if (pos >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (pos < line.size()) {
            char c = line[pos];
            if (!quoted && IsBlank(c)) break;
            if (c == '\\') {
                size_t count = 0;
                while (pos < line.size() && line[pos] == '\\') {
                    ++count;
                    ++pos;
                }
                // Three backslashes and a quote give one backslash and a literal quote. After two,
                // the quote stays unread and the next turn treats it as unescaped.
                if (pos < line.size() && line[pos] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg += '"';
                        ++pos;
                    }
                } else {
                    arg.append(count, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes a doubled quote leaves quoted set: "a""b" gives a"b.
                if (quoted && pos + 1 < line.size() && line[pos + 1] == '"') {
                    arg += '"';
                    pos += 2;
                    continue;
                }
                quoted = !quoted;
                ++pos;
                continue;
            }
            arg += c;
            ++pos;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

}  // namespace qv::platform
