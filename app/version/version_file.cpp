/*
 * Reads the version from the first line of a file, as a number or as text. Both readers get the
 * line from ReadFirstLine, return 0 on success and 1 when the file cannot be read, and set their
 * output only on success. ParseVersionNumber works on any text and does not need a file.
 */
#include "app/version/version_file.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "platform/base/file.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

using namespace qv::platform;

namespace {

// Enough for any first line the files hold; what lies beyond is never read.
constexpr size_t kHeadBytes = 4096;

// The first line of the file with its line end, if it has one; nothing when the file
// cannot be opened or read.
std::optional<std::string> ReadFirstLine(const std::string& path) {
    auto file = File::OpenRead(path);
    if (!file) return std::nullopt;
    std::array<char, kHeadBytes> buffer{};
    size_t got = 0;
    // A read may give fewer bytes than asked for, so it is repeated until the buffer is full or
    // the file ends.
    while (got < buffer.size()) {
        auto n = file->ReadAt(got, std::span<char>(buffer.data() + got, buffer.size() - got));
        if (!n) return std::nullopt;
        if (*n == 0) break;
        got += *n;
    }
    std::string_view head(buffer.data(), got);
    size_t end = head.find('\n');
    // An empty file gives an empty line, not a failure, and so the version number 0.
    return std::string(end == std::string_view::npos ? head : head.substr(0, end + 1));
}

// The text cut to at most `limit` UTF-16 units, never inside a character.
std::string CutToUnits(const std::string& utf8, size_t limit) {
    size_t units = 0;
    size_t pos = 0;
    while (pos < utf8.size()) {
        auto lead = static_cast<unsigned char>(utf8[pos]);
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // A character of four UTF-8 bytes takes two UTF-16 units. With a limit of 3, "ab" followed
        // by such a character is cut after "ab", since 2 + 2 is above 3.
        size_t width = length == 4 ? 2 : 1;
        if (units + width > limit) break;
        units += width;
        pos += length;
    }
    // A character broken off at the end of the text can carry pos past the end, hence the minimum.
    return utf8.substr(0, std::min(pos, utf8.size()));
}

}  // namespace

// Takes leading white space, one sign and then digits up to the first other character: " 12abc"
// gives 12, and a text without digits gives 0.
int32_t ParseVersionNumber(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    int64_t value = 0;
    constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        // Holding the value at 2147483648 in each round keeps the multiplication from overflowing,
        // however many digits follow. That limit is one above the largest int32_t, so that
        // -2147483648 can be reached; a positive number is lowered to 2147483647 at the end.
        value = std::min(value * 10 + (text[pos] - '0'), kLimit);
    }
    if (negative) return static_cast<int32_t>(-value);
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

int ReadVersionNumber(const std::string& path, int32_t& number) {
    std::optional<std::string> line = ReadFirstLine(path);
    if (!line) return 1;
    number = ParseVersionNumber(*line);
    return 0;
}

int ReadVersionText(std::string& text) { return ReadVersionText(ProgramDir(), text); }

int ReadVersionText(const std::string& folder, std::string& text) {
    std::optional<std::string> line = ReadFirstLine(JoinPath(folder, VERSION_NUM_FILE));
    if (!line) return 1;
    std::string cut = CutToUnits(AnsiToUtf8(*line), VERSION_TEXT_MAX_UNITS);
    while (!cut.empty() && (cut.back() == '\n' || cut.back() == '\r')) cut.pop_back();
    text = std::move(cut);
    return 0;
}
