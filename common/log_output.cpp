/*
 * Turns a log call into a stamped line, sends it to the log file or the debugger, and can cut that
 * file down to its newest lines. A call goes through Entry, which filters by target, level and
 * category, then Output, which builds the text, then WriteLine, which appends it as UTF-16LE.
 * Calls that name a string resource come in through IdEntry, which asks WouldWrite first.
 * WriteLine and TrimLogFile take the same named mutex, so a trim cannot overlap an append. Both
 * need a path from SetLogFile. The two channels share errorCode_, so one call can overwrite what
 * another left there.
 */
#include "common/log_output.h"

#include <ctime>
#include <new>

#include "common/resource_module.h"
#include "platform/base/debug_output.h"
#include "platform/base/file.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

using qv::platform::FormatArg;

namespace {

// TrimLogFile copies the kept tail in pieces of at most 65536 bytes, so its memory use does not
// grow with the limit.
constexpr size_t kTrimBlock = 64 * 1024;

bool Passes(uint32_t callLevel, uint32_t threshold) { return callLevel >= threshold; }

// The result is 22 characters, such as "[2024/01/02 03:04:05],", which fits the buffer of 32.
// localtime_r fills the local tm, so threads logging at the same time do not share one.
std::string TimeField() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    size_t n = std::strftime(buffer, sizeof(buffer), "[%Y/%m/%d %H:%M:%S],", &local);
    return std::string(buffer, n);
}

// The level indexes kLetters and must be 0 to 2. Level 1 gives "<WD>," on the debug channel and
// "<W >," on the normal one, where the space keeps the field width.
std::string TagField(uint32_t level, CLogOutput::Channel channel) {
    static constexpr char kLetters[] = {'I', 'W', 'F'};
    std::string tag = "<";
    tag.push_back(kLetters[level]);
    tag.push_back(channel == CLogOutput::Channel::kDebug ? 'D' : ' ');
    tag += ">,";
    return tag;
}

// Zero and negative numbers become LOG_DEFAULT_NUMBER: 0 gives "<001000>," and 42 gives
// "<000042>,". FormatEntry passes 0, so lines without a resource id carry 1000.
std::string NumberField(int32_t number) {
    return *qv::platform::Format("<%06d>,", number <= 0 ? LOG_DEFAULT_NUMBER : number);
}

// A name becomes one file in the Quvo folder: any folder part is dropped and names
// that would mean a folder are refused.
bool IsUsableLogName(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

CLogOutput::CLogOutput() : mutex_(LOG_MUTEX_NAME) {}

// A value above 2 is not just refused: the threshold moves to LOG_LEVEL_FATAL, the strictest one.
bool CLogOutput::SetLevel(uint32_t level) {
    errorCode_ = S_OK;
    if (level > LOG_LEVEL_FATAL) {
        level_ = LOG_LEVEL_FATAL;
        errorCode_ = LOG_E_LEVEL;
        return false;
    }
    level_ = level;
    return true;
}

bool CLogOutput::SetDebugLevel(uint32_t level) {
    errorCode_ = S_OK;
    if (level > LOG_LEVEL_FATAL) {
        debugLevel_ = LOG_LEVEL_FATAL;
        errorCode_ = LOG_E_LEVEL;
        return false;
    }
    debugLevel_ = level;
    return true;
}

// A refused target switches the normal channel off, whatever it was before.
bool CLogOutput::SetLogOut(uint32_t target) {
    errorCode_ = S_OK;
    if (target > LOG_OUT_DEBUGGER) {
        target_ = LOG_OUT_NONE;
        errorCode_ = LOG_E_TARGET;
        return false;
    }
    target_ = target;
    return true;
}

// Unlike SetLogOut, a refused target falls back to the debugger, which is also the initial value,
// so the debug channel stays on.
bool CLogOutput::SetDebugLogOut(uint32_t target) {
    errorCode_ = S_OK;
    if (target > LOG_OUT_DEBUGGER) {
        debugTarget_ = LOG_OUT_DEBUGGER;
        errorCode_ = LOG_E_TARGET;
        return false;
    }
    debugTarget_ = target;
    return true;
}

// Any mask is accepted. The initial 0 blocks every line of the channel; 68 (4 + 64) admits
// categories 4 and 64.
bool CLogOutput::SetCategory(uint32_t mask) {
    errorCode_ = S_OK;
    category_ = mask;
    return true;
}

bool CLogOutput::SetDebugCategory(uint32_t mask) {
    errorCode_ = S_OK;
    debugCategory_ = mask;
    return true;
}

std::string CLogOutput::GetLogPath() const {
    std::lock_guard lock(pathMutex_);
    return logPath_;
}

// A refused name, a folder that cannot be made or an overlong path leaves the earlier logPath_ in
// force, because it is assigned only after those checks.
bool CLogOutput::SetLogFile(const char* name) {
    errorCode_ = S_OK;
    if (!name) {
        errorCode_ = E_POINTER;
        return false;
    }
    std::string_view file = qv::platform::LastPathComponent(name);
    if (!IsUsableLogName(file)) {
        errorCode_ = E_INVALIDARG;
        return false;
    }
    std::string folder = qv::platform::JoinPath(qv::platform::DocumentsDir(), "Quvo");
    if (auto made = qv::platform::CreateDirectories(folder); !made) {
        errorCode_ = qv::platform::FoldWin32(made.error().win32);
        return false;
    }
    std::string path = qv::platform::JoinPath(folder, file);
    // The path buffer holds 259 units and a terminator; a longer path is refused, not cut.
    if (qv::platform::Utf16Length(path) > LOG_PATH_MAX_UNITS) {
        errorCode_ = HRESULT_FROM_WIN32(qv::platform::win32::kFilenameExcedRange);
        return false;
    }
    {
        // Held for the assignment alone, so GetLogPath never waits for the file access that
        // follows.
        std::lock_guard lock(pathMutex_);
        logPath_ = path;
    }
    // Opening the file now reports an unusable path here rather than at the first line. logPath_
    // already holds the new path and keeps it if this fails.
    auto created = qv::platform::File::OpenAppend(path);
    if (!created) {
        errorCode_ = qv::platform::FoldWin32(created.error().win32);
        return false;
    }
    return true;
}

bool CLogOutput::Entry(Channel channel, uint32_t level, uint32_t category, int32_t number, const char* format,
                       std::span<const FormatArg> args) {
    bool debug = channel == Channel::kDebug;
    // This test precedes the reset of errorCode_, so a call on a switched-off channel leaves an
    // earlier error readable. Lines stopped by level or category do reset it, and also count as
    // success.
    if ((debug ? debugTarget_ : target_) == LOG_OUT_NONE) return true;
    errorCode_ = S_OK;
    if (!format) {
        errorCode_ = E_POINTER;
        return false;
    }
    if (!Passes(level, debug ? debugLevel_ : level_)) return true;
    if ((category & (debug ? debugCategory_ : category_)) == 0) return true;
    return Output(channel, format, args, level, number);
}

// Repeats the three filter tests of Entry without touching errorCode_. The two must stay in step,
// since IdEntry relies on this answer to hand Entry an empty format.
bool CLogOutput::WouldWrite(Channel channel, uint32_t level, uint32_t category) const {
    bool debug = channel == Channel::kDebug;
    if ((debug ? debugTarget_ : target_) == LOG_OUT_NONE) return false;
    if (!Passes(level, debug ? debugLevel_ : level_)) return false;
    return (category & (debug ? debugCategory_ : category_)) != 0;
}

bool CLogOutput::Output(Channel channel, std::string_view format, std::span<const FormatArg> args,
                        uint32_t level, int32_t number) {
    try {
        auto message = qv::platform::FormatPrintf(format, args);
        if (!message) return false;
        std::string line = TimeField() + TagField(level, channel) + NumberField(number) + *message + "\r\n";
        // Read afresh after the filter, so if a setter has switched the channel to LOG_OUT_NONE
        // meanwhile, the line is dropped and still counts as success.
        uint32_t target = channel == Channel::kDebug ? debugTarget_.load() : target_.load();
        if (target == LOG_OUT_FILE) return WriteLine(qv::platform::Utf8ToUtf16Le(line));
        if (target == LOG_OUT_DEBUGGER) qv::platform::WriteDebugOutput(line);
        return true;
    } catch (const std::bad_alloc&) {
        errorCode_ = E_OUTOFMEMORY;
        return false;
    }
}

bool CLogOutput::WriteLine(std::string_view utf16le) {
    // The lock lives until the function returns and so covers path lookup, open and write. If it
    // cannot be had within mutexWait_, the line is not written.
    auto lock = mutex_.Acquire(mutexWait_.load());
    if (!lock) {
        errorCode_ = qv::platform::FoldWin32(lock.error().win32);
        return false;
    }
    std::string path = GetLogPath();
    if (path.empty()) {
        errorCode_ = LOG_E_NOFILE;
        return false;
    }
    // Opened anew for each line under the lock, so a line after a trim goes to the file that now
    // stands at the path.
    auto file = qv::platform::File::OpenAppend(path);
    if (!file) {
        errorCode_ = qv::platform::FoldWin32(file.error().win32);
        return false;
    }
    if (auto written = file->WriteAll(utf16le); !written) {
        errorCode_ = qv::platform::FoldWin32(written.error().win32);
        return false;
    }
    return true;
}

bool CLogOutput::TrimLogFile(uint64_t limit) {
    auto lock = mutex_.Acquire(mutexWait_.load());
    if (!lock) {
        errorCode_ = qv::platform::FoldWin32(lock.error().win32);
        return false;
    }
    std::string path = GetLogPath();
    if (path.empty()) {
        errorCode_ = LOG_E_NOFILE;
        return false;
    }
    auto fail = [this](qv::platform::Error e) {
        errorCode_ = qv::platform::FoldWin32(e.win32);
        return false;
    };
    auto file = qv::platform::File::OpenRead(path);
    if (!file) return fail(file.error());
    auto size = file->Size();
    if (!size) return fail(size.error());
    if (*size < limit) return true;

    // The kept part starts on a UTF-16 unit boundary and at the beginning of a line.
    uint64_t pos = *size - limit;
    // Rounds an odd offset up: with 1001 bytes and a limit of 500, pos goes from 501 to 502. An
    // odd start would pair the halves of neighbouring units.
    pos += pos % 2;
    char unit[2];
    for (;;) {
        // Moves one unit at a time until just past a line feed, stored as 0A 00. If the file ends
        // first, pos becomes its size and nothing is kept.
        auto n = file->ReadAt(pos, unit);
        if (!n) return fail(n.error());
        if (*n < 2) {
            pos = *size;
            break;
        }
        pos += 2;
        if (unit[0] == '\n' && unit[1] == '\0') break;
    }

    // The tail is still read from the old file while the writer fills, so the log must not change
    // before Commit; each failure on the way returns ahead of it.
    auto writer = qv::platform::AtomicFileWriter::Create(path);
    if (!writer) return fail(writer.error());
    std::string block(kTrimBlock, '\0');
    for (;;) {
        auto n = file->ReadAt(pos, block);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        if (auto written = writer->Write(std::string_view(block.data(), *n)); !written)
            return fail(written.error());
        pos += *n;
    }
    if (auto committed = writer->Commit(); !committed) return fail(committed.error());
    return true;
}

namespace log_detail {

// The resource id serves twice: it selects the format text and becomes the number field of the
// line.
bool IdEntry(CLogOutput* log, CLogOutput::Channel channel, uint32_t level, uint32_t category, uint32_t id,
             std::span<const FormatArg> args) {
    if (!log) return true;
    // A filtered line still goes through Entry (which keeps its error code as for any
    // line), but without the text being looked up.
    if (!log->WouldWrite(channel, level, category)) return log->Entry(channel, level, category, 0, "", args);
    // A missing string still gives a line, with an empty message.
    std::string text = LoadResString(id).value_or(std::string());
    return log->Entry(channel, level, category, static_cast<int32_t>(id), text.c_str(), args);
}

}  // namespace log_detail

// The pointer is shared, not owned, so the logger must outlive its use by these modules. Null
// silences all five.
void SetModuleLoggers(CLogOutput* log) {
    g_pConfLog = log;
    g_pPipeLog = log;
    g_pEncryptLog = log;
    g_pDriverLog = log;
    g_pServiceLog = log;
}
