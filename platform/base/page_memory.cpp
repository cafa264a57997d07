#include "platform/base/page_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace qv::platform {

namespace {

size_t PageSize() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

Result<PageMemory> PageMemory::Allocate(size_t bytes) {
    if (bytes == 0) return PageMemory();
    size_t page = PageSize();
    if (bytes > SIZE_MAX - page) return Error{win32::kNotEnoughMemory};
    size_t mapped = (bytes + page - 1) / page * page;
    // Anonymous pages are zero-filled by the system on their first touch, so nothing here
    // writes to them.
    void* at = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return Error{win32::kNotEnoughMemory};
    // Pages one by one, even where the system would back the block with huge pages: one
    // written byte must not make megabytes resident, nor a page given back split one.
    (void)::madvise(at, mapped, MADV_NOHUGEPAGE);
    return PageMemory(static_cast<uint8_t*>(at), bytes, mapped);
}

PageMemory::PageMemory(PageMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageMemory& PageMemory::operator=(PageMemory&& other) noexcept {
    if (this != &other) {
        Free();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

PageMemory::~PageMemory() { Free(); }

void PageMemory::Free() {
    if (data_) ::munmap(data_, mapped_);
    data_ = nullptr;
    size_ = mapped_ = 0;
}

Result<size_t> PageMemory::ResidentBytes() const {
    if (!data_) return size_t{0};
    size_t page = PageSize();
    std::vector<unsigned char> state(mapped_ / page);
    if (::mincore(data_, mapped_, state.data()) != 0) return ErrorFromErrno(errno);
    size_t resident = 0;
    for (unsigned char s : state) resident += (s & 1) ? page : 0;
    return resident;
}

size_t PageMemory::DiscardFreeSlots(size_t slotSize, const std::vector<bool>& free) {
    if (!data_ || slotSize == 0) return 0;
    const size_t page = PageSize();
    const size_t pages = mapped_ / page;
    size_t given = 0;
    size_t runStart = 0, runLength = 0;
    auto flush = [&] {
        if (runLength > 0 && ::madvise(data_ + runStart * page, runLength * page, MADV_DONTNEED) == 0)
            given += runLength * page;
        runLength = 0;
    };
    for (size_t p = 0; p < pages; ++p) {
        // The slots that have bytes on this page; bytes past the last slot belong to none.
        const size_t first = p * page / slotSize;
        const size_t last = ((p + 1) * page - 1) / slotSize;
        bool discard = true;
        for (size_t slot = first; slot <= last && discard; ++slot)
            discard = slot >= free.size() || free[slot];
        if (!discard) {
            flush();
            continue;
        }
        if (runLength == 0) runStart = p;
        ++runLength;
    }
    flush();
    return given;
}

}  // namespace qv::platform
