// The device: open and close, the I/O controls, and both frame paths.

#include <algorithm>

#include "tests/driver/driver_fixture.h"

namespace zrdrv_test {
namespace {

using namespace std::chrono_literals;
using Statuses = std::vector<ndis::StatusCode>;

// Starts the adapter after the base set-up but opens nothing, so each test begins without an
// opener and decides itself when the media connects.
class Device : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start();
    }
};

// The second open is refused only while the first handle is open; closing it frees the place.
TEST_F(Device, OneOpenerAtATime) {
    auto first = Open();
    EXPECT_EQ(TryOpen(), STATUS_UNSUCCESSFUL);
    first->Close();
    EXPECT_EQ(TryOpen(), STATUS_SUCCESS);
}

// Opening alone brings the media up, with no connect notification from the opener.
TEST_F(Device, OpeningConnectsTheMediaAndClosingDisconnectsIt) {
    auto handle = Open();
    EXPECT_EQ(stack_.StatusIndications(), Statuses{NDIS_STATUS_MEDIA_CONNECT});
    handle->Close();
    EXPECT_EQ(stack_.StatusIndications(),
              (Statuses{NDIS_STATUS_MEDIA_CONNECT, NDIS_STATUS_MEDIA_DISCONNECT}));
}

// Frames sent while the media is down are completed at once, whether nobody has the device open or
// the opener reported a disconnect. Once connected, a frame with no read waiting gets no status
// yet and stays in the queue.
TEST_F(Device, SendsWhileDisconnectedFindNoCable) {
    auto early = NewFrame(60);
    Send({early});
    EXPECT_EQ(stack_.StatusesOf(&early->packet), Statuses{NDIS_STATUS_NO_CABLE});

    auto handle = Open();
    NotifyConnect(handle, ZRDRV_NOTIFY_DISCONNECTED);
    auto a = NewFrame(60, 1), b = NewFrame(60, 2);
    Send({a, b});
    EXPECT_EQ(stack_.StatusesOf(&a->packet), Statuses{NDIS_STATUS_NO_CABLE});
    EXPECT_EQ(stack_.StatusesOf(&b->packet), Statuses{NDIS_STATUS_NO_CABLE});

    NotifyConnect(handle, ZRDRV_NOTIFY_CONNECTED);
    auto c = NewFrame(60, 3);
    Send({c});
    EXPECT_TRUE(stack_.StatusesOf(&c->packet).empty());
    EXPECT_EQ(Context()->QueuedSendCount, 1u);
}

// Opening has already indicated a connect, so the four notifications add just two indications: the
// first disconnect and the first connect after it.
TEST_F(Device, TheSameMediaStateTwiceIsIndicatedOnce) {
    auto handle = Open();
    NotifyConnect(handle, ZRDRV_NOTIFY_DISCONNECTED);
    NotifyConnect(handle, 7);  // any nonzero flag is "disconnected"
    NotifyConnect(handle, ZRDRV_NOTIFY_CONNECTED);
    NotifyConnect(handle, ZRDRV_NOTIFY_CONNECTED);
    EXPECT_EQ(stack_.StatusIndications(),
              (Statuses{NDIS_STATUS_MEDIA_CONNECT, NDIS_STATUS_MEDIA_DISCONNECT, NDIS_STATUS_MEDIA_CONNECT}));
}

// The queue holds 16 frames. The 17th is completed immediately with NDIS_STATUS_RESOURCES, and the
// 16 before it keep waiting.
TEST_F(Device, AFullQueueRefusesAndTheWatchdogDropsWhatNoReadTook) {
    auto handle = Open();
    std::vector<Frame*> frames;
    std::vector<Frame*> batch;
    for (int i = 0; i < 17; ++i) {
        frames.push_back(NewFrame(60, static_cast<uint8_t>(i)));
        batch.push_back(frames.back());
    }
    Send(batch);
    EXPECT_EQ(stack_.StatusesOf(&frames[16]->packet), Statuses{NDIS_STATUS_RESOURCES});
    EXPECT_EQ(stack_.SendCompletions(), 1u);

    // The watchdog runs out after 1000 ms: nothing fires at 999, and a single timer at 1000 aborts
    // all 16 frames. With the queue empty it is not armed again.
    EXPECT_EQ(timers_->Advance(999ms), 0u);
    EXPECT_EQ(stack_.SendCompletions(), 1u);
    EXPECT_EQ(timers_->Advance(1ms), 1u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(stack_.StatusesOf(&frames[i]->packet), Statuses{NDIS_STATUS_REQUEST_ABORTED}) << i;
    }
    EXPECT_EQ(Context()->WatchdogArmed, 0);
}

// Time is counted from the last arming. The read at 900 ms takes the first frame and arms a new
// watchdog for the second, which therefore expires at 1900 ms and not at 1000.
TEST_F(Device, AReadStopsTheWatchdogAndLeftoversRestartIt) {
    auto handle = Open();
    auto a = NewFrame(60, 1), b = NewFrame(60, 2);
    Send({a, b});
    timers_->Advance(900ms);
    auto got = Read(handle, 1, 1514);
    EXPECT_EQ(got.data, a->bytes);
    // The read stopped the first watchdog; the frame left over armed a fresh one.
    EXPECT_EQ(timers_->Advance(900ms), 0u);
    EXPECT_TRUE(stack_.StatusesOf(&b->packet).empty());
    EXPECT_EQ(timers_->Advance(100ms), 1u);
    EXPECT_EQ(stack_.StatusesOf(&b->packet), Statuses{NDIS_STATUS_REQUEST_ABORTED});
    EXPECT_EQ(stack_.StatusesOf(&a->packet), Statuses{NDIS_STATUS_SUCCESS});
}

// A read of 100 bytes cannot take a 1514-byte frame. It fails without a partial copy, and the
// frame stays queued for the next read.
TEST_F(Device, ATooSmallReadFailsAndTheFrameGoesToTheNext) {
    auto handle = Open();
    auto frame = NewFrame(1514);
    Send({frame});
    auto small = Read(handle, 1, 100);
    EXPECT_EQ(small.status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.information, 0u);
    auto big = Read(handle, 2, 4110);
    EXPECT_EQ(big.status, STATUS_SUCCESS);
    EXPECT_EQ(big.information, 1514u);
    EXPECT_EQ(big.data, frame->bytes);
}

// The first frame completes read 1. The second passes over read 2, which has no buffer, and read
// 3, which has 10 bytes for 60, failing each with its own status before it reaches read 4.
TEST_F(Device, WaitingReadsTakeFramesInArrivalOrderAndSkipUnusableOnes) {
    auto handle = Open();
    ASSERT_TRUE(handle->Read(1, 1514));
    ASSERT_TRUE(handle->Read(2, 0));   // no buffer at all
    ASSERT_TRUE(handle->Read(3, 10));  // too small
    ASSERT_TRUE(handle->Read(4, 1514));
    auto first = NewFrame(60, 1), second = NewFrame(60, 2);
    Send({first, second});
    EXPECT_EQ(Await(1).data, first->bytes);
    EXPECT_EQ(Await(2).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Await(3).status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Await(4).data, second->bytes);
    // Only the two delivered frames count as transmitted; the two failed reads add nothing.
    EXPECT_EQ(LittleEndian(Query(OID_GEN_XMIT_OK, 8).bytes, 8), 2u);
}

TEST_F(Device, ABufferChainArrivesAsOneFrame) {
    auto handle = Open();
    // The pieces add up to 14 + 0 + 20 + 466 + 500 = 1000 bytes. The empty one in the middle must
    // not end the copy early.
    auto frame = NewFrame(1000, 9, {14, 0, 20, 466, 500});
    Send({frame});
    auto got = Read(handle, 1, 1514);
    EXPECT_EQ(got.information, 1000u);
    EXPECT_EQ(got.data, frame->bytes);
    EXPECT_EQ(stack_.StatusesOf(&frame->packet), Statuses{NDIS_STATUS_SUCCESS});
}

TEST_F(Device, AnUnmappableReadIsRefused) {
    auto handle = Open();
    ASSERT_TRUE(handle->Read(1, 1514));
    // Set after the read was accepted and before the frame is sent, so the failure hits a read
    // that is already waiting. That read is lost but the frame is not: read 2 gets it.
    ndis::FaultPlan::Global().FailNth(ndis::Resource::kMapping, 1);
    auto frame = NewFrame(60);
    Send({frame});
    EXPECT_EQ(Await(1).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Read(handle, 2, 1514).data, frame->bytes);
}

// One write length with the completion expected for it; information is the full length on success
// and 0 on refusal.
struct WriteCase {
    size_t length;
    uint32_t status;
    uint64_t information;
};

// GoogleTest finds this by argument type, so it must share the namespace of WriteCase. It makes
// failures name the length instead of dumping raw bytes.
void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.length << " bytes"; }

class WriteSizes : public Device, public ::testing::WithParamInterface<WriteCase> {};

// Lengths from 14, a bare Ethernet header, to 4114 are accepted, both ends included. One byte
// outside either end, 13 or 4115, is refused and nothing reaches the stack.
TEST_P(WriteSizes, WholeFramesUpToEtherMtuAreIndicated) {
    auto handle = Open();
    auto frame = NewFrame(GetParam().length, 5);
    auto done = Write(handle, 1, frame->bytes);
    EXPECT_EQ(done.status, GetParam().status);
    EXPECT_EQ(done.information, GetParam().information);
    auto received = stack_.ReceivedFrames();
    if (GetParam().status == STATUS_SUCCESS) {
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], frame->bytes);
    } else {
        EXPECT_TRUE(received.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteSizes,
    ::testing::Values(WriteCase{4114, STATUS_SUCCESS, 4114}, WriteCase{4115, STATUS_INVALID_PARAMETER, 0},
                      WriteCase{14, STATUS_SUCCESS, 14}, WriteCase{13, STATUS_INVALID_PARAMETER, 0},
                      WriteCase{60, STATUS_SUCCESS, 60}, WriteCase{0, STATUS_INVALID_PARAMETER, 0}));

// Both failing receive modes end in the same status for the writer, and each adds one to
// ReceiveErrorCount, which makes 2 after the loop.
TEST_F(Device, AStackFaultFailsTheWriteAndCountsIt) {
    auto handle = Open();
    for (auto mode : {FakeStack::ReceiveMode::kFail, FakeStack::ReceiveMode::kThrow}) {
        stack_.SetReceiveMode(mode);
        auto done = Write(handle, nextId_++, std::vector<uint8_t>(60, 1));
        EXPECT_EQ(done.status, STATUS_UNSUCCESSFUL);
        EXPECT_EQ(done.information, 0u);
    }
    EXPECT_EQ(Context()->ReceiveErrorCount, 2u);
    ndis::FaultPlan::Global().FailNth(ndis::Resource::kMapping, 1);
    // The stack accepts again, so the refusal can come only from the failed mapping, which has a
    // different status from a stack fault.
    stack_.SetReceiveMode(FakeStack::ReceiveMode::kAccept);
    EXPECT_EQ(Write(handle, nextId_++, std::vector<uint8_t>(60, 1)).status, STATUS_INVALID_PARAMETER);
}

// Closing completes the waiting reads itself. A frame sent afterwards finds the media down and is
// turned away instead of queued.
TEST_F(Device, ClosingFailsWaitingReadsAndDisconnects) {
    auto handle = Open();
    ASSERT_TRUE(handle->Read(1, 1514));
    ASSERT_TRUE(handle->Read(2, 1514));
    auto frame = NewFrame(60);
    handle->Close();
    EXPECT_EQ(Await(1).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Await(2).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(LittleEndian(Query(OID_GEN_MEDIA_CONNECT_STATUS, 4).bytes, 4), NdisMediaStateDisconnected);
    Send({frame});
    EXPECT_EQ(stack_.StatusesOf(&frame->packet), Statuses{NDIS_STATUS_NO_CABLE});
}

// Queued frames come back during the close, without waiting for the watchdog, and its timer must
// not stay armed.
TEST_F(Device, ClosingAbortsQueuedSends) {
    auto handle = Open();
    auto frame = NewFrame(60);
    Send({frame});
    handle->Close();
    EXPECT_EQ(stack_.StatusesOf(&frame->packet), Statuses{NDIS_STATUS_REQUEST_ABORTED});
    EXPECT_EQ(timers_->ArmedCount(), 0u);
}

// A cancelled read leaves the waiting list, so the next frame is not spent on it but queues until
// read 2 asks.
TEST_F(Device, ACancelledReadCompletesCancelledAndTheFrameWaits) {
    auto handle = Open();
    ASSERT_TRUE(handle->Read(1, 1514));
    handle->Cancel(1);
    EXPECT_EQ(Await(1).status, STATUS_CANCELLED);
    EXPECT_EQ(Context()->PendingReadCount, 0u);
    auto frame = NewFrame(60);
    Send({frame});
    EXPECT_EQ(Read(handle, 2, 1514).data, frame->bytes);
}

// Reads up to the cap wait. The one beyond it is completed with an error right away and leaves the
// pending count unchanged.
TEST_F(Device, WaitingReadsAreCapped) {
    auto handle = Open();
    for (uint64_t id = 1; id <= ZRDRV_MAX_PENDING_READS; ++id) ASSERT_TRUE(handle->Read(id, 1514));
    EXPECT_EQ(Read(handle, 999, 1514).status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Context()->PendingReadCount, ZRDRV_MAX_PENDING_READS);
}

// One I/O control request and its answer. The size of output doubles as the expected information
// value, so refused requests list an empty output and thereby expect 0.
struct ControlCase {
    const char* label;
    uint32_t code;
    std::vector<uint8_t> input;
    uint32_t outputLength;
    uint32_t status;
    std::vector<uint8_t> output;
};

void PrintTo(const ControlCase& c, std::ostream* out) { *out << c.label; }

class ControlTable : public Device, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlTable, AnswersAsTheCodeSays) {
    auto handle = Open();
    auto done = Control(handle, 1, GetParam().code, GetParam().input, GetParam().outputLength);
    EXPECT_EQ(done.status, GetParam().status);
    EXPECT_EQ(done.information, GetParam().output.size());
    EXPECT_EQ(done.data, GetParam().output);
}

// The address reported before any set request, and the permanent one throughout. The low bit of
// its first byte is clear, so it is a unicast address.
const std::vector<uint8_t> kMac = {0x02, 0x3C, 0xA9, 0x00, 0x03, 0x00};

// Notify and echo cut their answer to the output buffer: 0x0201 into 2 bytes gives its low bytes
// 01 02, and an echo of 5 bytes into 3 gives the first 3. The address query does not cut; fewer
// than 6 bytes of room is an error. A new address is refused if it is short, all zero, or has the
// group bit set in its first byte, as 0x01 and 0xFF do.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlTable,
    ::testing::Values(
        ControlCase{"connect", IOCTL_ZRDRV_NOTIFY_CONNECT, Bytes32(0), 4, STATUS_SUCCESS, Bytes32(0)},
        ControlCase{"disconnect", IOCTL_ZRDRV_NOTIFY_CONNECT, Bytes32(1), 4, STATUS_SUCCESS, Bytes32(1)},
        // The flag comes back only as far as the output buffer reaches.
        ControlCase{"connect without output", IOCTL_ZRDRV_NOTIFY_CONNECT, Bytes32(1), 0, STATUS_SUCCESS, {}},
        ControlCase{"connect with 2-byte output",
                    IOCTL_ZRDRV_NOTIFY_CONNECT,
                    Bytes32(0x0201),
                    2,
                    STATUS_SUCCESS,
                    {0x01, 0x02}},
        ControlCase{"connect with 3-byte input",
                    IOCTL_ZRDRV_NOTIFY_CONNECT,
                    {0, 0, 0},
                    4,
                    STATUS_INVALID_PARAMETER,
                    {}},
        ControlCase{"connect without input", IOCTL_ZRDRV_NOTIFY_CONNECT, {}, 4, STATUS_INVALID_PARAMETER, {}},
        ControlCase{"echo", IOCTL_ZRDRV_ECHO, {1, 2, 3, 4, 5}, 3, STATUS_SUCCESS, {1, 2, 3}},
        ControlCase{"echo into more room", IOCTL_ZRDRV_ECHO, {1, 2}, 8, STATUS_SUCCESS, {1, 2}},
        ControlCase{"echo nothing", IOCTL_ZRDRV_ECHO, {}, 0, STATUS_SUCCESS, {}},
        ControlCase{"get mac", IOCTL_ZRDRV_GET_MAC_ADDRESS, {}, 6, STATUS_SUCCESS, kMac},
        ControlCase{"get mac into more room", IOCTL_ZRDRV_GET_MAC_ADDRESS, {}, 10, STATUS_SUCCESS, kMac},
        ControlCase{"get mac into 5 bytes", IOCTL_ZRDRV_GET_MAC_ADDRESS, {}, 5, STATUS_INVALID_PARAMETER, {}},
        ControlCase{
            "set mac 5 bytes", IOCTL_ZRDRV_SET_MAC_ADDRESS, {0, 1, 2, 3, 4}, 0, STATUS_INVALID_PARAMETER, {}},
        ControlCase{"set mac multicast",
                    IOCTL_ZRDRV_SET_MAC_ADDRESS,
                    {0x01, 0, 0x5E, 0, 0, 1},
                    0,
                    STATUS_INVALID_PARAMETER,
                    {}},
        ControlCase{"set mac broadcast",
                    IOCTL_ZRDRV_SET_MAC_ADDRESS,
                    std::vector<uint8_t>(6, 0xFF),
                    0,
                    STATUS_INVALID_PARAMETER,
                    {}},
        ControlCase{"set mac zero",
                    IOCTL_ZRDRV_SET_MAC_ADDRESS,
                    std::vector<uint8_t>(6, 0),
                    0,
                    STATUS_INVALID_PARAMETER,
                    {}},
        ControlCase{"unknown code",
                    ZRDRV_CTL_CODE(ZRDRV_DEVICE_TYPE, 3, 0, 0),
                    {1, 2, 3, 4, 5, 6},
                    8,
                    STATUS_INVALID_PARAMETER,
                    {}}));

// The new address shows up both through the device and in the adapter's current-address query,
// while the permanent address keeps its old value.
TEST_F(Device, SettingTheMacChangesTheCurrentAddressOnly) {
    auto handle = Open();
    const std::vector<uint8_t> mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::vector<uint8_t> input = mac;
    input.push_back(0x99);  // bytes past the sixth are ignored
    auto set = Control(handle, 1, IOCTL_ZRDRV_SET_MAC_ADDRESS, input, 0);
    EXPECT_EQ(set.status, STATUS_SUCCESS);
    EXPECT_EQ(set.information, 0u);
    EXPECT_EQ(Control(handle, 2, IOCTL_ZRDRV_GET_MAC_ADDRESS, {}, 6).data, mac);
    EXPECT_EQ(Query(OID_802_3_CURRENT_ADDRESS, 6).bytes, mac);
    EXPECT_EQ(Query(OID_802_3_PERMANENT_ADDRESS, 6).bytes, kMac);
}

// The first frame has already gone to the waiting read, so the halt leaves that success alone and
// aborts only the second, still queued. Afterwards a new open finds no device, while the old
// handle still exists but has its requests refused.
TEST_F(Device, AfterTheHaltTheDeviceIsGoneAndStaleHandlesAreRefused) {
    auto handle = Open();
    ASSERT_TRUE(handle->Read(1, 1514));
    auto frame = NewFrame(60);
    Send({frame});  // taken by the waiting read
    auto queued = NewFrame(60, 2);
    Send({queued});
    Halt();
    EXPECT_EQ(Await(1).status, STATUS_SUCCESS);
    EXPECT_EQ(stack_.StatusesOf(&queued->packet), Statuses{NDIS_STATUS_REQUEST_ABORTED});
    EXPECT_EQ(driver_->OpenDevice(kDeviceName, sink_).error().win32, qv::platform::win32::kFileNotFound);
    EXPECT_EQ(Read(handle, 2, 1514).status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(Write(handle, 3, std::vector<uint8_t>(60, 1)).status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(Control(handle, 4, IOCTL_ZRDRV_ECHO, {1}, 1).status, STATUS_INVALID_DEVICE_REQUEST);
    // The opener still closes its handle after the halt, when the adapter behind it is already
    // gone.
    handle->Close();
}

// The halt itself must complete waiting reads, since the handle is still open and no close has
// done it. No timer may remain armed for the halted adapter.
TEST_F(Device, HaltingFailsWaitingReads) {
    auto handle = Open();
    ASSERT_TRUE(handle->Read(1, 1514));
    Halt();
    EXPECT_EQ(Await(1).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(timers_->ArmedCount(), 0u);
}

}  // namespace
}  // namespace zrdrv_test
