#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/protocol/zr_frame_buffer.h"
#include "net/protocol/zr_frame_queue.h"

namespace Kvor::ZR::Protocol {

// The frame buffers of one client, made once and freed with it, with their free list. Each
// buffer knows who has it (the free list, a caller, the send queue), so that a buffer handed
// back twice, or one that is not the pool's, is refused rather than shared.
class CZRFramePool {
public:
    static constexpr size_t BUFFER_COUNT = 74;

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

private:
    enum State : uint8_t { kFree, kHeld, kQueued };
    // The state of a buffer of the pool, null for any other pointer.
    std::atomic<uint8_t>* StateOf(const ZRFrameBuffer* frame) const;
    bool Move(ZRFrameBuffer* frame, State from, State to);

    std::unique_ptr<ZRFrameBuffer[]> buffers_;
    std::unique_ptr<std::atomic<uint8_t>[]> states_;
    CZRFrameQueue free_;
};

}  // namespace Kvor::ZR::Protocol
