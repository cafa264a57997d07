#include "net/protocol/zr_frame_pool.h"

#include <cstdint>

namespace Kvor::ZR::Protocol {

CZRFramePool::CZRFramePool()
    : buffers_(std::make_unique<ZRFrameBuffer[]>(BUFFER_COUNT)),
      states_(std::make_unique<std::atomic<uint8_t>[]>(BUFFER_COUNT)),
      free_(BUFFER_COUNT) {
    for (size_t i = 0; i < BUFFER_COUNT; ++i) {
        states_[i].store(kFree, std::memory_order_relaxed);
        free_.Push(&buffers_[i]);
    }
}

std::atomic<uint8_t>* CZRFramePool::StateOf(const ZRFrameBuffer* frame) const {
    // Compared as numbers: a pointer from elsewhere may not be subtracted from ours.
    auto first = reinterpret_cast<uintptr_t>(buffers_.get());
    auto at = reinterpret_cast<uintptr_t>(frame);
    if (at < first) return nullptr;
    uintptr_t offset = at - first;
    if (offset % sizeof(ZRFrameBuffer) != 0 || offset / sizeof(ZRFrameBuffer) >= BUFFER_COUNT) return nullptr;
    return &states_[offset / sizeof(ZRFrameBuffer)];
}

bool CZRFramePool::Move(ZRFrameBuffer* frame, State from, State to) {
    std::atomic<uint8_t>* state = StateOf(frame);
    uint8_t expected = from;
    return state && state->compare_exchange_strong(expected, to, std::memory_order_acq_rel);
}

ZRFrameBuffer* CZRFramePool::Take(bool wait) {
    ZRFrameBuffer* frame = free_.Pop(wait);
    if (frame) StateOf(frame)->store(kHeld, std::memory_order_release);
    return frame;
}

bool CZRFramePool::MarkQueued(ZRFrameBuffer* frame) { return Move(frame, kHeld, kQueued); }

bool CZRFramePool::Release(ZRFrameBuffer* frame) {
    if (!Move(frame, kHeld, kFree)) return false;
    free_.Push(frame);
    return true;
}

void CZRFramePool::ReleaseQueued(ZRFrameBuffer* const* frames, size_t count) {
    for (size_t i = 0; i < count; ++i) StateOf(frames[i])->store(kFree, std::memory_order_release);
    free_.PushAll(frames, count);
}

}  // namespace Kvor::ZR::Protocol
