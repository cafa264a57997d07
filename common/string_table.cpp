/*
 * Parses a string table into a resource module, refusing the whole input at the first fault.
 * ParseStringTable checks size and encoding first, then walks the lines, handing the part before
 * the first tab to ParseId and the rest to Unescape. Entries gather in a local module that
 * replaces the caller's only at the end, so a failed parse leaves the caller's table as it was.
 */
#include "common/string_table.h"

#include <charconv>

#include "platform/base/text.h"

namespace {

// Decodes and re-encodes the text; a sequence that does not come back byte for byte is refused.
bool IsStrictUtf8(std::string_view text) {
    std::string again;
    again.reserve(text.size());
    for (size_t pos = 0; pos < text.size();)
        qv::platform::AppendUtf8(again, qv::platform::DecodeUtf8(text, pos));
    return again == text;
}

bool ParseId(std::string_view text, unsigned& id) {
    // Five characters are enough for 65535. A number such as 99999 passes here and fails the limit
    // below, while "12a" fails because parsing stops before the end.
    if (text.empty() || text.size() > 5) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    return ec == std::errc() && end == text.data() + text.size() && id <= STRING_TABLE_MAX_ID;
}

bool Unescape(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The cast keeps UTF-8 bytes of 0x80 and above from looking negative, and so like control
        // characters, where char is signed.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // A lone backslash at the end has nothing to escape.
        if (++i == text.size()) return false;
        switch (text[i]) {
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

bool ParseStringTable(std::string_view bytes, CResourceModule& table, StringTableError& error) {
    auto fail = [&error](size_t line, std::string reason) {
        error = StringTableError{line, std::move(reason)};
        return false;
    };
    if (bytes.size() > STRING_TABLE_MAX_BYTES) return fail(0, "larger than a string table may be");
    if (!IsStrictUtf8(bytes)) return fail(0, "not UTF-8 text");
    // A byte order mark left in place would make the header comparison fail.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    CResourceModule parsed;
    size_t number = 0;
    while (!bytes.empty()) {
        ++number;
        auto end = bytes.find('\n');
        // Without a line feed, end is npos and the last line runs to the end of the input.
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (number == 1) {
            if (line != STRING_TABLE_HEADER) return fail(1, "not a string table (unknown header)");
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        auto tab = line.find('\t');
        unsigned id = 0;
        if (tab == std::string_view::npos || !ParseId(line.substr(0, tab), id))
            return fail(number, "bad string id");
        std::string_view raw = line.substr(tab + 1);
        // The limit applies to the escaped form, so "\n" counts as two bytes here.
        if (raw.size() > STRING_TABLE_MAX_TEXT_BYTES) return fail(number, "text longer than its limit");
        std::string text;
        if (!Unescape(raw, text)) return fail(number, "bad escape or control character in the text");
        if (parsed.LoadString(id)) return fail(number, "string id listed twice");
        parsed.SetString(id, std::move(text));
    }
    // Reached without a line when the input is empty or holds only a byte order mark.
    if (number == 0) return fail(0, "empty file");
    table = std::move(parsed);
    return true;
}
