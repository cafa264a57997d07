#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "driver/host/adapter_link.h"
#include "platform/base/event.h"
#include "platform/base/thread.h"

namespace qv::drvhost {

// Writes the frames the driver indicates to the link on a thread of its own, so that the
// thread that took them from the program goes on with the next while the link's write
// (on a TAP: the stack's whole receive path) runs. Frames wait in a ring of fixed slots
// made once; the writer thread and the callers share no lock. A frame waits for a free
// slot rather than being dropped; one the link refuses is lost, as on a wire, and counted.
class LinkWriter {
public:
    explicit LinkWriter(AdapterLink& link);
    ~LinkWriter();
    LinkWriter(const LinkWriter&) = delete;
    LinkWriter& operator=(const LinkWriter&) = delete;

    Status Start();
    // Writes what is queued, then ends the thread.
    void Stop();

    // Queues one frame given in two parts; kInvalidParameter for one longer than a slot,
    // kOperationAborted once stopping.
    Status Write(std::span<const uint8_t> header, std::span<const uint8_t> rest);
    uint64_t Lost() const { return lost_.load(); }

    static constexpr size_t kSlots = 128;
    static constexpr size_t kSlotBytes = 4114;  // the largest frame the driver passes on

private:
    void Run();
    // Writes the queued frames; false when there were none.
    bool Drain();

    AdapterLink& link_;
    std::unique_ptr<uint8_t[]> slots_;  // untouched slots hold no memory
    uint32_t lengths_[kSlots] = {};
    std::atomic<uint64_t> head_{0};  // next slot the writer takes
    std::atomic<uint64_t> tail_{0};  // next slot a caller fills
    std::atomic<bool> writerSleeping_{false};
    std::atomic<bool> callerWaiting_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> lost_{0};
    std::mutex callers_;  // callers fill slots one at a time
    std::optional<platform::Event> work_;   // auto-reset: frames were queued
    std::optional<platform::Event> room_;   // auto-reset: a slot was freed
    std::optional<platform::Event> stop_;   // manual-reset
    platform::Thread thread_;
};

}  // namespace qv::drvhost
