/*
 * Converts the logging settings between their XML keywords and the numbers the members hold, and
 * applies them to a log writer. The parse and format functions work in pairs, and FromXML and
 * ToXML run them for a normal and a debug channel that have the same three settings.
 * ApplyUserLogInfo then turns the stored values into calls on the writer.
 */
#include "common/config_user_log_info.h"

#include <array>
#include <optional>

#include "common/log_output.h"
#include "common/xml_element.h"

namespace {

// Indexed by level, so the order must match the USER_LOG_LEVEL constants; the empty entry is the
// text for "none".
constexpr std::array<std::string_view, 4> kLevelNames = {"", "INFO", "WARN", "FATAL"};
constexpr int32_t kCategoryCount = 32;

}  // namespace

uint32_t ParseLogLevel(std::string_view keyword) {
    keyword = TrimWhiteSpace(keyword);
    // Starts at INFO; an empty or unknown keyword matches nothing and falls through to "none".
    for (uint32_t level = USER_LOG_LEVEL_INFO; level <= USER_LOG_LEVEL_FATAL; ++level)
        if (keyword == kLevelNames[level]) return level;
    return USER_LOG_LEVEL_NONE;
}

std::string_view FormatLogLevel(uint32_t level) {
    return level <= USER_LOG_LEVEL_FATAL ? kLevelNames[level] : std::string_view();
}

std::string FormatCategoryList(uint32_t mask) {
    // Without this case a full mask would be written as all 32 numbers.
    if (mask == USER_LOG_CATEGORY_ALL) return "0";
    std::string text;
    for (int32_t n = 1; n <= kCategoryCount; ++n) {
        // Bit n-1 stands for number n, so 0x80000001 becomes "1;32".
        if ((mask & (uint32_t{1} << (n - 1))) == 0) continue;
        if (!text.empty()) text += ';';
        text += std::to_string(n);
    }
    return text;
}

uint32_t ParseCategoryList(std::string_view text) {
    auto bit = [](std::string_view piece) -> uint32_t {
        int32_t n = ParseInt32(piece);
        // The range is tested before the shift, because 0 or 33 would shift a 32-bit value by -1
        // or 32, which is undefined.
        return n >= 1 && n <= kCategoryCount ? uint32_t{1} << (n - 1) : 0;
    };
    if (text.empty()) return USER_LOG_CATEGORY_ALL;
    if (text.find(';') == std::string_view::npos) {
        uint32_t single = bit(text);
        // "0" ends up here: it yields no bit and so selects every category.
        return single ? single : USER_LOG_CATEGORY_ALL;
    }
    // In a list, a number out of range just adds nothing: "0;3" gives 0x4, and "40;50" gives 0,
    // not every category.
    uint32_t mask = 0;
    while (!text.empty()) {
        size_t end = text.find(';');
        mask |= bit(text.substr(0, end));
        // After the last piece there is no separator left, and the emptied text ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return mask;
}

bool CConfigUserLogInfo::FromXML(CXMLElement& parent) {
    auto readLevel = [&parent](std::string_view tag, uint32_t& level) {
        std::optional<std::string> keyword;
        // A keyword that is present but unknown sets the level to "none"; without a keyword the
        // old level stays.
        if (ReadKeyword(parent, tag, keyword) && keyword) level = ParseLogLevel(*keyword);
    };
    auto readFlag = [&parent](std::string_view tag, uint32_t& flag) {
        std::optional<std::string> keyword;
        // Only the exact text "ON" switches the flag on; any other keyword switches it off.
        if (ReadKeyword(parent, tag, keyword) && keyword) flag = *keyword == "ON" ? 1 : 0;
    };
    // Unlike the other values, a category that is missing or empty means every category.
    auto readCategory = [&parent](std::string_view tag, uint32_t& mask) {
        std::string text;
        if (ReadString(parent, tag, text)) mask = ParseCategoryList(text);
    };
    ReadString(parent, "pathname", pathname_);
    readLevel("level", level_);
    readFlag("logout", logout_);
    readCategory("category", category_);
    readLevel("debug_level", debugLevel_);
    readFlag("debug_logout", debugLogout_);
    readCategory("debug_category", debugCategory_);
    return true;
}

bool CConfigUserLogInfo::ToXML(CXMLElement& parent) {
    auto flag = [](uint32_t on) { return on ? "ON" : "OFF"; };
    // The chain stops at the first write that fails, so the elements after it are not updated.
    return WriteString(parent, "pathname", pathname_) &&
           WriteString(parent, "level", FormatLogLevel(level_)) &&
           WriteString(parent, "logout", flag(logout_)) &&
           WriteString(parent, "category", FormatCategoryList(category_)) &&
           WriteString(parent, "debug_level", FormatLogLevel(debugLevel_)) &&
           WriteString(parent, "debug_logout", flag(debugLogout_)) &&
           WriteString(parent, "debug_category", FormatCategoryList(debugCategory_));
}

void CConfigUserLogInfo::SetPathname(std::string_view pathname) {
    pathname_ = pathname;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigUserLogInfo::SetPathname} pathname=%s",
                 pathname_);
}

void CConfigUserLogInfo::SetLevel(uint32_t level) {
    level_ = level;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigUserLogInfo::SetLevel} level=%d", level);
}

void CConfigUserLogInfo::SetLog(uint32_t logout) {
    logout_ = logout ? 1 : 0;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigUserLogInfo::SetLog} logout=%s",
                 logout_ ? "ON" : "OFF");
}

bool ApplyUserLogInfo(const CConfigUserLogInfo& info, CLogOutput& log) {
    // Both outputs go off first, so each early return below leaves them off.
    log.SetLogOut(LOG_OUT_NONE);
    log.SetDebugLogOut(LOG_OUT_NONE);
    if (info.GetPathname().empty()) return true;
    // Lines must not go on into a file that the user file no longer names.
    if (!log.SetLogFile(info.GetPathname().c_str())) return false;
    bool taken = true;
    if (info.GetLog()) {
        log.SetLogOut(LOG_OUT_FILE);
        // INFO (1) becomes threshold 0 and FATAL (3) becomes 2, while "none" (0) wraps to
        // 0xFFFFFFFF. The call stands before "&& taken" so that it is made whatever the earlier
        // result was; the debug level below depends on this.
        taken = log.SetLevel(info.GetLevel() - 1) && taken;
        log.SetCategory(info.GetCategory());
    }
    if (info.GetDebugLog()) {
        log.SetDebugLogOut(LOG_OUT_FILE);
        taken = log.SetDebugLevel(info.GetDebugLevel() - 1) && taken;
        log.SetDebugCategory(info.GetDebugCategory());
    }
    return taken;
}
