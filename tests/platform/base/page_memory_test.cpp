// Pages from the system: zeros to read, memory held only where written, and the block's
// ownership moving with the object.
#include "platform/base/page_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace {

using qv::platform::PageMemory;

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

size_t Resident(const PageMemory& memory) {
    auto resident = memory.ResidentBytes();
    EXPECT_TRUE(resident.ok());
    return resident.ok() ? *resident : 0;
}

TEST(PageMemoryTest, ABlockReadsAsZerosAndHoldsMemoryOnlyWhereWritten) {
    auto made = PageMemory::Allocate(64 * kPage + 10);
    ASSERT_TRUE(made.ok());
    PageMemory memory = std::move(made).value();
    ASSERT_NE(memory.data(), nullptr);
    EXPECT_EQ(memory.size(), 64 * kPage + 10);
    EXPECT_EQ(Resident(memory), 0u);

    memory.data()[3 * kPage + 1] = 0x5A;
    memory.data()[64 * kPage + 9] = 0xA5;  // the last byte asked for, on the rounded-up page
    EXPECT_EQ(Resident(memory), 2 * kPage);
    EXPECT_EQ(memory.data()[3 * kPage + 1], 0x5A);
    EXPECT_EQ(memory.data()[64 * kPage + 9], 0xA5);

    // Reading a page that was never written gives zeros (and may map the shared zero page,
    // which holds no memory of the block's own).
    unsigned char zeros[16] = {};
    EXPECT_EQ(std::memcmp(memory.data() + 10 * kPage, zeros, sizeof zeros), 0);
}

// Slots that do not fit pages: a page goes back only when every slot on it is free.
TEST(PageMemoryTest, OnlyPagesWhollyInFreeSlotsAreGivenBack) {
    const size_t slot = kPage + kPage / 2;  // slots 0..3 on pages 0-1, 1-2, 3-4, 4-5
    auto made = PageMemory::Allocate(4 * slot);
    ASSERT_TRUE(made.ok());
    PageMemory memory = std::move(made).value();
    std::memset(memory.data(), 0x3C, memory.size());
    EXPECT_EQ(Resident(memory), 6 * kPage);

    // Slot 1 in use: pages 1 and 2 (shared with slots 0 and 2) stay; pages 0, 3, 4, 5 go.
    EXPECT_EQ(memory.DiscardFreeSlots(slot, {true, false, true, true}), 4 * kPage);
    EXPECT_EQ(Resident(memory), 2 * kPage);
    for (size_t i = slot; i < 2 * slot; ++i) ASSERT_EQ(memory.data()[i], 0x3C) << i;
    EXPECT_EQ(memory.data()[slot - 1], 0x3C);  // slot 0's end, on the kept page 1
    EXPECT_EQ(memory.data()[0], 0);
    EXPECT_EQ(memory.data()[4 * slot - 1], 0);

    EXPECT_EQ(memory.DiscardFreeSlots(slot, {true, true, true, true}), 6 * kPage);
    EXPECT_EQ(Resident(memory), 0u);
    EXPECT_EQ(memory.DiscardFreeSlots(slot, {false, false, false, false}), 0u);
}

TEST(PageMemoryTest, AnEmptyBlockHasNoPages) {
    auto made = PageMemory::Allocate(0);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made->data(), nullptr);
    EXPECT_EQ(made->size(), 0u);
    EXPECT_EQ(Resident(*made), 0u);
}

TEST(PageMemoryTest, ABlockTooLargeForTheSystemIsNotEnoughMemory) {
    auto made = PageMemory::Allocate(SIZE_MAX - 1);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().win32, qv::platform::win32::kNotEnoughMemory);
}

TEST(PageMemoryTest, TheBlockMovesWithItsOwner) {
    PageMemory first = std::move(PageMemory::Allocate(kPage).value());
    uint8_t* data = first.data();
    data[0] = 7;
    PageMemory second(std::move(first));
    EXPECT_EQ(first.data(), nullptr);
    EXPECT_EQ(second.data(), data);
    EXPECT_EQ(second.data()[0], 7);

    PageMemory third = std::move(PageMemory::Allocate(2 * kPage).value());
    third = std::move(second);
    EXPECT_EQ(third.data(), data);
    EXPECT_EQ(third.size(), kPage);
    EXPECT_EQ(second.data(), nullptr);
}

}  // namespace
