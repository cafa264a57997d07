/*
 * Searches numbered language folders for a string table and returns the first one that loads.
 * LoadResourceDll sets the order, and each step goes through LoadTable, which reads, parses and
 * wraps one file. A null result only means "try the next candidate", so a missing or refused table
 * never stops the search. Tables that exist but cannot be used are named in the debug output when
 * they are too large or fail to parse.
 */
#include "common/resource_dll.h"

#include <charconv>
#include <filesystem>

#include "common/string_table.h"
#include "platform/base/debug_output.h"
#include "platform/base/file.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/locale/ui_language.h"

namespace {

// Language numbers are 16 bits wide; a larger folder number is not a language.
constexpr uint32_t kMaxLanguageId = 0xFFFF;
// The low ten bits hold the primary language: 1041 is 0x411, and 0x411 & 0x3FF gives 0x11, which
// is 17.
constexpr uint32_t kPrimaryLanguageMask = 0x3FF;

ResourceDll LoadTable(const std::string& path) {
    auto bytes = qv::platform::ReadWholeFile(path, STRING_TABLE_MAX_BYTES);
    if (!bytes) {
        // Other read failures stay silent, because a folder without the file is an ordinary
        // outcome of the search.
        if (bytes.error().win32 == qv::platform::win32::kInsufficientBuffer) {
            qv::platform::WriteDebugOutput("qvres: " + path +
                                           ": larger than a string table may be; skipped\n");
        }
        return nullptr;
    }
    auto table = std::make_shared<CResourceModule>();
    StringTableError error;
    if (!ParseStringTable(*bytes, *table, error)) {
        std::string where = error.line ? *qv::platform::Format(" line %zu", error.line) : std::string();
        qv::platform::WriteDebugOutput("qvres: " + path + where + ": " + error.reason + "; skipped\n");
        return nullptr;
    }
    // Cut at the last slash, the path names the language folder, where the library's other
    // resources are found.
    table->SetFolder(path.substr(0, path.find_last_of('/')));
    return table;
}

ResourceDll LoadFromLanguageFolder(const std::string& folder, uint32_t id, const char* fileName) {
    std::string sub = qv::platform::JoinPath(folder, std::to_string(id));
    return LoadTable(qv::platform::JoinPath(sub, fileName));
}

bool IsFolder(const std::string& folder, const char* name) {
    return qv::platform::IsDirectory(qv::platform::JoinPath(folder, name));
}

}  // namespace

bool IsNumberString(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

ResourceDll LoadResourceDllForLanguage(const std::string& folder, uint32_t languageId, const char* fileName) {
    uint32_t id = languageId & kMaxLanguageId;
    if (auto dll = LoadFromLanguageFolder(folder, id, fileName)) return dll;
    return LoadFromLanguageFolder(folder, id & kPrimaryLanguageMask, fileName);
}

ResourceDll LoadResourceDllFromSubfolders(const std::string& folder, const char* fileName) {
    // The error_code overloads keep a missing or unreadable folder from throwing; the loop just
    // ends and the result is null.
    std::error_code ec;
    // The file system's own order, as the folder listing gives it.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || !IsNumberString(name) || !IsFolder(folder, name.c_str())) continue;
        uint32_t id = 0;
        auto [last, error] = std::from_chars(name.data(), name.data() + name.size(), id);
        // Without the range check, 70000 would be masked to 4464 in LoadResourceDllForLanguage and
        // load another language's folder.
        if (error != std::errc() || last != name.data() + name.size() || id > kMaxLanguageId) continue;
        if (auto dll = LoadResourceDllForLanguage(folder, id, fileName)) return dll;
    }
    return nullptr;
}

ResourceDll LoadResourceDll(const std::string& folder, const char* fileName) {
    // Language 0 goes straight to the fallback.
    if (uint32_t language = qv::platform::UserInterfaceLanguage(); language != 0) {
        if (auto dll = LoadResourceDllForLanguage(folder, language, fileName)) return dll;
    }
    if (auto dll = LoadResourceDllForLanguage(folder, RESOURCE_FALLBACK_LANGUAGE, fileName)) return dll;
    return LoadResourceDllFromSubfolders(folder, fileName);
}
