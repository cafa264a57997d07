/*
 * Recycles request blocks and data buffers through two bounded spare lists behind one mutex.
 * Taking falls back to the heap when nothing suitable is kept.
 */
#include "platform/netdev/request_pool.h"

namespace qv::platform {

DeviceRequestPool::DeviceRequestPool(const SteadyClock& clock)
    : blocks_(kBound, clock), buffers_(kBound, clock) {}

void* DeviceRequestPool::TakeBlock(size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        // The first request fixes the size for the pool's life; blocks of other sizes bypass the
        // list.
        if (blockSize_ == 0) blockSize_ = bytes;
        if (bytes == blockSize_) {
            if (auto kept = blocks_.Take()) return kept->release();
        }
    }
    return ::operator new(bytes);
}

void DeviceRequestPool::GiveBlock(void* block, size_t bytes) {
    // Declared before the lock, so a block of another size is freed after the mutex is released.
    Block owned(block);
    std::lock_guard lock(mutex_);
    if (bytes == blockSize_) (void)blocks_.Give(std::move(owned));
}

std::vector<uint8_t> DeviceRequestPool::TakeBuffer(size_t capacity) {
    std::vector<uint8_t> buffer;
    {
        std::lock_guard lock(mutex_);
        if (auto kept = buffers_.Take()) buffer = std::move(*kept);
    }
    buffer.clear();
    // Runs outside the lock, and allocates only when the kept buffer is too small.
    buffer.reserve(capacity);
    return buffer;
}

void DeviceRequestPool::GiveBuffer(std::vector<uint8_t>&& buffer) {
    if (buffer.capacity() == 0) return;
    std::vector<uint8_t> owned = std::move(buffer);
    std::lock_guard lock(mutex_);
    (void)buffers_.Give(std::move(owned));
}

bool DeviceRequestPool::TrimIfIdle(std::chrono::nanoseconds idle) {
    std::lock_guard lock(mutex_);
    // Both lists are trimmed before the results are combined; a direct || would skip the buffers
    // whenever blocks were trimmed.
    const bool trimmedBlocks = blocks_.TrimIfIdle(idle);
    const bool trimmedBuffers = buffers_.TrimIfIdle(idle);
    return trimmedBlocks || trimmedBuffers;
}

size_t DeviceRequestPool::KeptBlocks() const {
    std::lock_guard lock(mutex_);
    return blocks_.Size();
}

size_t DeviceRequestPool::KeptBuffers() const {
    std::lock_guard lock(mutex_);
    return buffers_.Size();
}

}  // namespace qv::platform
