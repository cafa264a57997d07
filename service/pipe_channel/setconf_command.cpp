/*
 * Converts the argument lines of the two setting commands into typed values, or refuses the
 * command as a whole. Each parser creates one LineReader and takes the fields in the order of the
 * lines, so the order of the calls is the format. After the first failure the reader hands out
 * zero or empty values, which lets the parsers check Failed() once at the end instead of after
 * each field.
 */
#include "service/pipe_channel/setconf_command.h"

#include <limits>

#include "common/config_connection_con_info.h"
#include "platform/base/text.h"

namespace {

constexpr std::string_view kOn = "ON";
constexpr std::string_view kOff = "OFF";

std::optional<uint64_t> ParseDigits(std::string_view text) {
    // Ten digits are enough for any 32-bit value and cannot overflow the 64-bit sum. Leading zeros
    // count towards the limit.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

std::optional<int32_t> ParseSigned(std::string_view text) {
    bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    auto digits = ParseDigits(text);
    if (!digits) return std::nullopt;
    // The sign is applied in 64 bits, so "-2147483648" is accepted while "2147483648" is refused.
    // A lone "-" has already failed as empty digits.
    int64_t value = negative ? -static_cast<int64_t>(*digits) : static_cast<int64_t>(*digits);
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<uint32_t> ParseUnsigned(std::string_view text, uint32_t highest) {
    auto digits = ParseDigits(text);
    if (!digits || *digits > highest) return std::nullopt;
    return static_cast<uint32_t>(*digits);
}

std::optional<bool> ParseFlag(std::string_view text) {
    if (text == kOn) return true;
    if (text == kOff) return false;
    return std::nullopt;
}

// Walks the lines in order, remembering the first one that fails.
class LineReader {
public:
    // badField is both the result for the caller and the failure flag, so it is cleared here and
    // field names must not be empty. The reader keeps references: lines and badField have to
    // outlive it.
    LineReader(const std::vector<std::string>& lines, std::string& badField)
        : lines_(lines), badField_(badField) {
        badField_.clear();
    }

    template <class T>
    T Take(const char* field, std::optional<T> (*parse)(std::string_view)) {
        const std::string* line = Next(field);
        if (!line) return T{};
        auto value = parse(*line);
        if (!value) return Fail(field), T{};
        return *value;
    }
    uint32_t TakeUnsigned(const char* field, uint32_t highest) {
        const std::string* line = Next(field);
        if (!line) return 0;
        auto value = ParseUnsigned(*line, highest);
        if (!value) return Fail(field), 0;
        return *value;
    }
    std::string TakeText(const char* field) {
        const std::string* line = Next(field);
        if (!line) return {};
        if (!IsCleanSettingText(*line)) return Fail(field), std::string();
        return *line;
    }
    bool Failed() const { return !badField_.empty(); }

private:
    const std::string* Next(const char* field) {
        // After a failure no further line is read, so badField keeps naming the first bad one.
        if (Failed()) return nullptr;
        if (index_ >= lines_.size()) return Fail(field), nullptr;
        return &lines_[index_++];
    }
    void Fail(const char* field) {
        if (!Failed()) badField_ = field;
    }

    const std::vector<std::string>& lines_;
    std::string& badField_;
    size_t index_ = 0;
};

}  // namespace

bool IsCleanSettingText(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        // The loop has no step of its own and depends on DecodeUtf8 moving pos forward. The test
        // needs code points, not bytes: "À" is C3 80 in UTF-8, and its second byte alone would
        // look like a C1 control.
        char32_t c = qv::platform::DecodeUtf8(text, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

std::optional<SetConfUserValues> ParseSetConfUser(const std::vector<std::string>& lines,
                                                  std::string& badField) {
    LineReader reader(lines, badField);
    SetConfUserValues values;
    values.x = reader.Take<int32_t>("x", ParseSigned);
    values.y = reader.Take<int32_t>("y", ParseSigned);
    values.connSelect = reader.Take<int32_t>("connselect", ParseSigned);
    values.proxyHost = reader.TakeText("proxyhost");
    // The limit of 0xFFFF makes the narrowing cast lossless.
    values.proxyPort = static_cast<uint16_t>(reader.TakeUnsigned("proxyport", 0xFFFF));
    values.proxyAuth = reader.Take<bool>("proxyauth", ParseFlag);
    values.proxyUser = reader.TakeText("proxyuser");
    values.proxyPassword = reader.TakeText("proxypassword");
    if (reader.Failed()) return std::nullopt;
    // Missing lines have failed above, so this catches surplus ones, such as a password with
    // "\r\n" in it that spilled into a ninth line and would otherwise be stored cut short.
    if (lines.size() != SETCONFUSER_LINES) {
        badField = "line count";
        return std::nullopt;
    }
    return values;
}

std::optional<SetConfConnValues> ParseSetConfConn(const std::vector<std::string>& lines,
                                                  std::string& badField) {
    LineReader reader(lines, badField);
    SetConfConnValues values;
    values.name = reader.TakeText("name");
    values.user = reader.TakeText("user");
    values.password = reader.TakeText("password");
    values.keepConnect = reader.Take<bool>("keepconnect", ParseFlag);
    values.v6Conn = reader.Take<bool>("v6conn", ParseFlag);
    values.serverCertCheck = reader.Take<bool>("servercertcheck", ParseFlag);
    // The limit is inclusive, hence the count minus one.
    values.brokerNumber = reader.TakeUnsigned("brokernumber", CONN_BROKER_COUNT - 1);
    if (reader.Failed()) return std::nullopt;
    // TakeText accepts an empty line, so user and password may be empty, but the name is checked
    // separately.
    if (values.name.empty()) {
        badField = "name";
        return std::nullopt;
    }
    return values;
}
