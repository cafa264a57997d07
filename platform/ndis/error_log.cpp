/*
 * Turns a driver's error log entries into lines of text or keeps them in memory. Both logs take
 * the same arguments; the debug log formats and writes at once, while the recording log guards its
 * list with a mutex.
 */
#include "platform/ndis/error_log.h"

#include "platform/base/debug_output.h"
#include "platform/base/format.h"

namespace qv::platform::ndis {

std::string FormatErrorLogEntry(const std::string& adapter, uint32_t errorCode,
                                std::span<const uint32_t> values) {
    // If formatting yields nothing, the line is still built, without the code.
    std::string line = Format("qvdrv: error log entry 0x%08x", errorCode).value_or("qvdrv: error log entry");
    if (!adapter.empty()) line += " adapter " + adapter;
    if (!values.empty()) {
        line += " values";
        for (uint32_t value : values) line += " " + std::to_string(value);
    }
    return line;
}

void DebugOutputErrorLog::Write(const std::string& adapter, uint32_t errorCode,
                                std::span<const uint32_t> values) {
    WriteDebugOutput(FormatErrorLogEntry(adapter, errorCode, values) + "\n");
}

void RecordingErrorLog::Write(const std::string& adapter, uint32_t errorCode,
                              std::span<const uint32_t> values) {
    std::lock_guard lock(mutex_);
    // The values are copied, so the entry does not depend on the caller's span.
    entries_.push_back({adapter, errorCode, {values.begin(), values.end()}});
}

std::vector<RecordingErrorLog::Entry> RecordingErrorLog::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void RecordingErrorLog::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace qv::platform::ndis
