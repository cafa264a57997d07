/*
 * Holds what the library's classes share: the module count, the path of the library's own file,
 * its texts and its logger. The path leads to the texts: its folder is where the language library
 * is loaded from, ScString looks there before the built-in table, and ScError puts the text found
 * into the error information. The logger is an atomic pointer to the caller's object, with an own
 * logger behind it while none is set.
 */
#include "sclib/zr32sc_module.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string_view>

#include "common/resource_dll.h"
#include "platform/base/paths.h"
#include "platform/com/error_info.h"

namespace {

// The texts the library carries itself, for a language library that lacks them.
struct BuiltInText {
    uint32_t id;
    const char* text;
};
constexpr BuiltInText kBuiltInTexts[] = {
    {IDS_ZR32SC_NAME, "zr32sc"},
    {200, "ZRClientSC fatal error"},
    {201, "Illegal message format"},
    {202, "Failed to send message"},
    {203, "Failed to receive message"},
    {IDS_DUPLICATE_NAME, "Duplicate connection name"},
    {IDS_NO_SUCH_NAME, "No such connection name"},
    {IDS_SERVICE_STOPPED, "ZR service is stopped"},
    {IDS_DEVICE_DISABLED, "Virtual device is disable"},
    {IDS_AUTHENTICATION, "Authentication error"},
    {IDS_CONNECTION, "Connection error"},
    {210, "Cannot start updater"},
};

// Not owned; null means that ScLog falls back to OwnLog.
std::atomic<CLogOutput*> g_callerLog{nullptr};

CLogOutput& OwnLog() {
    static CLogOutput log;
    return log;
}

// Loaded once, from the folder of the library's own file.
const CResourceModule* LanguageTexts() {
    static std::once_flag once;
    static ResourceDll texts;
    // Runs once for the process: if the path has no slash, nothing is loaded and no later call
    // tries again. A path of /a/b/qvsc.so gives the folder /a/b.
    std::call_once(once, [] {
        std::string path = ScModulePath();
        auto slash = path.rfind('/');
        if (slash != std::string::npos) texts = LoadResourceDll(path.substr(0, slash));
    });
    return texts.get();
}

}  // namespace

qv::platform::com::ModuleCount& ScModule() {
    static qv::platform::com::ModuleCount module;
    return module;
}

std::string ScModulePath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ScModulePath), &info) == 0 || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    // The main program reports the name it was started by; its real path is known.
    if (path.empty() || path.front() != '/') return qv::platform::ProgramPath();
    return path;
}

std::string ScString(uint32_t id) {
    if (const CResourceModule* texts = LanguageTexts()) {
        if (auto text = texts->LoadString(id)) return *text;
    }
    for (const BuiltInText& entry : kBuiltInTexts) {
        if (entry.id == id) return entry.text;
    }
    return {};
}

HRESULT ScError(const IID& iid, const char* source, uint32_t stringId, HRESULT code) {
    qv::platform::com::SetErrorInfo({iid, source, ScString(stringId)});
    return code;
}

CLogOutput* ScLog() {
    // Pairs with the release store in SetScLog, so a thread that sees the pointer also sees the
    // logger as it was set up before.
    CLogOutput* log = g_callerLog.load(std::memory_order_acquire);
    return log ? log : &OwnLog();
}

void SetScLog(CLogOutput* log) {
    g_callerLog.store(log, std::memory_order_release);
    // Passes ScLog() and not log: after a null, the other modules get the library's own logger
    // instead of a null pointer.
    SetModuleLoggers(ScLog());
}
