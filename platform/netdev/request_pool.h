#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/netdev/spare_list.h"

namespace qv::platform {

// The memory of a device file's requests kept for the next ones: the blocks requests live
// in and the buffers completed reads hand their data over in. Shared by the file and its
// requests, which may outlive it. Safe from any thread.
class DeviceRequestPool {
public:
    // How many of each are kept at most: more than the reads a file keeps ahead.
    static constexpr size_t kBound = 128;

    explicit DeviceRequestPool(const SteadyClock& clock = SteadyClock::System());

    // Blocks of the size first asked for are kept; others come and go.
    void* TakeBlock(size_t bytes);
    void GiveBlock(void* block, size_t bytes);
    // An empty buffer with room for at least capacity bytes.
    std::vector<uint8_t> TakeBuffer(size_t capacity);
    void GiveBuffer(std::vector<uint8_t>&& buffer);
    // Lets go of everything kept when none was taken or given for idle; true when it did.
    bool TrimIfIdle(std::chrono::nanoseconds idle);
    size_t KeptBlocks() const;
    size_t KeptBuffers() const;

private:
    struct FreeBlock {
        void operator()(void* block) const { ::operator delete(block); }
    };
    using Block = std::unique_ptr<void, FreeBlock>;

    mutable std::mutex mutex_;
    size_t blockSize_ = 0;
    SpareList<Block> blocks_;
    SpareList<std::vector<uint8_t>> buffers_;
};

// Allocates from a pool's blocks (for std::allocate_shared: a request and its counts in
// one block, kept for the next request).
template <typename T>
class PooledAllocator {
public:
    using value_type = T;

    explicit PooledAllocator(std::shared_ptr<DeviceRequestPool> pool) : pool_(std::move(pool)) {}
    template <typename U>
    PooledAllocator(const PooledAllocator<U>& other) : pool_(other.pool_) {}

    T* allocate(size_t n) { return static_cast<T*>(pool_->TakeBlock(n * sizeof(T))); }
    void deallocate(T* block, size_t n) { pool_->GiveBlock(block, n * sizeof(T)); }

    template <typename U>
    bool operator==(const PooledAllocator<U>& other) const {
        return pool_ == other.pool_;
    }

private:
    template <typename U>
    friend class PooledAllocator;
    std::shared_ptr<DeviceRequestPool> pool_;
};

}  // namespace qv::platform
