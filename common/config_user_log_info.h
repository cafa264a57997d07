#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/xml_exchange_data.h"

class CLogOutput;
class CXMLElement;

// Levels as the user file keeps them: 0 none, then INFO, WARN and FATAL. The log writer's
// threshold is the level minus one, so "none" is a threshold that the writer refuses.
inline constexpr uint32_t USER_LOG_LEVEL_NONE = 0;
inline constexpr uint32_t USER_LOG_LEVEL_INFO = 1;
inline constexpr uint32_t USER_LOG_LEVEL_WARN = 2;
inline constexpr uint32_t USER_LOG_LEVEL_FATAL = 3;

// Every category; written as "0".
inline constexpr uint32_t USER_LOG_CATEGORY_ALL = 0xFFFFFFFF;

// The level keywords: "INFO", "WARN", "FATAL" (exact, after trimming); anything else is
// none, which is written as an empty text.
uint32_t ParseLogLevel(std::string_view keyword);
std::string_view FormatLogLevel(uint32_t level);

// The category list: a mask written as the numbers n (1 to 32) of its set bits n-1,
// joined by ";" ("3;7;9" for 0x144), every bit as "0", no bit as an empty text.
// Reading gives every category for an empty text and for "0"; a single number n gives
// bit n-1; a list with ";" gives the bits of its numbers. Numbers outside 1 to 32 are
// ignored, so a single one of them leaves every category.
std::string FormatCategoryList(uint32_t mask);
uint32_t ParseCategoryList(std::string_view text);

// The "log" element of user.dat: where and how much the programs log.
class CConfigUserLogInfo : public CXMLExchangeData {
public:
    bool ToXML(CXMLElement& parent);
    // Always true: an element that cannot be got keeps its member.
    bool FromXML(CXMLElement& parent);

    const std::string& GetPathname() const { return pathname_; }
    uint32_t GetLevel() const { return level_; }
    uint32_t GetLog() const { return logout_; }
    uint32_t GetCategory() const { return category_; }
    uint32_t GetDebugLevel() const { return debugLevel_; }
    uint32_t GetDebugLog() const { return debugLogout_; }
    uint32_t GetDebugCategory() const { return debugCategory_; }

    void SetPathname(std::string_view pathname);
    void SetLevel(uint32_t level);
    void SetLog(uint32_t logout);
    void SetCategory(uint32_t mask) { category_ = mask; }
    void SetDebugLevel(uint32_t level) { debugLevel_ = level; }
    void SetDebugLog(uint32_t logout) { debugLogout_ = logout ? 1 : 0; }
    void SetDebugCategory(uint32_t mask) { debugCategory_ = mask; }

private:
    std::string pathname_;
    uint32_t level_ = USER_LOG_LEVEL_NONE;
    uint32_t logout_ = 0;
    uint32_t category_ = 0;
    uint32_t debugLevel_ = USER_LOG_LEVEL_NONE;
    uint32_t debugLogout_ = 0;
    uint32_t debugCategory_ = 0;
};

// Applies the "log" element to the service's log writer, at start and at every reload of
// the user file: both outputs off; then, when the element names a file, the file (only
// its last path component, in the Quvo folder of the common Documents) and each channel
// whose logout is on, writing to that file at the element's level minus one with its
// category mask. Without a file name, or when the file cannot be set, both channels stay
// off. True when every setting was taken; false when the file could not be set or the
// writer refused a level (it then keeps the threshold FATAL).
bool ApplyUserLogInfo(const CConfigUserLogInfo& info, CLogOutput& log);
