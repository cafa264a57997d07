#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/result.h"

namespace qv::platform {

// A block of whole pages taken straight from the system. It reads as zeros, and a page
// holds physical memory only from its first write on: a large pool costs only the part
// of it that is used. Moves, never copies; the pages go back to the system with it.
class PageMemory {
public:
    // kNotEnoughMemory when the system has no room for the block; an empty block for 0.
    static Result<PageMemory> Allocate(size_t bytes);

    PageMemory() = default;
    PageMemory(PageMemory&& other) noexcept;
    PageMemory& operator=(PageMemory&& other) noexcept;
    PageMemory(const PageMemory&) = delete;
    PageMemory& operator=(const PageMemory&) = delete;
    ~PageMemory();

    uint8_t* data() const { return data_; }
    // The bytes asked for (the block itself is rounded up to whole pages).
    size_t size() const { return size_; }

    // How many bytes of the block hold physical memory now, in whole pages.
    Result<size_t> ResidentBytes() const;

    // The block seen as slots of slotSize bytes, one after the other from its start: gives
    // the physical memory of every whole page that lies only in slots marked free back to
    // the system (those pages read as zeros again, and hold memory from their next write).
    // A page shared with a slot in use keeps its memory. The caller sees to it that no free
    // slot is written meanwhile. Returns the bytes of the pages given back.
    size_t DiscardFreeSlots(size_t slotSize, const std::vector<bool>& free);

private:
    PageMemory(uint8_t* data, size_t size, size_t mapped) : data_(data), size_(size), mapped_(mapped) {}
    void Free();

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;
};

}  // namespace qv::platform
