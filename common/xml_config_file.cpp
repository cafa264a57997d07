/*
 * Loads and saves a configuration file as an XML tree, converting between the ANSI code page on
 * disk and UTF-8 in memory. Load reads the file, builds the tree under root_ and lets SetParam
 * take the values; Save runs the other way, from GetParam through serializing to WriteFile. Text
 * that is not valid XML is replaced by a fresh tree after the file is moved aside. Two flags carry
 * over from loading to saving: keptUnreadable_ and keptNewer_ make Save refuse, so a file that
 * could not be understood is not overwritten.
 */
#include "common/xml_config_file.h"

#include <cstring>
#include <new>
#include <optional>
#include <unordered_map>

#include "common/common_log_ids.h"
#include "common/config_file_version.h"
#include "common/log_output.h"
#include "platform/base/text.h"

using qv::platform::xml::Document;

namespace {

// Whether the ANSI code page holds a character; each character is asked once per save.
class AnsiCharFilter {
public:
    // ASCII skips the lookup. For other characters the conversion of a one-character string calls
    // the lambda if the code page has no equivalent, and the answer is cached.
    bool operator()(char32_t cp) {
        if (cp < 0x80) return true;
        auto it = known_.find(cp);
        if (it != known_.end()) return it->second;
        bool lost = false;
        std::string one;
        qv::platform::AppendUtf8(one, cp);
        qv::platform::Utf8ToAnsi(one, [&lost](char32_t) {
            lost = true;
            return std::string();
        });
        known_.emplace(cp, !lost);
        return !lost;
    }

private:
    std::unordered_map<char32_t, bool> known_;
};

}  // namespace

CXMLConfigFile::CXMLConfigFile() = default;
CXMLConfigFile::~CXMLConfigFile() = default;

bool CXMLConfigFile::CreateXMLDocument(std::string_view text) {
    bool parsed = false;
    return MakeDocument(text, parsed);
}

// Builds root_ from the text, or from a new document with just the root tag when the text is empty
// or invalid. A true result therefore does not mean the text was used; parsed tells that. On
// failure root_ keeps its earlier value.
bool CXMLConfigFile::MakeDocument(std::string_view text, bool& parsed) {
    parsed = false;
    auto unavailable = [this](HRESULT code) {
        SetErrorCode(code);
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF,
                     "LIB_CONF:{CXMLConfigFile::CreateXMLDocument} [E%08x]CreateInstance error", code);
        return false;
    };
    std::optional<Document> doc;
    if (!text.empty()) {
        // Only kInvalidData falls through to a fresh document. Running out of memory or another
        // failure proves nothing about the text, so it ends here and Load does not move the file
        // aside.
        auto loaded = Document::Parse(text, "UTF-8");
        if (loaded) {
            doc.emplace(std::move(loaded).value());
            parsed = true;
        } else if (loaded.error().win32 == qv::platform::win32::kNotEnoughMemory) {
            return unavailable(E_OUTOFMEMORY);
        } else if (loaded.error().win32 != qv::platform::win32::kInvalidData) {
            return unavailable(E_FAIL);
        }
    }
    if (!doc) {
        std::string rootName = GetRootTagName();
        if (rootName.empty()) {
            SetErrorCode(E_FAIL);
            DebugLogWarn(g_pConfLog, LOG_CAT_CONF,
                         "LIB_CONF:{CXMLConfigFile::CreateXMLDocument} GetRootTagName error");
            return false;
        }
        auto made = Document::Create(rootName);
        if (!made) {
            SetErrorCode(made.error().win32 == qv::platform::win32::kNotEnoughMemory ? E_OUTOFMEMORY
                                                                                     : E_FAIL);
            DebugLogWarn(g_pConfLog, LOG_CAT_CONF,
                         "LIB_CONF:{CXMLConfigFile::CreateXMLDocument} createElement error");
            return false;
        }
        doc.emplace(std::move(made).value());
    }
    try {
        root_ = std::make_unique<CXMLElement>(doc->Root());
    } catch (const std::bad_alloc&) {
        SetErrorCode(E_OUTOFMEMORY);
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF,
                     "LIB_CONF:{CXMLConfigFile::CreateXMLDocument} [E%08x]new CXMLElement error",
                     E_OUTOFMEMORY);
        return false;
    }
    SetErrorCode(S_OK);
    return true;
}

// Must run while Load still has the file open. If the move fails, its error code stays in
// keptUnreadable_ and blocks Save; success resets the field to S_OK, since the original is then
// kept under another name.
bool CXMLConfigFile::MoveUnreadableAside() {
    auto moved = MoveOpenFileAside();
    if (!moved) {
        keptUnreadable_ = GetErrorCode();
        LogWarn(g_pConfLog, LOG_CAT_CONF,
                "LIB_CONF:{CXMLConfigFile::Load} [E%08x]unreadable file %s could not be moved aside; it is "
                "not saved over",
                keptUnreadable_, GetFilePath());
        return false;
    }
    keptUnreadable_ = S_OK;
    LogWarn(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLConfigFile::Load} unreadable file moved aside to %s",
            *moved);
    return true;
}

bool CXMLConfigFile::Load() {
    // The version is judged afresh by each load, through CheckFileVersion.
    keptNewer_ = false;
    if (!CreateFileW(CONF_OPEN_READ)) {
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLConfigFile::Load} CreateFile error");
        return false;
    }
    // The code arrives by value, read before Close runs, and is set again afterwards so that
    // closing cannot hide the real cause.
    auto fail = [this](HRESULT code, const char* text) {
        Close();
        SetErrorCode(code);
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, text);
        return false;
    };
    if (!ReadFile()) return fail(GetErrorCode(), "LIB_CONF:{CXMLConfigFile::Load} ReadFile error");

    int32_t size = 0;
    const char* data = GetBuffer(size);
    std::string text;
    try {
        // Stops at the first zero byte, such as the terminator Save appends, and never looks past
        // size when there is none.
        text = qv::platform::AnsiToUtf8(std::string_view(data, ::strnlen(data, static_cast<size_t>(size))));
    } catch (const std::bad_alloc&) {
        return fail(E_OUTOFMEMORY, "LIB_CONF:{CXMLConfigFile::Load} CreateXMLDocument error");
    }
    // A code page that cannot convert at all says nothing about the file.
    if (text.empty() && size > 0 && data[0] != '\0')
        return fail(CONF_E_DATA_NOTHING, "LIB_CONF:{CXMLConfigFile::Load} CreateXMLDocument error");

    bool parsed = false;
    if (!MakeDocument(text, parsed))
        return fail(GetErrorCode(), "LIB_CONF:{CXMLConfigFile::Load} CreateXMLDocument error");
    // The file is still held, so nothing can replace it before it is moved aside.
    if (!parsed)
        MoveUnreadableAside();
    else
        keptUnreadable_ = S_OK;
    Close();

    // Also runs on the fresh document that stands in for unreadable text, so such a load can still
    // succeed.
    if (!SetParam()) {
        SetErrorCode(CONF_E_DATA_NOTHING);
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLConfigFile::Load} [E%08x] SetParam error",
                     CONF_E_DATA_NOTHING);
        return false;
    }
    // Clears codes left by earlier steps, for instance a failed move aside, which blocks saving
    // but not loading.
    SetErrorCode(S_OK);
    return true;
}

bool CXMLConfigFile::Save() {
    // Lasts until a later load parses the file or manages to move it aside.
    if (keptUnreadable_ != S_OK) {
        SetErrorCode(keptUnreadable_);
        LogWarn(g_pConfLog, LOG_CAT_CONF,
                "LIB_CONF:{CXMLConfigFile::Save} [E%08x]unreadable file kept in place, not saved",
                keptUnreadable_);
        return false;
    }
    if (keptNewer_) {
        SetErrorCode(CONF_E_DATA_NOTHING);
        LogWarn(g_pConfLog, LOG_CAT_CONF,
                "LIB_CONF:{CXMLConfigFile::Save} [E%08x]%s is of a newer version, kept and not saved",
                CONF_E_DATA_NOTHING, GetFileName());
        return false;
    }
    // Saving without an earlier load starts from a document that has only its root tag.
    if (!root_) {
        bool parsed = false;
        if (!MakeDocument({}, parsed)) {
            DebugLogWarn(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLConfigFile::Save} CreateXMLDocument error");
            return false;
        }
    }
    // Values are gathered and converted before the file is opened for writing, so a failure up to
    // that point leaves the old file untouched.
    if (!GetParam()) {
        SetErrorCode(CONF_E_DATA_NOTHING);
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLConfigFile::Save} [E%08x]GetParam error",
                     CONF_E_DATA_NOTHING);
        return false;
    }

    std::string bytes;
    try {
        AnsiCharFilter canHold;
        // The filter tells Serialize which characters the code page can hold, before the
        // conversion below could lose the others. std::ref passes this one object, so its cache is
        // not copied along with it.
        std::string xml = root_->GetElement().Serialize(std::ref(canHold));
        bytes = qv::platform::Utf8ToAnsi(xml);
        // An empty result from text that is not empty means the conversion itself failed; going on
        // would write a file with nothing but the terminator.
        if (bytes.empty() && !xml.empty()) {
            SetErrorCode(CONF_E_DATA_NOTHING);
            DebugLogWarn(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLConfigFile::Save} [E%08x]new char error",
                         CONF_E_DATA_NOTHING);
            return false;
        }
        // The terminator counts towards the size checked and written below.
        bytes.push_back('\0');
    } catch (const std::bad_alloc&) {
        SetErrorCode(E_OUTOFMEMORY);
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLConfigFile::Save} [E%08x]new char error",
                     E_OUTOFMEMORY);
        return false;
    }
    // An oversized text is passed as the limit plus one: the size fits int32_t without wrapping
    // and still shows SetBuffer that the limit is exceeded.
    int32_t size = bytes.size() > static_cast<size_t>(CONF_MAX_DATA_BYTES)
                       ? CONF_MAX_DATA_BYTES + 1
                       : static_cast<int32_t>(bytes.size());
    if (!SetBuffer(bytes.data(), size)) {
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLConfigFile::Save} SetBuffer error");
        return false;
    }
    if (!CreateFileW(CONF_OPEN_WRITE)) {
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLConfigFile::Save} CreateFile error");
        return false;
    }
    bool written = WriteFile();
    // Saved before Close and put back after it, so the caller sees the result of the write, not of
    // the closing.
    HRESULT code = GetErrorCode();
    Close();
    SetErrorCode(code);
    if (!written) {
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLConfigFile::Save} WriteFile error");
        return false;
    }
    SetErrorCode(S_OK);
    return true;
}

// Accepts versions up to and including highest: with highest 3, a file of version 3 passes and one
// of version 4 does not. A refusal also sets keptNewer_, even though the method is const, and Save
// then leaves the newer file alone.
bool CXMLConfigFile::CheckFileVersion(const CConfigFileVersion& version, uint32_t highest,
                                      std::string_view setParamName) const {
    if (version.GetFileVersion() <= highest) return true;
    keptNewer_ = true;
    LogWarnId(g_pConfLog, LOG_CAT_CONF, CONF_MSG_VERSION_ERROR, setParamName, GetFileName(),
              version.GetFileVersion());
    return false;
}
