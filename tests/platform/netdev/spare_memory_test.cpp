// The memory the frame path keeps for reuse: the ring its queues run on, the spare lists
// with their bound and their idle release, and a device file's request pool.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/clock.h"
#include "platform/netdev/fifo.h"
#include "platform/netdev/request_pool.h"
#include "platform/netdev/spare_list.h"

using namespace qv::platform;
using namespace std::chrono_literals;

namespace {

std::vector<int> Contents(Fifo<int>& fifo) {
    std::vector<int> all;
    for (size_t i = 0; i < fifo.size(); ++i) all.push_back(fifo.At(i));
    return all;
}

TEST(FifoTest, KeepsTheOrderAcrossTheRingsEndAndWhileItGrows) {
    Fifo<int> fifo;
    int next = 0, expected = 0;
    // The head walks round the ring before it grows, so growing meets a wrapped ring.
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 7; ++i) fifo.push_back(next++);
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(fifo.front(), expected++);
            fifo.pop_front();
        }
    }
    EXPECT_EQ(fifo.size(), 80u);
    EXPECT_EQ(fifo.back(), next - 1);
    while (!fifo.empty()) {
        ASSERT_EQ(fifo.front(), expected++);
        fifo.pop_front();
    }
    EXPECT_EQ(expected, next);
}

TEST(FifoTest, EraseAtKeepsTheOthersInOrder) {
    struct Case {
        size_t index;
        std::vector<int> left;
    };
    const Case cases[] = {{0, {2, 3, 4}}, {1, {1, 3, 4}}, {3, {1, 2, 3}}};
    for (const Case& c : cases) {
        Fifo<int> fifo;
        // Pushed past a popped front, so the entries lie across the ring's start.
        for (int i = 0; i < 15; ++i) fifo.push_back(0);
        for (int i = 0; i < 15; ++i) fifo.pop_front();
        for (int i = 1; i <= 4; ++i) fifo.push_back(i);
        fifo.erase_at(c.index);
        EXPECT_EQ(Contents(fifo), c.left) << c.index;
    }
}

TEST(FifoTest, APoppedEntryLetsGoOfWhatItHeld) {
    Fifo<std::shared_ptr<int>> fifo;
    auto held = std::make_shared<int>(1);
    fifo.push_back(held);
    fifo.pop_front();
    EXPECT_EQ(held.use_count(), 1);
}

TEST(SpareListTest, KeepsUpToItsBound) {
    SpareList<std::string> spare(2);
    EXPECT_FALSE(spare.Take());
    EXPECT_TRUE(spare.Give("a"));
    EXPECT_TRUE(spare.Give("b"));
    EXPECT_FALSE(spare.Give("c"));
    EXPECT_EQ(spare.Take().value_or(""), "b");
    EXPECT_EQ(spare.Size(), 1u);
}

TEST(SpareListTest, LetsGoOfWhatItKeepsOnlyAfterALongIdlePeriod) {
    ManualClock clock;
    SpareList<std::string> spare(4, clock);
    spare.Give("a");
    spare.Give("b");
    clock.Advance(59s);
    EXPECT_FALSE(spare.TrimIfIdle(60s));
    EXPECT_EQ(spare.Size(), 2u);
    // A take is a use: the idle period starts again.
    spare.Give(std::move(spare.Take().value()));
    clock.Advance(59s);
    EXPECT_FALSE(spare.TrimIfIdle(60s));
    clock.Advance(1s);
    EXPECT_TRUE(spare.TrimIfIdle(60s));
    EXPECT_EQ(spare.Size(), 0u);
    // Nothing left to give back.
    clock.Advance(1h);
    EXPECT_FALSE(spare.TrimIfIdle(60s));
}

TEST(DeviceRequestPoolTest, KeepsBlocksOfOneSizeAndBuffersUntilIdle) {
    ManualClock clock;
    DeviceRequestPool pool(clock);
    void* block = pool.TakeBlock(96);
    pool.GiveBlock(block, 96);
    EXPECT_EQ(pool.TakeBlock(96), block);
    pool.GiveBlock(block, 96);
    // Another size is not kept.
    pool.GiveBlock(pool.TakeBlock(200), 200);
    EXPECT_EQ(pool.KeptBlocks(), 1u);

    auto buffer = pool.TakeBuffer(1514);
    EXPECT_GE(buffer.capacity(), 1514u);
    buffer.assign(60, 7);
    const uint8_t* memory = buffer.data();
    pool.GiveBuffer(std::move(buffer));
    auto again = pool.TakeBuffer(1514);
    EXPECT_EQ(again.data(), memory);
    EXPECT_TRUE(again.empty());
    pool.GiveBuffer(std::move(again));

    clock.Advance(10min);
    EXPECT_TRUE(pool.TrimIfIdle(5min));
    EXPECT_EQ(pool.KeptBlocks(), 0u);
    EXPECT_EQ(pool.KeptBuffers(), 0u);
}

}  // namespace
