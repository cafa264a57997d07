#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The update list on the update server: 8-bit text of key=value lines, of which the
// checker reads "LatestVer" (the newest version number) and "Message". It is fetched
// over https only, with the user agent "PlovaxClient".
inline constexpr const char* UPDATE_LIST_NAME = "VersionInfo_rk9";
inline constexpr const char* UPDATE_LIST_USER_AGENT = "PlovaxClient";
inline constexpr const char* UPDATE_LIST_KEY_LATEST = "LatestVer";
inline constexpr const char* UPDATE_LIST_KEY_MESSAGE = "Message";
// What Download gives besides an HTTP status: the list could not be read whole, or
// the URL is not one to fetch it from (or the request failed).
inline constexpr int UPDATE_LIST_FILE_ERROR = 1001;
inline constexpr int UPDATE_LIST_REQUEST_ERROR = 1003;
// No update list is anywhere near this long; a longer reply is refused.
inline constexpr size_t UPDATE_LIST_MAX_BYTES = 1 << 20;

// The update list's URL: the name appended to the base as it stands.
std::string UpdateListUrl(const std::string& base);

// The body of an update list as lines: split at "\n" (a "\r" before it stays part of
// the line), empty lines dropped, each converted from the ANSI code page.
std::vector<std::string> SplitUpdateList(std::string_view body);

// Asks the update server whether a version newer than the installed one is offered.
class SimpleVersionChecker {
public:
    virtual ~SimpleVersionChecker() = default;

    // True, with the newest number, when the list came with status 200 and offers a
    // version above the installed one (both compared as unsigned 32-bit numbers). A
    // negative "LatestVer" is never offered: the updater takes only digits.
    bool IsUpdateAvailable(const std::string& listUrl, int32_t installed, int32_t& newest);

    // Fetches the list: the HTTP status (200 for success) with the lines, else
    // UPDATE_LIST_REQUEST_ERROR or UPDATE_LIST_FILE_ERROR. Why it failed is kept.
    int Download(const std::string& url, std::vector<std::string>& lines);

    // Reads the keys from the lines: each is key "=" value, split at the first "=" (a
    // line without one has an empty key); a later line replaces an earlier one of the
    // same key. Without "LatestVer" the newest number is 0.
    void Parse(const std::vector<std::string>& lines);

    int32_t GetLatestVersion() const { return latestVersion_; }
    const std::string& GetMessage() const { return message_; }
    // The last Download's result, and why it failed (empty after success).
    int GetLastResult() const { return lastResult_; }
    const std::string& GetLastError() const { return lastError_; }

private:
    int Fetch(const std::string& url, std::vector<std::string>& lines);

    int32_t latestVersion_ = 0;
    std::string message_;
    int lastResult_ = 0;
    std::string lastError_;
};
