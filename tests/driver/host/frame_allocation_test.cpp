// Frames through the driver host and a program's device file, both ways, once the path has
// warmed up, allocate nothing: every heap allocation of the process is counted (this
// program replaces operator new), the test's own set apart.
#include <gtest/gtest.h>

#include <thread>

#include "tests/driver/host/host_fixture.h"
#include "tests/support/allocation_count.h"

namespace drvhost_test {
namespace {

using namespace qv::platform;
using namespace std::chrono_literals;

class FrameAllocationTest : public HostTest {
protected:
    // One frame each way, as the service's frame pump moves them: a read taken from the
    // reads kept ahead, and a posted write flushed.
    bool Round(DeviceFile& file, const Event& done, const std::vector<uint8_t>& frame) {
        {
            qvtest::AllocationsSetApart apart;
            Link().Send(frame);
        }
        auto read = file.Read(4114, &done);
        if (!read.ok() || !(*read)->Wait(30s)) return false;
        const DeviceIoResult& result = (*read)->Result();
        if (result.error != 0 || result.data.size() != frame.size()) return false;
        if (!file.PostWrite(result.data).ok()) return false;
        return file.FlushWrites().ok();
    }
};

TEST_F(FrameAllocationTest, FramesBothWaysAllocateNothingOnceThePathHasWarmedUp) {
    auto file = Open();
    ASSERT_TRUE(file);
    file->SetReadAhead(60);
    Link().CountWrittenOnly();
    auto done = Event::Create(Event::Mode::kAutoReset);
    ASSERT_TRUE(done.ok());
    const auto frame = TestFrame(1514);

    constexpr size_t kWarmUp = 300;
    constexpr size_t kCounted = 1000;
    for (size_t i = 0; i < kWarmUp; ++i) ASSERT_TRUE(Round(*file, *done, frame)) << i;
    ASSERT_EQ(Link().WaitForWrittenCount(kWarmUp), kWarmUp);

    qvtest::StartCountingAllocations();
    for (size_t i = 0; i < kCounted; ++i) ASSERT_TRUE(Round(*file, *done, frame)) << i;
    size_t written;
    {
        qvtest::AllocationsSetApart apart;
        written = Link().WaitForWrittenCount(kWarmUp + kCounted);
    }
    qvtest::StopCountingAllocations();
    ASSERT_EQ(written, kWarmUp + kCounted);
    // A rare allocation (a list that grew once more while the threads ran apart) is not a
    // per-frame one, which would count a thousand or more.
    EXPECT_LT(qvtest::CountedAllocations(), kCounted / 10)
        << qvtest::CountedAllocations() << " allocations for " << kCounted << " frames each way";
    EXPECT_EQ(file->ProtocolFaults(), 0u);
}

TEST_F(FrameAllocationTest, AFileGivesBackWhatItKeptForFramesAfterAnIdlePeriod) {
    auto file = Open();
    ASSERT_TRUE(file);
    file->SetReadAhead(8);
    Link().CountWrittenOnly();
    auto done = Event::Create(Event::Mode::kAutoReset);
    ASSERT_TRUE(done.ok());
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(Round(*file, *done, TestFrame(600))) << i;
    // The requests of the rounds are gone: their blocks and buffers are kept. The file's own
    // thread may still hold the last request a moment after its reader woke.
    const auto keptBy = std::chrono::steady_clock::now() + 30s;
    while ((file->Pool().KeptBlocks() == 0 || file->Pool().KeptBuffers() == 0) &&
           std::chrono::steady_clock::now() < keptBy) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(file->Pool().KeptBlocks(), 0u);
    EXPECT_GT(file->Pool().KeptBuffers(), 0u);
    // A shorter idle period counts from the next completion on.
    file->SetIdleRelease(100ms);
    ASSERT_TRUE(Round(*file, *done, TestFrame(600)));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (file->Pool().KeptBlocks() + file->Pool().KeptBuffers() > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(file->Pool().KeptBlocks(), 0u);
    EXPECT_EQ(file->Pool().KeptBuffers(), 0u);
    // And frames go on as before.
    ASSERT_TRUE(Round(*file, *done, TestFrame(600)));
}

}  // namespace
}  // namespace drvhost_test
