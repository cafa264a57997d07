// The frame buffers' queues and pool on their own: limits, order, waits, and a pool that
// never hands one buffer to two owners.

#include "net/protocol/zr_frame_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "net/protocol/zr_frame_pool.h"

using namespace Kvor::ZR::Protocol;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

TEST(FrameQueue, TakesUpToItsLimitInOrder) {
    std::vector<ZRFrameBuffer> frames(70);
    CZRFrameQueue queue(64, 64);
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(queue.Push(&frames[i])) << i;
    EXPECT_FALSE(queue.Push(&frames[64]));
    EXPECT_EQ(queue.Size(), 64u);
    ZRFrameBuffer* out[10];
    ASSERT_EQ(queue.PopAll(out, 10, false), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], &frames[i]);
    // Room again, and the ring keeps the order across its end.
    ZRFrameBuffer* more[] = {&frames[64], &frames[65], &frames[66]};
    EXPECT_EQ(queue.PushAll(more, 3), 3u);
    for (int i = 10; i < 67; ++i) ASSERT_EQ(queue.Pop(false), &frames[i]) << i;
    EXPECT_EQ(queue.Pop(false), nullptr);
}

// A batch being worked on counts against the limit beyond its first frame: no more
// frames wait than with a consumer that takes them one by one.
TEST(FrameQueue, BatchAtWorkCountsBeyondItsFirst) {
    std::vector<ZRFrameBuffer> frames(100);
    CZRFrameQueue queue(64, 64);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue.Push(&frames[i]));
    ZRFrameBuffer* batch[64];
    ASSERT_EQ(queue.PopBatch(batch, 64, false), 10u);
    int taken = 0;
    while (queue.Push(&frames[10 + taken])) ++taken;
    EXPECT_EQ(taken, 64 - 9);
    queue.EndBatch();
    EXPECT_TRUE(queue.Push(&frames[99]));

    CZRFrameQueue single(64, 64);
    ASSERT_TRUE(single.Push(&frames[0]));
    ASSERT_EQ(single.PopBatch(batch, 64, false), 1u);
    taken = 0;
    while (single.Push(&frames[1 + taken])) ++taken;
    EXPECT_EQ(taken, 64);
}

TEST(FrameQueue, WaitEndsWithAnEntryOrAfterOneSecond) {
    ZRFrameBuffer frame;
    CZRFrameQueue queue(4);
    std::thread pusher([&] {
        std::this_thread::sleep_for(50ms);
        queue.Push(&frame);
    });
    EXPECT_EQ(queue.Pop(true), &frame);
    pusher.join();

    auto start = Clock::now();
    EXPECT_EQ(queue.Pop(true), nullptr);
    auto took = Clock::now() - start;
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 10s);
}

TEST(FrameQueue, WakeEndsAWaitAtOnce) {
    CZRFrameQueue queue(4);
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        queue.Wake();
    });
    auto start = Clock::now();
    EXPECT_EQ(queue.Pop(true), nullptr);
    // A lost wake would end the wait only at its one second.
    EXPECT_LT(Clock::now() - start, 800ms);
    waker.join();
}

// A producer may wait for room instead of meeting the drop rule: the wait ends when the
// consumer takes a frame or ends its batch, at the deadline, or at a wake-up.
TEST(FrameQueue, WaitForRoomEndsWhenTheConsumerMakesRoom) {
    std::vector<ZRFrameBuffer> frames(80);
    CZRFrameQueue queue(64, 64);
    EXPECT_TRUE(queue.WaitForRoom(Clock::now()));
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(queue.Push(&frames[i]));
    EXPECT_FALSE(queue.WaitForRoom(Clock::now() + 20ms));

    // A batch of 16 frees one place when it is taken, the rest when it is done.
    ZRFrameBuffer* batch[16];
    std::thread consumer([&] {
        std::this_thread::sleep_for(20ms);
        ASSERT_EQ(queue.PopBatch(batch, 16, false), 16u);
    });
    EXPECT_TRUE(queue.WaitForRoom(Clock::now() + 10s));
    consumer.join();
    ASSERT_TRUE(queue.Push(&frames[64]));
    EXPECT_FALSE(queue.WaitForRoom(Clock::now()));
    std::thread ender([&] {
        std::this_thread::sleep_for(20ms);
        queue.EndBatch();
    });
    EXPECT_TRUE(queue.WaitForRoom(Clock::now() + 10s));
    ender.join();
    for (int i = 65; i < 80; ++i) ASSERT_TRUE(queue.Push(&frames[i])) << i;

    // Full again: a wake-up (the link ends) ends the wait without room.
    std::thread waker([&] {
        std::this_thread::sleep_for(20ms);
        queue.Wake();
    });
    auto begin = Clock::now();
    EXPECT_FALSE(queue.WaitForRoom(Clock::now() + 10s));
    EXPECT_LT(Clock::now() - begin, 5s);
    waker.join();
}

TEST(FramePool, EveryBufferHasOneOwner) {
    CZRFramePool pool;
    EXPECT_EQ(pool.FreeCount(), CZRFramePool::BUFFER_COUNT);
    ZRFrameBuffer* a = pool.Take(false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pool.FreeCount(), CZRFramePool::BUFFER_COUNT - 1);

    // Handed on once: the second hand-over and a release are refused.
    EXPECT_TRUE(pool.MarkQueued(a));
    EXPECT_FALSE(pool.MarkQueued(a));
    EXPECT_FALSE(pool.Release(a));
    pool.ReleaseQueued(&a, 1);
    EXPECT_EQ(pool.FreeCount(), CZRFramePool::BUFFER_COUNT);
    // Back in the pool: not the caller's any more.
    EXPECT_FALSE(pool.Release(a));
    EXPECT_EQ(pool.FreeCount(), CZRFramePool::BUFFER_COUNT);

    ZRFrameBuffer outsider;
    EXPECT_FALSE(pool.MarkQueued(&outsider));
    EXPECT_FALSE(pool.Release(&outsider));
    EXPECT_FALSE(pool.Release(nullptr));
    ZRFrameBuffer* b = pool.Take(false);
    // A pointer inside a buffer is not the buffer.
    EXPECT_FALSE(pool.Release(reinterpret_cast<ZRFrameBuffer*>(b->payload)));
    EXPECT_TRUE(pool.Release(b));
}

TEST(FramePool, EmptyPoolWaitsForABuffer) {
    CZRFramePool pool;
    std::vector<ZRFrameBuffer*> taken;
    while (ZRFrameBuffer* frame = pool.Take(false)) taken.push_back(frame);
    EXPECT_EQ(taken.size(), CZRFramePool::BUFFER_COUNT);
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        pool.Release(taken.back());
    });
    EXPECT_EQ(pool.Take(true), taken.back());
    releaser.join();
    for (ZRFrameBuffer* frame : taken) EXPECT_TRUE(pool.Release(frame));
    EXPECT_EQ(pool.FreeCount(), CZRFramePool::BUFFER_COUNT);
}

// The buffers hold memory only once written, and a pool from which (almost) nothing was taken
// for a minute gives the memory of its free buffers back (pages shared with a buffer in use
// stay).
TEST(FramePool, MemoryIsHeldOnlyOnceUsedAndGivenBackAfterAMinuteIdle) {
    CZRFramePool pool;
    EXPECT_EQ(pool.ResidentBytes(), 0u);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<ZRFrameBuffer*> taken;
    while (ZRFrameBuffer* frame = pool.Take(false)) taken.push_back(frame);
    for (ZRFrameBuffer* frame : taken) {
        EXPECT_EQ(frame->length, 0);  // as made
        frame->length = 1400;
        std::memset(frame->payload, 0x5A, sizeof(frame->payload));
    }
    const size_t used = pool.ResidentBytes();
    EXPECT_GE(used, CZRFramePool::BUFFER_COUNT * sizeof(ZRFrameBuffer) / page * page);
    // One buffer stays the caller's through the idle period.
    ZRFrameBuffer* kept = taken.back();
    taken.pop_back();
    for (ZRFrameBuffer* frame : taken) ASSERT_TRUE(pool.Release(frame));

    const auto t0 = std::chrono::steady_clock::time_point() + 1h;
    EXPECT_FALSE(pool.GiveBackIfIdle(t0));  // the first look only starts the count
    EXPECT_FALSE(pool.GiveBackIfIdle(t0 + 59s));
    EXPECT_EQ(pool.ResidentBytes(), used);
    EXPECT_TRUE(pool.GiveBackIfIdle(t0 + 61s));
    EXPECT_FALSE(pool.GiveBackIfIdle(t0 + 200s));  // nothing was used since
    // The kept buffer's pages (at most two, and the one it shares with a neighbour) remain.
    EXPECT_LE(pool.ResidentBytes(), 2 * page);
    EXPECT_GE(pool.ResidentBytes(), page);
    EXPECT_EQ(kept->length, 1400);
    EXPECT_EQ(kept->payload[sizeof(kept->payload) - 1], 0x5A);

    // A buffer taken after it reads as made. A stray take or two in a quiet minute does not
    // keep the memory; a busy minute does.
    ZRFrameBuffer* again = pool.Take(false);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->length, 0);
    again->payload[0] = 1;
    ASSERT_TRUE(pool.Release(again));
    EXPECT_TRUE(pool.GiveBackIfIdle(t0 + 300s));
    for (uint64_t i = 0; i <= CZRFramePool::IDLE_FEW_TAKES; ++i) ASSERT_TRUE(pool.Release(pool.Take(false)));
    EXPECT_FALSE(pool.GiveBackIfIdle(t0 + 400s));
    EXPECT_FALSE(pool.GiveBackIfIdle(t0 + 459s));
    EXPECT_TRUE(pool.GiveBackIfIdle(t0 + 461s));
    ASSERT_TRUE(pool.Release(kept));
}

}  // namespace
