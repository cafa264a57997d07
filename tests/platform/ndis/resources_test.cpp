/*
 * Checks that memory, packet and buffer pools, and lookaside entries are counted and can be
 * refused, and that a rundown holds its waiter back until references are released. Refusals are
 * planned through the global FaultPlan, which outlives a test and is therefore reset around it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ndis/fault_plan.h"
#include "platform/ndis/memory.h"
#include "platform/ndis/sync.h"

namespace qv::platform::ndis {
namespace {

// Shifts bind tighter than |, so T lands in the lowest byte and the value is 0x74736554.
constexpr uint32_t kTag = 'T' | 'e' << 8 | 's' << 16 | 't' << 24;

class Resources : public ::testing::Test {
protected:
    void SetUp() override { FaultPlan::Global().Reset(); }
    void TearDown() override { FaultPlan::Global().Reset(); }
};

TEST_F(Resources, FaultPlanFailsTheNthRequestOnce) {
    FaultPlan& plan = FaultPlan::Global();
    // Counts are kept per resource: the packet pool request in between doesn't advance the memory
    // count, so the second memory request fails and the third succeeds. FailAll, unlike FailNth,
    // keeps failing.
    plan.FailNth(Resource::kMemory, 2);
    EXPECT_FALSE(plan.ShouldFail(Resource::kMemory));
    EXPECT_FALSE(plan.ShouldFail(Resource::kPacketPool));
    EXPECT_TRUE(plan.ShouldFail(Resource::kMemory));
    EXPECT_FALSE(plan.ShouldFail(Resource::kMemory));
    EXPECT_EQ(plan.Requests(Resource::kMemory), 3u);
    plan.FailAll(Resource::kDevice);
    EXPECT_TRUE(plan.ShouldFail(Resource::kDevice));
    EXPECT_TRUE(plan.ShouldFail(Resource::kDevice));
}

TEST_F(Resources, TaggedMemoryIsZeroedCountedAndRefusable) {
    // Live counts are compared with this starting value, so allocations already made under the tag
    // don't matter.
    size_t before = LiveAllocations(kTag);
    auto* bytes = static_cast<uint8_t*>(AllocateMemory(64, kTag));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0);
    EXPECT_EQ(LiveAllocations(kTag), before + 1);
    FreeMemory(bytes);
    EXPECT_EQ(LiveAllocations(kTag), before);

    FaultPlan::Global().FailNth(Resource::kMemory, 1);
    EXPECT_EQ(AllocateMemory(8, kTag), nullptr);
    // A refused request must not be counted as live.
    EXPECT_EQ(LiveAllocations(kTag), before);
}

TEST_F(Resources, PoolsAndLookasideEntriesAreRefusable) {
    PacketPool packets;
    FaultPlan::Global().FailNth(Resource::kPacketPool, 1);
    EXPECT_FALSE(packets.Allocate(4, 32));
    EXPECT_TRUE(packets.Allocate(4, 32));
    EXPECT_EQ(packets.Descriptors(), 4u);
    packets.Free();

    BufferPool buffers;
    FaultPlan::Global().FailNth(Resource::kBufferPool, 1);
    EXPECT_FALSE(buffers.Allocate(4));
    EXPECT_TRUE(buffers.Allocate(4));
    buffers.Free();

    LookasideList list;
    list.Initialize(100, kTag);
    // The first entry is granted and the second refused, so one stays outstanding until it is
    // freed.
    FaultPlan::Global().FailNth(Resource::kLookasideEntry, 2);
    void* first = list.Allocate();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(list.Allocate(), nullptr);
    EXPECT_EQ(list.Outstanding(), 1u);
    list.Free(first);
    list.Delete();
    EXPECT_EQ(list.Outstanding(), 0u);
}

TEST_F(Resources, RundownWaitsForReferencesAndRefusesNewOnes) {
    Rundown rundown;
    ASSERT_TRUE(rundown.Acquire());
    // Atomic because the waiter thread writes it while the test reads it.
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        rundown.WaitForRundown();
        done = true;
    });
    // The waiter may or may not have begun; either way the reference holds it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done);
    rundown.Release();
    waiter.join();
    EXPECT_TRUE(done);
    // Once run down, the guard stays closed to new references.
    EXPECT_FALSE(rundown.Acquire());
}

}  // namespace
}  // namespace qv::platform::ndis
