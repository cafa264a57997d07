#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/protocol/zr_frame_buffer.h"
#include "net/protocol/zr_frame_queue.h"
#include "platform/base/idle_window.h"
#include "platform/base/page_memory.h"

namespace Kvor::ZR::Protocol {

// The frame buffers of one client, made once and freed with it, with their free list. Each
// buffer knows who has it (the free list, a caller, the send queue), so that a buffer handed
// back twice, or one that is not the pool's, is refused rather than shared. The buffers lie
// in pages that hold memory only once written, and that memory goes back to the system
// when no buffer was taken for a long idle period.
class CZRFramePool {
public:
    static constexpr size_t BUFFER_COUNT = 74;
    static constexpr std::chrono::seconds IDLE_GIVE_BACK{60};
    static constexpr uint64_t IDLE_FEW_TAKES = 16;

    // Throws std::bad_alloc when the pages cannot be had.
    CZRFramePool();
    CZRFramePool(const CZRFramePool&) = delete;
    CZRFramePool& operator=(const CZRFramePool&) = delete;

    // A free buffer, now the caller's; with wait, waits up to a second for one. Null when
    // none came or Wake ended the wait.
    ZRFrameBuffer* Take(bool wait);
    // A buffer the caller has goes to the send queue's side; false when the caller does not
    // have it (handed on already, or not the pool's).
    bool MarkQueued(ZRFrameBuffer* frame);
    // A buffer the caller has back to the free list; false as for MarkQueued.
    bool Release(ZRFrameBuffer* frame);
    // Buffers taken out of the send queue back to the free list.
    void ReleaseQueued(ZRFrameBuffer* const* frames, size_t count);
    // Ends the waits of Take under way now.
    void Wake() { free_.Wake(); }
    size_t FreeCount() const { return free_.Size(); }
    // Called now and then from one thread: once IDLE_GIVE_BACK passed in which at most
    // IDLE_FEW_TAKES buffers were taken (as the calls saw it), gives the memory of the free
    // buffers back; true when it did.
    bool GiveBackIfIdle(std::chrono::steady_clock::time_point now);
    // The bytes of the buffers' pages that hold memory now (0 when it cannot be told).
    size_t ResidentBytes() const;

private:
    enum State : uint8_t { kFree, kHeld, kQueued };
    // The state of a buffer of the pool, null for any other pointer.
    std::atomic<uint8_t>* StateOf(const ZRFrameBuffer* frame) const;
    bool Move(ZRFrameBuffer* frame, State from, State to);

    qv::platform::PageMemory memory_;
    ZRFrameBuffer* buffers_;  // in memory_: pages that read as zeros are buffers as made
    std::unique_ptr<std::atomic<uint8_t>[]> states_;
    CZRFrameQueue free_;
    qv::platform::IdleWindow idle_{IDLE_GIVE_BACK, IDLE_FEW_TAKES};
    std::vector<bool> freeMarks_;
};

}  // namespace Kvor::ZR::Protocol
