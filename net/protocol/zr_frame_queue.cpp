/*
 * A bounded first-in, first-out ring of frame pointers, with one mutex over all its changing
 * state. Pushes write behind the last entry and pops read from head_, both wrapping at the ring's
 * size. Poppers sleep on ready_ and producers on room_; Wake ends both kinds of wait by raising
 * wakeGeneration_. The ring holds pointers only and neither makes nor frees a frame.
 */
#include "net/protocol/zr_frame_queue.h"

#include <algorithm>
#include <chrono>

namespace Kvor::ZR::Protocol {

CZRFrameQueue::CZRFrameQueue(size_t capacity, size_t limit)
    : ring_(std::max<size_t>(capacity, 1)),
      limit_(limit == 0 ? ring_.size() : std::min(limit, ring_.size())) {}

bool CZRFrameQueue::Push(ZRFrameBuffer* frame) { return PushAll(&frame, 1) == 1; }

size_t CZRFrameQueue::PushAll(ZRFrameBuffer* const* frames, size_t count) {
    bool wasEmpty;
    size_t taken;
    {
        std::lock_guard guard(mutex_);
        wasEmpty = count_ == 0;
        // With limit_ 8, 3 entries waiting and a batch of 4 at work, used is 3 + 3 = 6, so 2 more
        // fit. HasRoomLocked counts the same way and must stay in step with this.
        const size_t used = count_ + (batch_ > 1 ? batch_ - 1 : 0);
        taken = used < limit_ ? std::min(count, limit_ - used) : 0;
        for (size_t i = 0; i < taken; ++i) ring_[(head_ + count_ + i) % ring_.size()] = frames[i];
        count_ += taken;
    }
    // Only the first entry wakes anyone: a waiter that is already awake takes the rest.
    if (wasEmpty && taken > 0) ready_.notify_one();
    return taken;
}

bool CZRFrameQueue::WaitForEntry(std::unique_lock<std::mutex>& lock) {
    // Read under the lock, so only a Wake that comes after this point ends the wait.
    uint64_t generation = wakeGeneration_;
    // A spurious wake-up keeps the deadline: a wait never lasts longer than one step.
    auto deadline = std::chrono::steady_clock::now() + WAIT_STEP;
    ready_.wait_until(lock, deadline, [&] { return count_ > 0 || wakeGeneration_ != generation; });
    return count_ > 0;
}

ZRFrameBuffer* CZRFrameQueue::Pop(bool wait) {
    ZRFrameBuffer* frame = nullptr;
    return PopAll(&frame, 1, wait) == 1 ? frame : nullptr;
}

size_t CZRFrameQueue::PopAll(ZRFrameBuffer** out, size_t max, bool wait) {
    return Take(out, max, wait, false);
}

size_t CZRFrameQueue::PopBatch(ZRFrameBuffer** out, size_t max, bool wait) {
    return Take(out, max, wait, true);
}

size_t CZRFrameQueue::Take(ZRFrameBuffer** out, size_t max, bool wait, bool batch) {
    std::unique_lock lock(mutex_);
    if (batch) batch_ = 0;
    // The wait lets go of the lock meanwhile, so count_ is read afresh below.
    if (count_ == 0 && (!wait || !WaitForEntry(lock))) return 0;
    size_t taken = std::min(max, count_);
    for (size_t i = 0; i < taken; ++i) out[i] = ring_[(head_ + i) % ring_.size()];
    head_ = (head_ + taken) % ring_.size();
    count_ -= taken;
    takes_ += taken;
    if (batch) batch_ = taken;
    if (taken > 0) RoomMade();
    return taken;
}

uint64_t CZRFrameQueue::Takes() const {
    std::lock_guard guard(mutex_);
    return takes_;
}

void CZRFrameQueue::EndBatch() {
    std::lock_guard guard(mutex_);
    // No entry leaves the ring here, yet room under the limit may open, so producers are woken.
    batch_ = 0;
    RoomMade();
}

void CZRFrameQueue::RoomMade() {
    // No system call while nobody waits.
    if (roomWaiters_ > 0) room_.notify_all();
}

bool CZRFrameQueue::WaitForRoom(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (HasRoomLocked()) return true;
    const uint64_t generation = wakeGeneration_;
    ++roomWaiters_;
    room_.wait_until(lock, deadline, [&] { return HasRoomLocked() || wakeGeneration_ != generation; });
    --roomWaiters_;
    // Room is not reserved: another producer may fill it before the caller pushes.
    return HasRoomLocked();
}

void CZRFrameQueue::Wake() {
    {
        std::lock_guard guard(mutex_);
        // Raised under the lock, so a waiter about to sleep cannot miss it.
        ++wakeGeneration_;
    }
    ready_.notify_all();
    room_.notify_all();
}

size_t CZRFrameQueue::Size() const {
    std::lock_guard guard(mutex_);
    return count_;
}

}  // namespace Kvor::ZR::Protocol
