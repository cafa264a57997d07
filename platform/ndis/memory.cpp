/*
 * Hands out zeroed blocks counted per tag, and keeps the books of packet, buffer and lookaside
 * pools. A block carries a hidden header in front of the pointer the caller gets, which is how a
 * free finds the count to lower. One mutex guards the counts, and the fault plan is asked before a
 * pool or a count changes.
 */
#include "platform/ndis/memory.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/ndis/fault_plan.h"

namespace qv::platform::ndis {
namespace {

// Each block starts with its tag and size, so that a free finds its count.
struct alignas(std::max_align_t) BlockHeader {
    uint32_t tag;
    size_t size;
};

struct TagCounts {
    std::mutex mutex;
    std::map<uint32_t, size_t> live;
};

TagCounts& Counts() {
    static TagCounts counts;
    return counts;
}

void* AllocateTagged(size_t size, uint32_t tag) {
    // calloc clears header and payload together, and header + 1 stays aligned because the header
    // is padded to max_align_t.
    auto* header = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + size));
    if (!header) return nullptr;
    header->tag = tag;
    header->size = size;
    std::lock_guard lock(Counts().mutex);
    ++Counts().live[tag];
    return header + 1;
}

}  // namespace

void* AllocateMemory(size_t size, uint32_t tag) {
    if (FaultPlan::Global().ShouldFail(Resource::kMemory)) return nullptr;
    return AllocateTagged(size, tag);
}

void FreeMemory(void* memory) {
    if (!memory) return;
    BlockHeader* header = static_cast<BlockHeader*>(memory) - 1;
    {
        std::lock_guard lock(Counts().mutex);
        --Counts().live[header->tag];
    }
    std::free(header);
}

size_t LiveAllocations(uint32_t tag) {
    std::lock_guard lock(Counts().mutex);
    // find is used because operator[] would add an entry for a tag never seen.
    auto it = Counts().live.find(tag);
    return it == Counts().live.end() ? 0 : it->second;
}

Status PacketPool::Allocate(uint32_t descriptors, uint32_t protocolReservedLength) {
    if (allocated_) return Error{win32::kInvalidParameter};
    if (FaultPlan::Global().ShouldFail(Resource::kPacketPool)) return Error{win32::kNotEnoughMemory};
    reserved_.assign(descriptors, std::vector<uint8_t>(protocolReservedLength));
    // Kept apart from the size: a pool of 0 descriptors still counts as allocated and refuses a
    // second Allocate.
    allocated_ = true;
    return {};
}

void PacketPool::Free() {
    reserved_.clear();
    allocated_ = false;
}

Status BufferPool::Allocate(uint32_t descriptors) {
    if (allocated_) return Error{win32::kInvalidParameter};
    if (FaultPlan::Global().ShouldFail(Resource::kBufferPool)) return Error{win32::kNotEnoughMemory};
    descriptors_ = descriptors;
    allocated_ = true;
    return {};
}

void BufferPool::Free() {
    descriptors_ = 0;
    allocated_ = false;
}

void LookasideList::Initialize(size_t entrySize, uint32_t tag) {
    entrySize_ = entrySize;
    tag_ = tag;
    outstanding_ = 0;
}

void* LookasideList::Allocate() {
    if (FaultPlan::Global().ShouldFail(Resource::kLookasideEntry)) return nullptr;
    // Bypasses AllocateMemory, so the kMemory fault does not apply here; the block has the same
    // header, so FreeMemory can take it.
    void* entry = AllocateTagged(entrySize_, tag_);
    if (entry) ++outstanding_;
    return entry;
}

void LookasideList::Free(void* entry) {
    if (!entry) return;
    --outstanding_;
    FreeMemory(entry);
}

void LookasideList::Delete() { entrySize_ = 0; }

}  // namespace qv::platform::ndis
