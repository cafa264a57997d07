#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "net/protocol/zr_frame_buffer.h"

namespace Kvor::ZR::Protocol {

// A list of frame buffers in arrival order between threads (the pool of free buffers, the
// send queue). Its ring is sized once, so moving a buffer never allocates; the batch
// operations move many buffers in one lock.
class CZRFrameQueue {
public:
    // How long a waiting pop waits for an entry.
    static constexpr auto WAIT_STEP = std::chrono::seconds(1);

    // capacity: the most entries it ever holds; limit: the most it takes (0: the capacity).
    explicit CZRFrameQueue(size_t capacity, size_t limit = 0);
    CZRFrameQueue(const CZRFrameQueue&) = delete;
    CZRFrameQueue& operator=(const CZRFrameQueue&) = delete;

    // Appends while below the limit, waking a waiter when the list was empty; false when full.
    bool Push(ZRFrameBuffer* frame);
    // Appends as many as fit, in order; returns how many.
    size_t PushAll(ZRFrameBuffer* const* frames, size_t count);
    // The first entry; with wait, waits up to WAIT_STEP for one. Null when none came or Wake
    // ended the wait.
    ZRFrameBuffer* Pop(bool wait);
    // Up to max entries in order; with wait, waits for the first like Pop.
    size_t PopAll(ZRFrameBuffer** out, size_t max, bool wait);
    // PopAll for a consumer that works on a batch: until EndBatch, the entries it took,
    // except the first, still count against the limit. So a batch never lets more entries
    // wait than a consumer taking one at a time would (the limit plus the one at work).
    size_t PopBatch(ZRFrameBuffer** out, size_t max, bool wait);
    void EndBatch();
    // Waits until a Push would be taken, Wake is called or the deadline passes; true when
    // there is room. A producer that waits here instead of pushing into a full queue
    // loses no frame to a consumer that is merely slower for a moment.
    bool WaitForRoom(std::chrono::steady_clock::time_point deadline);
    // Ends every wait under way now (the link is ending).
    void Wake();
    size_t Size() const;
    size_t limit() const { return limit_; }
    // Entries taken out since the queue was made.
    uint64_t Takes() const;
    // Calls visit(frame) for every entry, then done(), all under the queue's lock: no entry
    // comes or goes meanwhile.
    template <typename Visit, typename Done>
    void VisitEntries(Visit&& visit, Done&& done) const {
        std::lock_guard guard(mutex_);
        for (size_t i = 0; i < count_; ++i) visit(ring_[(head_ + i) % ring_.size()]);
        done();
    }

private:
    size_t Take(ZRFrameBuffer** out, size_t max, bool wait, bool batch);
    // Waits for an entry or a wake-up; true when an entry is there.
    bool WaitForEntry(std::unique_lock<std::mutex>& lock);
    bool HasRoomLocked() const { return count_ + (batch_ > 1 ? batch_ - 1 : 0) < limit_; }
    // Under the lock: wakes producers waiting for room.
    void RoomMade();

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    size_t roomWaiters_ = 0;
    std::vector<ZRFrameBuffer*> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
    size_t batch_ = 0;
    uint64_t takes_ = 0;
    const size_t limit_;
    uint64_t wakeGeneration_ = 0;
};

}  // namespace Kvor::ZR::Protocol
