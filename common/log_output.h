#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "common/hresult.h"
#include "platform/base/format.h"
#include "platform/base/named_mutex.h"

// Levels: a call passes a channel whose threshold is at or below the call's level.
inline constexpr uint32_t LOG_LEVEL_INFO = 0;
inline constexpr uint32_t LOG_LEVEL_WARN = 1;
inline constexpr uint32_t LOG_LEVEL_FATAL = 2;

// Output targets of a channel.
inline constexpr uint32_t LOG_OUT_NONE = 0;
inline constexpr uint32_t LOG_OUT_FILE = 1;
inline constexpr uint32_t LOG_OUT_DEBUGGER = 2;

// Category bits passed with every line; a channel's mask chooses among them.
inline constexpr uint32_t LOG_CAT_SERVER = 1;     // sessions and the server link
inline constexpr uint32_t LOG_CAT_PACKET = 2;     // packets and the adapter frame path
inline constexpr uint32_t LOG_CAT_CONF = 4;       // configuration files (LIB_CONF)
inline constexpr uint32_t LOG_CAT_CLIENT = 8;     // the client side (LIB_SC, SCAPP)
inline constexpr uint32_t LOG_CAT_DRV = 32;       // adapter control and adapter I/O (LIB_DRV)
inline constexpr uint32_t LOG_CAT_PIPE = 64;      // named pipes and the pipe channel (LIB_PIPE)
inline constexpr uint32_t LOG_CAT_BFB = 128;      // encryption (LIB_BFB)
inline constexpr uint32_t LOG_CAT_SERVICE = 256;  // the service and its thread framework

// Error codes kept by the log writer.
inline constexpr HRESULT LOG_E_TARGET = 0x87060001;  // target value above 2
inline constexpr HRESULT LOG_E_LEVEL = 0x87060002;   // level value above 2
inline constexpr HRESULT LOG_E_NOFILE = 0x87060003;  // no log file has been set

inline constexpr const char* LOG_MUTEX_NAME = "Zr32LogOutputMutex";
inline constexpr int32_t LOG_DEFAULT_NUMBER = 1000;
inline constexpr size_t LOG_PATH_MAX_UNITS = 259;

// The one log writer of the system: two channels (normal and debug), each with its
// threshold, target and category mask, writing UTF-16LE lines to a file in the Quvo
// folder of the common Documents, appended under a mutex shared by every process.
class CLogOutput {
public:
    enum class Channel { kNormal, kDebug };

    CLogOutput();
    CLogOutput(const CLogOutput&) = delete;
    CLogOutput& operator=(const CLogOutput&) = delete;

    bool SetLevel(uint32_t level);
    bool SetDebugLevel(uint32_t level);
    bool SetLogOut(uint32_t target);
    bool SetDebugLogOut(uint32_t target);
    bool SetCategory(uint32_t mask);
    bool SetDebugCategory(uint32_t mask);
    bool SetLogFile(const char* name);
    bool TrimLogFile(uint64_t limit);

    HRESULT GetErrorCode() const { return errorCode_.load(); }
    std::string GetLogPath() const;
    uint32_t GetLevel() const { return level_.load(); }
    uint32_t GetDebugLevel() const { return debugLevel_.load(); }
    uint32_t GetLogOut() const { return target_.load(); }
    uint32_t GetDebugLogOut() const { return debugTarget_.load(); }
    uint32_t GetCategory() const { return category_.load(); }
    uint32_t GetDebugCategory() const { return debugCategory_.load(); }

    // How long a line waits for another process's hold on the shared mutex.
    void SetMutexWait(std::chrono::milliseconds wait) { mutexWait_ = wait; }

    // Whether a line of this level and category would be written on the channel; lets
    // callers on hot paths skip looking up and filling texts nobody reads.
    bool WouldWrite(Channel channel, uint32_t level, uint32_t category) const;

    // One log entry: the filter steps and Output. A null format is E_POINTER.
    bool Entry(Channel channel, uint32_t level, uint32_t category, int32_t number, const char* format,
               std::span<const qv::platform::FormatArg> args);

private:
    bool Output(Channel channel, std::string_view format, std::span<const qv::platform::FormatArg> args,
                uint32_t level, int32_t number);
    bool WriteLine(std::string_view utf16le);

    qv::platform::NamedMutex mutex_;
    mutable std::mutex pathMutex_;
    std::string logPath_;
    std::atomic<uint32_t> level_{LOG_LEVEL_FATAL};
    std::atomic<uint32_t> debugLevel_{LOG_LEVEL_FATAL};
    std::atomic<uint32_t> target_{LOG_OUT_NONE};
    std::atomic<uint32_t> debugTarget_{LOG_OUT_DEBUGGER};
    std::atomic<HRESULT> errorCode_{S_OK};
    std::atomic<uint32_t> category_{0};
    std::atomic<uint32_t> debugCategory_{0};
    std::atomic<std::chrono::milliseconds> mutexWait_{std::chrono::milliseconds(10000)};
};

namespace log_detail {

bool IdEntry(CLogOutput* log, CLogOutput::Channel channel, uint32_t level, uint32_t category, uint32_t id,
             std::span<const qv::platform::FormatArg> args);

inline bool FormatEntry(CLogOutput* log, CLogOutput::Channel channel, uint32_t level, uint32_t category,
                        const char* format, std::span<const qv::platform::FormatArg> args) {
    return log ? log->Entry(channel, level, category, 0, format, args) : true;
}

template <class... Args>
std::array<qv::platform::FormatArg, sizeof...(Args)> Pack(const Args&... args) {
    return {qv::platform::FormatArg(args)...};
}

}  // namespace log_detail

// The twelve log entries. The ...Id entries take the text of a string resource as
// their format; the others a format of their own. A null logger writes nothing.
template <class... Args>
bool LogInfoId(CLogOutput* log, uint32_t category, uint32_t id, const Args&... args) {
    auto a = log_detail::Pack(args...);
    return log_detail::IdEntry(log, CLogOutput::Channel::kNormal, LOG_LEVEL_INFO, category, id, a);
}
template <class... Args>
bool LogWarnId(CLogOutput* log, uint32_t category, uint32_t id, const Args&... args) {
    auto a = log_detail::Pack(args...);
    return log_detail::IdEntry(log, CLogOutput::Channel::kNormal, LOG_LEVEL_WARN, category, id, a);
}
template <class... Args>
bool LogFatalId(CLogOutput* log, uint32_t category, uint32_t id, const Args&... args) {
    auto a = log_detail::Pack(args...);
    return log_detail::IdEntry(log, CLogOutput::Channel::kNormal, LOG_LEVEL_FATAL, category, id, a);
}
template <class... Args>
bool LogInfo(CLogOutput* log, uint32_t category, const char* format, const Args&... args) {
    auto a = log_detail::Pack(args...);
    return log_detail::FormatEntry(log, CLogOutput::Channel::kNormal, LOG_LEVEL_INFO, category, format, a);
}
template <class... Args>
bool LogWarn(CLogOutput* log, uint32_t category, const char* format, const Args&... args) {
    auto a = log_detail::Pack(args...);
    return log_detail::FormatEntry(log, CLogOutput::Channel::kNormal, LOG_LEVEL_WARN, category, format, a);
}
template <class... Args>
bool LogFatal(CLogOutput* log, uint32_t category, const char* format, const Args&... args) {
    auto a = log_detail::Pack(args...);
    return log_detail::FormatEntry(log, CLogOutput::Channel::kNormal, LOG_LEVEL_FATAL, category, format, a);
}
template <class... Args>
bool DebugLogInfoId(CLogOutput* log, uint32_t category, uint32_t id, const Args&... args) {
    auto a = log_detail::Pack(args...);
    return log_detail::IdEntry(log, CLogOutput::Channel::kDebug, LOG_LEVEL_INFO, category, id, a);
}
template <class... Args>
bool DebugLogWarnId(CLogOutput* log, uint32_t category, uint32_t id, const Args&... args) {
    auto a = log_detail::Pack(args...);
    return log_detail::IdEntry(log, CLogOutput::Channel::kDebug, LOG_LEVEL_WARN, category, id, a);
}
template <class... Args>
bool DebugLogFatalId(CLogOutput* log, uint32_t category, uint32_t id, const Args&... args) {
    auto a = log_detail::Pack(args...);
    return log_detail::IdEntry(log, CLogOutput::Channel::kDebug, LOG_LEVEL_FATAL, category, id, a);
}
template <class... Args>
bool DebugLogInfo(CLogOutput* log, uint32_t category, const char* format, const Args&... args) {
    auto a = log_detail::Pack(args...);
    return log_detail::FormatEntry(log, CLogOutput::Channel::kDebug, LOG_LEVEL_INFO, category, format, a);
}
template <class... Args>
bool DebugLogWarn(CLogOutput* log, uint32_t category, const char* format, const Args&... args) {
    auto a = log_detail::Pack(args...);
    return log_detail::FormatEntry(log, CLogOutput::Channel::kDebug, LOG_LEVEL_WARN, category, format, a);
}
template <class... Args>
bool DebugLogFatal(CLogOutput* log, uint32_t category, const char* format, const Args&... args) {
    auto a = log_detail::Pack(args...);
    return log_detail::FormatEntry(log, CLogOutput::Channel::kDebug, LOG_LEVEL_FATAL, category, format, a);
}

// The module-level loggers: each module writes through its own pointer, which its
// program sets at start; a module whose pointer is null writes nothing.
inline CLogOutput* g_pConfLog = nullptr;     // configuration files and the XML layer
inline CLogOutput* g_pPipeLog = nullptr;     // named pipes
inline CLogOutput* g_pEncryptLog = nullptr;  // encryption
inline CLogOutput* g_pDriverLog = nullptr;   // adapter control
inline CLogOutput* g_pServiceLog = nullptr;  // the service

// Gives one logger to every module of the program.
void SetModuleLoggers(CLogOutput* log);
