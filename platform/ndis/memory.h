#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/base/result.h"

namespace qv::platform::ndis {

// Non-paged memory: zeroed, tagged, counted per tag (so a test can tell that a driver
// gave back everything) and refused when the fault plan says so (Resource::kMemory).
// Alignment is that of max_align_t.
void* AllocateMemory(size_t size, uint32_t tag);
void FreeMemory(void* memory);

// Blocks of this tag not yet freed.
size_t LiveAllocations(uint32_t tag);

// An object constructed in tagged memory; null when the memory is refused.
template <class T>
T* AllocateObject(uint32_t tag) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    void* memory = AllocateMemory(sizeof(T), tag);
    return memory ? new (memory) T() : nullptr;
}

template <class T>
void FreeObject(T* object) {
    if (!object) return;
    object->~T();
    FreeMemory(object);
}

// A pool of packet descriptors, each with protocol-reserved room (Resource::kPacketPool).
class PacketPool {
public:
    Status Allocate(uint32_t descriptors, uint32_t protocolReservedLength);
    void Free();
    bool Allocated() const { return allocated_; }
    size_t Descriptors() const { return reserved_.size(); }

private:
    std::vector<std::vector<uint8_t>> reserved_;
    bool allocated_ = false;
};

// A pool of buffer descriptors (Resource::kBufferPool).
class BufferPool {
public:
    Status Allocate(uint32_t descriptors);
    void Free();
    bool Allocated() const { return allocated_; }
    size_t Descriptors() const { return descriptors_; }

private:
    size_t descriptors_ = 0;
    bool allocated_ = false;
};

// Fixed-size entries of tagged memory (Resource::kLookasideEntry for each entry).
class LookasideList {
public:
    void Initialize(size_t entrySize, uint32_t tag);
    // Null when the entry is refused.
    void* Allocate();
    void Free(void* entry);
    // Entries still out are a driver fault; they are counted against their tag.
    void Delete();

    size_t EntrySize() const { return entrySize_; }
    size_t Outstanding() const { return outstanding_; }

private:
    size_t entrySize_ = 0;
    uint32_t tag_ = 0;
    size_t outstanding_ = 0;
};

}  // namespace qv::platform::ndis
