#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace qv::platform::ndis {

// Where a driver's error log entries go: the system's event log on the original
// platform, log lines here.
class ErrorLog {
public:
    virtual ~ErrorLog() = default;
    // adapter: the name the host gave the adapter (may be empty).
    virtual void Write(const std::string& adapter, uint32_t errorCode, std::span<const uint32_t> values) = 0;
};

// One line per entry on the debug output, e.g.
// "qvdrv: error log entry 0xc0001389 adapter qv0 values 1030".
class DebugOutputErrorLog : public ErrorLog {
public:
    void Write(const std::string& adapter, uint32_t errorCode, std::span<const uint32_t> values) override;
};

// Keeps the entries, for tests.
class RecordingErrorLog : public ErrorLog {
public:
    struct Entry {
        std::string adapter;
        uint32_t errorCode;
        std::vector<uint32_t> values;
    };

    void Write(const std::string& adapter, uint32_t errorCode, std::span<const uint32_t> values) override;
    std::vector<Entry> Entries() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The text of an entry as the debug output log writes it.
std::string FormatErrorLogEntry(const std::string& adapter, uint32_t errorCode,
                                std::span<const uint32_t> values);

}  // namespace qv::platform::ndis
