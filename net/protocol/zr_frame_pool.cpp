#include "net/protocol/zr_frame_pool.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace Kvor::ZR::Protocol {

namespace {

qv::platform::PageMemory BufferPages() {
    auto memory = qv::platform::PageMemory::Allocate(CZRFramePool::BUFFER_COUNT * sizeof(ZRFrameBuffer));
    if (!memory) throw std::bad_alloc();
    return std::move(memory).value();
}

}  // namespace

// A buffer as made is all zeros (its header fields' defaults included), and so are fresh
// pages: the buffers are taken as they lie, which writes nothing to them.
static_assert(std::is_aggregate_v<ZRFrameBuffer> && std::is_trivially_destructible_v<ZRFrameBuffer>);

CZRFramePool::CZRFramePool()
    : memory_(BufferPages()),
      buffers_(reinterpret_cast<ZRFrameBuffer*>(memory_.data())),
      states_(std::make_unique<std::atomic<uint8_t>[]>(BUFFER_COUNT)),
      free_(BUFFER_COUNT),
      freeMarks_(BUFFER_COUNT) {
    for (size_t i = 0; i < BUFFER_COUNT; ++i) {
        states_[i].store(kFree, std::memory_order_relaxed);
        free_.Push(&buffers_[i]);
    }
}

std::atomic<uint8_t>* CZRFramePool::StateOf(const ZRFrameBuffer* frame) const {
    // Compared as numbers: a pointer from elsewhere may not be subtracted from ours.
    auto first = reinterpret_cast<uintptr_t>(buffers_);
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

bool CZRFramePool::GiveBackIfIdle(std::chrono::steady_clock::time_point now) {
    if (!idle_.Passed(free_.Takes(), now)) return false;
    // Under the free list's lock: a buffer given back is not taken and written meanwhile.
    free_.VisitEntries(
        [this](ZRFrameBuffer* frame) { freeMarks_[static_cast<size_t>(frame - buffers_)] = true; },
        [this] { memory_.DiscardFreeSlots(sizeof(ZRFrameBuffer), freeMarks_); });
    std::fill(freeMarks_.begin(), freeMarks_.end(), false);
    return true;
}

size_t CZRFramePool::ResidentBytes() const {
    auto resident = memory_.ResidentBytes();
    return resident ? *resident : 0;
}

}  // namespace Kvor::ZR::Protocol
