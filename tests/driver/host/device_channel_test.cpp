// A program's handle on an adapter's device through the driver host: opening, the
// overlapped requests and their single completions, cancel and close.
#include <gtest/gtest.h>

#include <thread>

#include "driver/zrdrv_ioctl.h"
#include "platform/base/text.h"
#include "platform/netdev/device_paths.h"
#include "platform/netdev/netdev_error.h"
#include "platform/netdev/seqpacket.h"
#include "tests/driver/host/host_fixture.h"

using namespace qv::platform;
using namespace std::chrono_literals;

namespace drvhost_test {
namespace {

using DeviceChannelTest = HostTest;

std::vector<uint8_t> Flag(uint32_t value) { return {uint8_t(value), 0, 0, 0}; }

TEST_F(DeviceChannelTest, OneProgramAtATimeHasTheDevice) {
    auto first = Open();
    ASSERT_TRUE(first);
    auto second = DeviceFile::Open(DevicePath());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().win32, win32::kGenFailure);
    first->Close();
    // Upper, lower or mixed case: the same device.
    auto again = DeviceFile::Open(ToLowerAscii(DevicePath()));
    EXPECT_TRUE(again.ok()) << again.error().win32;
}

TEST_F(DeviceChannelTest, OpeningWhatIsNotThereSaysSo) {
    EXPECT_EQ(DeviceFile::Open("\\\\.\\ZR32{00000000-0000-0000-0000-000000000000}").error().win32,
              win32::kFileNotFound);
    EXPECT_EQ(DeviceFile::Open("\\\\.\\..").error().win32, win32::kInvalidName);
    EXPECT_EQ(DeviceFile::Open("ZR32/x").error().win32, win32::kInvalidName);
}

TEST_F(DeviceChannelTest, AReadTakesAFrameTheStackSent) {
    auto file = Open();
    ASSERT_TRUE(file);
    auto done = Event::Create(Event::Mode::kAutoReset);
    auto read = file->Read(4114, &*done);
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE((*read)->Done());
    auto frame = TestFrame(60);
    Link().Send(frame);
    ASSERT_EQ(WaitForOne(done->AsWaitItem(), 2s), 0);
    const DeviceIoResult& result = (*read)->Result();
    EXPECT_EQ(result.error, 0u);
    EXPECT_EQ(result.bytes, 60u);
    EXPECT_EQ(result.data, frame);
}

TEST_F(DeviceChannelTest, AWriteOfUpToEtherMtuBytesReachesTheLink) {
    auto file = Open();
    ASSERT_TRUE(file);
    struct Case {
        size_t length;
        uint32_t error;
    };
    const Case cases[] = {
        {4114, 0}, {4115, win32::kInvalidParameter}, {14, 0}, {13, win32::kInvalidParameter}};
    for (const Case& c : cases) {
        auto write = file->Write(TestFrame(c.length));
        ASSERT_TRUE(write.ok());
        ASSERT_TRUE((*write)->Wait(30s)) << c.length;
        EXPECT_EQ((*write)->Result().error, c.error) << c.length;
    }
    auto written = Link().WaitForWritten(2);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], TestFrame(4114));
    EXPECT_EQ(written[1], TestFrame(14));
}

TEST_F(DeviceChannelTest, TheCarrierFollowsTheMediaStateAndTheHandle) {
    EXPECT_FALSE(Link().Carrier());
    auto file = Open();
    ASSERT_TRUE(file);
    EXPECT_TRUE(Link().WaitForCarrier(true));
    auto off = file->DeviceIoControl(IOCTL_ZRDRV_NOTIFY_CONNECT, Flag(ZRDRV_NOTIFY_DISCONNECTED), 4);
    EXPECT_EQ(off.error, 0u);
    EXPECT_EQ(off.data, Flag(1));
    EXPECT_TRUE(Link().WaitForCarrier(false));
    EXPECT_EQ(file->DeviceIoControl(IOCTL_ZRDRV_NOTIFY_CONNECT, Flag(ZRDRV_NOTIFY_CONNECTED), 4).error, 0u);
    EXPECT_TRUE(Link().WaitForCarrier(true));
    file->Close();
    EXPECT_TRUE(Link().WaitForCarrier(false));
}

TEST_F(DeviceChannelTest, TheAdapterStartsWithItsDefaultAddressAndMtu) {
    const std::array<uint8_t, 6> builtIn = {0x02, 0x3C, 0xA9, 0x00, 0x03, 0x00};
    EXPECT_EQ(Link().Address(), builtIn);
    EXPECT_EQ(Link().Mtu(), 1354u);
    EXPECT_EQ(Link().Alias(), "qv0");
    EXPECT_TRUE(Link().Up());
    auto file = Open();
    ASSERT_TRUE(file);
    auto mac = file->DeviceIoControl(IOCTL_ZRDRV_GET_MAC_ADDRESS, {}, 6);
    EXPECT_EQ(mac.data, std::vector<uint8_t>(builtIn.begin(), builtIn.end()));
}

TEST_F(DeviceChannelTest, CloseCompletesEveryPendingRequestBeforeItReturns) {
    auto file = Open();
    ASSERT_TRUE(file);
    std::vector<std::shared_ptr<DeviceRequest>> reads;
    for (int i = 0; i < 5; ++i) reads.push_back(std::move(file->Read(1514)).value());
    file->Close();
    for (const auto& read : reads) {
        ASSERT_TRUE(read->Done());
        EXPECT_EQ(read->Result().error, win32::kGenFailure);  // the driver failed it at cleanup
    }
    EXPECT_EQ(file->Read(10).error().win32, win32::kInvalidHandle);
    EXPECT_EQ(file->ProtocolFaults(), 0u);
}

TEST_F(DeviceChannelTest, ManyRequestsFromManyThreadsEachCompleteExactlyOnce) {
    auto file = Open();
    ASSERT_TRUE(file);
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::atomic<int> completions{0};
    std::vector<std::thread> threads;
    std::vector<std::vector<std::shared_ptr<DeviceRequest>>> made(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                auto read = file->Read(1514);
                auto write = file->Write(TestFrame(64, uint8_t(i)));
                if (read.ok()) made[t].push_back(*read);
                if (write.ok()) made[t].push_back(*write);
                if (i % 3 == 0 && read.ok()) file->Cancel(**read);
                if (i % 5 == 0) Link().Send(TestFrame(60, uint8_t(t)));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    file->Close();
    for (auto& list : made) {
        for (auto& request : list) {
            EXPECT_TRUE(request->Done());
            ++completions;
        }
    }
    EXPECT_EQ(completions.load(), kThreads * kRounds * 2);
    EXPECT_EQ(file->ProtocolFaults(), 0u);
}

TEST_F(DeviceChannelTest, ARequestTheHostCannotParseEndsOnlyThatConnection) {
    auto path = DeviceSocketPath(DevicePath());
    auto raw = SeqPacketSocket::Connect(*path);
    ASSERT_TRUE(raw.ok());
    std::vector<uint8_t> buffer(kMaxDeviceMessage);
    ASSERT_EQ(WaitForOne(raw->Readable(), 2s), 0);
    ASSERT_TRUE(raw->Receive(buffer).ok());  // opened
    const uint8_t junk[40] = {9, 9, 9};
    ASSERT_TRUE(raw->Send(junk, {}, true).ok());
    // The host closes it, and with it the handle: another program may open now.
    ASSERT_EQ(WaitForOne(raw->Readable(), 2s), 0);
    EXPECT_EQ(*raw->Receive(buffer), 0u);
    EXPECT_TRUE(Link().WaitForCarrier(false));
    EXPECT_TRUE(Open());
}

// Posted writes: many frames in one datagram, answered only when the driver fails one.
TEST_F(DeviceChannelTest, PostedWritesReachTheLinkInOrderAndOnlyFailuresAreCounted) {
    auto file = Open();
    ASSERT_TRUE(file);
    // Forty frames: more than one datagram holds, so a full batch goes out on its own.
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 60; ++i) frames.push_back(TestFrame(1514, uint8_t(i)));
    for (const auto& frame : frames) ASSERT_TRUE(file->PostWrite(frame).ok());
    ASSERT_TRUE(file->PostWrite(TestFrame(13)).ok());  // the driver refuses it: lost
    ASSERT_TRUE(file->FlushWrites().ok());
    // A device control after them is answered after the driver took them.
    auto echo = file->DeviceIoControl(IOCTL_ZRDRV_ECHO, Flag(1), 4);
    EXPECT_EQ(echo.error, 0u);
    EXPECT_EQ(Link().WaitForWritten(frames.size()), frames);
    for (int i = 0; i < 6000 && file->LostWrites() == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(file->LostWrites(), 1u);
    EXPECT_EQ(file->PostWrite(TestFrame(kMaxDeviceTransfer + 1)).error().win32, win32::kInvalidParameter);
    EXPECT_EQ(file->ProtocolFaults(), 0u);
}

TEST_F(DeviceChannelTest, APostedWriteToAHaltedAdapterIsALostFrame) {
    auto file = Open();
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->PostWrite(TestFrame(60)).ok());
    StopHost();
    // Posted before the end was seen: it goes nowhere and is counted.
    auto flushed = file->FlushWrites();
    for (int i = 0; i < 6000 && file->PostWrite(TestFrame(60)).ok(); ++i) {
        std::this_thread::sleep_for(5ms);
        (void)file->FlushWrites();
    }
    // Once the file knows the device is gone, a posted write fails as any request does.
    EXPECT_EQ(file->PostWrite(TestFrame(60)).error().win32, win32::kDeviceNotConnected);
    EXPECT_GE(file->LostWrites(), flushed.ok() ? 0u : 1u);
    EXPECT_EQ(file->ProtocolFaults(), 0u);
}

// A program that sends a batch of requests and goes away at once: the host takes what
// came, and the driver completes each request exactly once as the handle closes.
TEST_F(DeviceChannelTest, ABatchCutByTheProgramGoingAwayCompletesEachRequestOnce) {
    for (int round = 0; round < 20; ++round) {
        auto path = DeviceSocketPath(DevicePath());
        auto raw = SeqPacketSocket::Connect(*path);
        ASSERT_TRUE(raw.ok());
        std::vector<uint8_t> buffer(kMaxDeviceMessage);
        ASSERT_EQ(WaitForOne(raw->Readable(), 30s), 0);
        ASSERT_TRUE(raw->Receive(buffer).ok());  // opened
        DeviceBatch batch;
        const auto frame = TestFrame(60);
        for (uint64_t id = 1; id <= 30; ++id) {
            if (id % 3 == 0) {
                batch.Add(DeviceMessageView{DeviceMessageType::kWrite, 0, 0, 0, 0, frame});
            } else {
                batch.Add(DeviceMessageView{DeviceMessageType::kRead, 4114, 0, id, 0, {}});
            }
        }
        ASSERT_TRUE(raw->Send(batch.Bytes(), {}, true).ok());
        if (round % 2 == 0) Link().Send(TestFrame(60, uint8_t(round)));
        raw->Shutdown();
        *raw = SeqPacketSocket();
        // The host closed the handle: the device opens again.
        auto again = DeviceFile::Open(DevicePath());
        for (int i = 0; i < 6000 && !again; ++i) {
            std::this_thread::sleep_for(5ms);
            again = DeviceFile::Open(DevicePath());
        }
        ASSERT_TRUE(again.ok()) << round;
    }
    EXPECT_EQ(qv::platform::ndis::ProtocolViolations(), 0u);
}

// The host going away while it sends completions in batches: each read the program made
// completes exactly once, with its frame or with the loss of the device.
TEST_F(DeviceChannelTest, CompletionBatchesCutByTheHostGoingAwayCompleteEachReadOnce) {
    auto file = Open();
    ASSERT_TRUE(file);
    file->SetReadAhead(32);
    std::vector<std::shared_ptr<DeviceRequest>> reads;
    for (int i = 0; i < 64; ++i) {
        auto read = file->Read(4114);
        ASSERT_TRUE(read.ok());
        reads.push_back(*read);
    }
    for (int i = 0; i < 300; ++i) Link().Send(TestFrame(60 + i % 40, uint8_t(i)));
    ASSERT_TRUE(reads[3]->Wait(30s));
    StopHost();
    size_t withFrame = 0;
    for (auto& read : reads) {
        ASSERT_TRUE(read->Wait(30s));
        const uint32_t error = read->Result().error;
        if (error == 0) {
            ++withFrame;
        } else {
            EXPECT_EQ(error, win32::kDeviceNotConnected);
        }
    }
    EXPECT_GE(withFrame, 4u);
    // In the order the stack sent them (the driver may have dropped some while no read had
    // reached it yet, as it drops frames without a reader).
    int next = 0;
    for (size_t i = 0; i < withFrame; ++i) {
        while (next < 300 && reads[i]->Result().data != TestFrame(60 + next % 40, uint8_t(next))) ++next;
        EXPECT_LT(next, 300) << "read " << i << " holds no frame sent after the one before it";
        ++next;
    }
    EXPECT_EQ(file->ProtocolFaults(), 0u);
}

// Reading ahead: the file keeps reads in flight behind the program's and hands their
// frames over in order; cancel, close and a host that goes away end the program's reads
// as they end reads without it. Each case runs without and with reading ahead.
// A program whose own thread takes the completions of its reads (the frame pump does):
// its reads complete when it takes them, while device controls, its own or another
// thread's, complete without it.
TEST_F(DeviceChannelTest, APumpingProgramTakesItsReadsAndDeviceControlsCompleteWithoutIt) {
    auto file = Open();
    ASSERT_TRUE(file);
    file->SetReadAhead(8);
    file->SetPumped(true);
    auto done = Event::Create(Event::Mode::kAutoReset);
    ASSERT_TRUE(done.ok());
    // Takes completions until the read is done (30 s at most).
    auto pump = [&](const DeviceRequest& read) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!read.Done() && std::chrono::steady_clock::now() < deadline) {
            if (WaitForOne(file->CompletionsReadable(), 1s) == 0 && !file->TakeCompletions()) break;
        }
        return read.Done();
    };
    for (uint8_t i = 0; i < 5; ++i) {
        auto read = file->Read(4114, &*done);
        ASSERT_TRUE(read.ok());
        Link().Send(TestFrame(60 + i, i));
        ASSERT_TRUE(pump(**read)) << int(i);
        EXPECT_EQ((*read)->Result().data, TestFrame(60 + i, i));
        EXPECT_EQ(WaitForOne(done->AsWaitItem(), 0ms), 0) << "the read's event is set";
        // The pump's own thread waits for a device control: the file's thread answers it.
        EXPECT_EQ(file->DeviceIoControl(IOCTL_ZRDRV_ECHO, Flag(i), 4).data, Flag(i));
    }
    // Another thread's device control while the pump takes nothing.
    DeviceIoResult echo;
    std::thread other([&] { echo = file->DeviceIoControl(IOCTL_ZRDRV_ECHO, Flag(9), 4); });
    other.join();
    EXPECT_EQ(echo.data, Flag(9));
    // A read waiting when the host goes away fails, and the pump learns of the end.
    auto last = file->Read(4114, &*done);
    ASSERT_TRUE(last.ok());
    StopHost();
    ASSERT_TRUE(pump(**last));
    EXPECT_EQ((*last)->Result().error, win32::kDeviceNotConnected);
    EXPECT_FALSE(file->TakeCompletions());
    EXPECT_EQ(file->ProtocolFaults(), 0u);
}

class ReadAheadTest : public HostTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    std::unique_ptr<DeviceFile> OpenReadingAhead() {
        auto file = Open();
        if (file) file->SetReadAhead(GetParam());
        return file;
    }
};

TEST_P(ReadAheadTest, FramesReachOneReadAtATimeInTheOrderTheStackSentThem) {
    auto file = OpenReadingAhead();
    ASSERT_TRUE(file);
    auto first = file->Read(4114);
    ASSERT_TRUE(first.ok());
    for (uint8_t i = 0; i < 12; ++i) Link().Send(TestFrame(60 + i, i));
    ASSERT_TRUE((*first)->Wait(30s));
    EXPECT_EQ((*first)->Result().data, TestFrame(60, 0));
    for (uint8_t i = 1; i < 12; ++i) {
        auto read = file->Read(4114);
        ASSERT_TRUE(read.ok());
        ASSERT_TRUE((*read)->Wait(30s)) << int(i);
        EXPECT_EQ((*read)->Result().error, 0u);
        EXPECT_EQ((*read)->Result().bytes, 60u + i);
        EXPECT_EQ((*read)->Result().data, TestFrame(60 + i, i)) << int(i);
    }
    EXPECT_EQ(file->ProtocolFaults(), 0u);
}

TEST_P(ReadAheadTest, AFrameLongerThanAReadFailsItAndGoesToTheNext) {
    auto file = OpenReadingAhead();
    ASSERT_TRUE(file);
    auto first = file->Read(4114);
    Link().Send(TestFrame(100, 1));
    Link().Send(TestFrame(2000, 2));
    ASSERT_TRUE((*first)->Wait(30s));
    EXPECT_EQ((*first)->Result().bytes, 100u);
    auto shortRead = file->Read(1000);
    ASSERT_TRUE((*shortRead)->Wait(30s));
    EXPECT_EQ((*shortRead)->Result().error, win32::kInsufficientBuffer);
    EXPECT_EQ((*shortRead)->Result().bytes, 0u);
    auto next = file->Read(4114);
    ASSERT_TRUE((*next)->Wait(30s));
    EXPECT_EQ((*next)->Result().data, TestFrame(2000, 2));
}

// Also without reading ahead (depth 0).
TEST_P(ReadAheadTest, ACancelledReadCompletesOnceAndTheNextFrameGoesToTheNextRead) {
    auto file = OpenReadingAhead();
    ASSERT_TRUE(file);
    auto done = Event::Create(Event::Mode::kManualReset);
    auto read = file->Read(2000, &*done);
    ASSERT_TRUE(read.ok());
    file->Cancel(**read);
    ASSERT_TRUE((*read)->Wait(30s));
    EXPECT_EQ((*read)->Result().error, win32::kOperationAborted);
    EXPECT_TRUE(done->IsSet());
    file->Cancel(**read);  // once done, nothing more
    auto next = file->Read(2000);
    Link().Send(TestFrame(100));
    ASSERT_TRUE((*next)->Wait(30s));
    EXPECT_EQ((*next)->Result().bytes, 100u);
    EXPECT_EQ(file->ProtocolFaults(), 0u);
}

TEST_P(ReadAheadTest, CloseFailsTheWaitingReadsAndLosesWhatWasReadAhead) {
    auto file = OpenReadingAhead();
    ASSERT_TRUE(file);
    auto first = file->Read(1514);
    Link().Send(TestFrame(60, 1));
    Link().Send(TestFrame(60, 2));
    ASSERT_TRUE((*first)->Wait(30s));
    std::vector<std::shared_ptr<DeviceRequest>> reads;
    // The second frame (read ahead or still in the driver) goes to the first of these.
    for (int i = 0; i < 5; ++i) reads.push_back(std::move(file->Read(1514)).value());
    ASSERT_TRUE(reads[0]->Wait(30s));
    EXPECT_EQ(reads[0]->Result().data, TestFrame(60, 2));
    file->Close();
    for (size_t i = 1; i < reads.size(); ++i) {
        ASSERT_TRUE(reads[i]->Done());
        EXPECT_EQ(reads[i]->Result().error, win32::kGenFailure);  // the driver failed it at cleanup
    }
    EXPECT_EQ(file->Read(10).error().win32, win32::kInvalidHandle);
    EXPECT_EQ(file->ProtocolFaults(), 0u);
}

// Also without reading ahead (depth 0): a request outliving the host still completes.
TEST_P(ReadAheadTest, AWaitingReadFailsWhenTheHostGoesAway) {
    auto file = OpenReadingAhead();
    ASSERT_TRUE(file);
    auto read = file->Read(1514);
    ASSERT_TRUE(read.ok());
    StopHost();
    ASSERT_TRUE((*read)->Wait(30s));
    EXPECT_NE((*read)->Result().error, 0u);
    auto later = file->Read(10);
    for (int i = 0; i < 100 && later.ok(); ++i) {
        std::this_thread::sleep_for(10ms);
        later = file->Read(10);
    }
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().win32, win32::kDeviceNotConnected);
}

TEST_P(ReadAheadTest, ReadsFromManyThreadsEachCompleteExactlyOnce) {
    auto file = OpenReadingAhead();
    ASSERT_TRUE(file);
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    std::vector<std::thread> threads;
    std::vector<std::vector<std::shared_ptr<DeviceRequest>>> made(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                auto read = file->Read(1514);
                if (read.ok()) made[t].push_back(*read);
                if (i % 3 == 0 && read.ok()) file->Cancel(**read);
                if (i % 2 == 0) Link().Send(TestFrame(60, uint8_t(t)));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    file->Close();
    size_t done = 0;
    for (auto& list : made)
        for (auto& request : list) done += request->Done() ? 1 : 0;
    EXPECT_EQ(done, size_t{kThreads * kRounds});
    EXPECT_EQ(file->ProtocolFaults(), 0u);
}

// The driver keeps 16 frames (TxNum) for its reader. While a reader takes frames, a
// longer burst waits on the link for room instead of being dropped; with no reader yet,
// what does not fit is dropped at once.
TEST_P(ReadAheadTest, ABurstLongerThanTheDriversQueueReachesAReaderWhole) {
    auto file = OpenReadingAhead();
    ASSERT_TRUE(file);
    auto first = file->Read(4114);
    Link().Send(TestFrame(60, 0));
    ASSERT_TRUE((*first)->Wait(30s));
    constexpr int kBurst = 100;
    for (int i = 1; i <= kBurst; ++i) Link().Send(TestFrame(60 + i % 50, uint8_t(i)));
    for (int i = 1; i <= kBurst; ++i) {
        auto read = file->Read(4114);
        ASSERT_TRUE((*read)->Wait(30s)) << i;
        ASSERT_EQ((*read)->Result().data, TestFrame(60 + i % 50, uint8_t(i))) << i;
    }
    EXPECT_EQ(file->ProtocolFaults(), 0u);
}

TEST_P(ReadAheadTest, WithoutAReaderOnlyTheDriversQueueIsKept) {
    auto file = OpenReadingAhead();
    ASSERT_TRUE(file);
    for (int i = 0; i < 40; ++i) Link().Send(TestFrame(60, uint8_t(i)));
    for (int i = 0; i < 6000 && Link().Unread() > 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(Link().Unread(), 0u);
    for (int i = 0; i < 16; ++i) {
        auto read = file->Read(4114);
        ASSERT_TRUE((*read)->Wait(30s)) << i;
        EXPECT_EQ((*read)->Result().data, TestFrame(60, uint8_t(i))) << i;
    }
    auto more = file->Read(4114);
    EXPECT_FALSE((*more)->Wait(100ms));
}

INSTANTIATE_TEST_SUITE_P(Depths, ReadAheadTest, ::testing::Values(0u, 8u),
                         [](const auto& info) { return "Depth" + std::to_string(info.param); });

}  // namespace
}  // namespace drvhost_test
