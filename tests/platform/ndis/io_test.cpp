/*
 * Runs a small test driver through the request layer: a handle sends create, read, write, control
 * and close requests to dispatch routines, which complete them at once or keep them pending.
 * Results arrive in a completion queue, where the tests pick them up by request id. The routines
 * record what they saw in a device reached through a global pointer, so the fixture must set that
 * pointer before a handle is opened. Some routines break the rules on purpose, to show how the
 * layer answers.
 */
#include "platform/ndis/io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ndis/fault_plan.h"
#include "platform/ndis/miniport.h"

namespace qv::platform::ndis {
namespace {

// A device of the test's own, to show what the layer does around dispatch routines.
struct TestDevice {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<Irp*> held;  // requests a routine kept pending
    Irp* unmarked = nullptr;

    // Takes the mutex itself, so a caller must not already hold it: std::mutex cannot be locked
    // twice by one thread.
    void Event(std::string what) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(what));
    }
};
// Dispatch routines are plain functions without a context argument of the test's own, so they find
// the device here.
TestDevice* g_device = nullptr;

constexpr uint32_t kCodeOverlong = 1;  // answers more bytes than the output holds
constexpr uint32_t kCodeUnmarked = 2;  // returns pending without marking
constexpr uint32_t kCodeError = 3;     // fails, yet claims bytes
constexpr uint32_t kCodeTwice = 4;     // completes twice
constexpr StatusCode kStatusCancelled = 0xC0000120;
constexpr StatusCode kStatusFailure = 0xC0000001;

// The status must be in place before the request is completed, because completion hands the
// request back and it may be reused at once. The status is returned from the argument, not read
// from the request, for the same reason.
StatusCode Complete(Irp* irp, StatusCode status, uint64_t information) {
    irp->IoStatus = {status, information};
    CompleteRequest(irp);
    return status;
}

void CancelHeld(DeviceObject*, Irp* irp) {
    // A cancel routine is entered with the cancel lock held and has to release it; doing so first
    // keeps the lock from being held during the work and the completion below.
    ReleaseCancelSpinLock();
    g_device->Event("cancel");
    {
        std::lock_guard lock(g_device->mutex);
        // Taken off the list before completion, so that the list never points to a request that
        // has been handed back.
        std::erase(g_device->held, irp);
    }
    Complete(irp, kStatusCancelled, 0);
}

StatusCode OnCreate(DeviceObject*, Irp* irp) {
    g_device->Event("create");
    return Complete(irp, kStatusSuccess, 0);
}

StatusCode OnCleanup(DeviceObject*, Irp* irp) {
    g_device->Event("cleanup");
    return Complete(irp, kStatusSuccess, 0);
}

StatusCode OnClose(DeviceObject*, Irp* irp) {
    g_device->Event("close");
    return Complete(irp, kStatusSuccess, 0);
}

StatusCode OnRead(DeviceObject*, Irp* irp) {
    // A routine that returns pending must have marked the request first; kCodeUnmarked shows what
    // happens otherwise.
    MarkIrpPending(irp);
    {
        std::lock_guard lock(g_device->mutex);
        g_device->held.push_back(irp);
    }
    // Set only once the request is on the list, so that a cancel arriving right away finds it
    // there and can remove it.
    SetCancelRoutine(irp, CancelHeld);
    return kStatusPending;
}

StatusCode OnWrite(DeviceObject*, Irp* irp) {
    uint8_t* data = GetSystemAddressForMdl(irp->MdlAddress());
    // Covers a write without a memory list and a mapping that failed; the byte count may be read
    // only after this check.
    if (!data) return Complete(irp, kStatusFailure, 0);
    return Complete(irp, kStatusSuccess, irp->MdlAddress()->ByteCount());
}

StatusCode OnControl(DeviceObject*, Irp* irp) {
    switch (irp->IoControlCode()) {
        case kCodeOverlong:
            // Claims 100 bytes whatever the output length is; the layer has to limit what it
            // copies.
            return Complete(irp, kStatusSuccess, 100);
        case kCodeUnmarked:
            // Kept so that the test can complete the request later; nothing else would.
            g_device->unmarked = irp;
            return kStatusPending;
        case kCodeError:
            return Complete(irp, kStatusFailure, 8);
        case kCodeTwice:
            Complete(irp, kStatusSuccess, 0);
            return Complete(irp, kStatusSuccess, 0);
        default:
            return Complete(irp, kStatusSuccess, 0);
    }
}

constexpr DispatchTable kTable = {OnCreate, OnCleanup, OnClose, OnRead, OnWrite, OnControl};

class DeviceRequests : public ::testing::Test {
protected:
    void SetUp() override {
        FaultPlan::Global().Reset();
        g_device = &device_;
        ASSERT_EQ(InitializeWrapper(&driver_, u"test"), &driver_);
        auto registered = RegisterDevice(&driver_, u"\\Device\\Test0", u"\\DosDevices\\Test0", kTable);
        ASSERT_TRUE(registered);
        object_ = *registered;
        // The device counts as still initializing until its driver clears this flag, which is done
        // here before a handle is opened.
        object_->Flags &= ~kDoDeviceInitializing;
    }
    void TearDown() override {
        // The handle goes first, because dropping it may still run the cleanup and close routines,
        // which use g_device.
        handle_.reset();
        g_device = nullptr;
        FaultPlan::Global().Reset();
    }

    // A failed assertion here leaves only this helper, not the test that called it.
    void Open() {
        auto opened = driver_.OpenDevice("Test0", sink_);
        ASSERT_TRUE(opened);
        ASSERT_EQ(opened->status, kStatusSuccess);
        handle_ = opened->handle;
    }

    ManualClock clock_;
    std::unique_ptr<TimerQueue> timers_ = TimerQueue::CreateDriven(clock_);
    RecordingErrorLog log_;
    // Declared after the timer queue and the log it points to, so it is destroyed before them.
    DriverObject driver_{DriverOptions{timers_.get(), &log_, nullptr}};
    TestDevice device_;
    DeviceObject* object_ = nullptr;
    CompletionQueue sink_;
    std::shared_ptr<DeviceHandle> handle_;
};

TEST_F(DeviceRequests, ControlOutputIsClampedToTheOutputLength) {
    Open();
    const std::vector<uint8_t> input = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(handle_->DeviceControl(7, kCodeOverlong, input, 3));
    auto done = sink_.Take(7);
    ASSERT_TRUE(done);
    // The claimed count is passed on as it is, while the data stops at the three bytes of output
    // asked for. They equal the start of the input because the routine wrote nothing to the buffer
    // that both share.
    EXPECT_EQ(done->information, 100u);
    EXPECT_EQ(done->data, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(DeviceRequests, FailedRequestsReturnNoData) {
    Open();
    const std::vector<uint8_t> input = {9, 9, 9, 9, 9, 9, 9, 9};
    // The eight bytes claimed would fit the output, so only the failed status can be why no data
    // comes back.
    ASSERT_TRUE(handle_->DeviceControl(1, kCodeError, input, 8));
    auto done = sink_.Take(1);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, kStatusFailure);
    EXPECT_TRUE(done->data.empty());
}

TEST_F(DeviceRequests, TransferBuffersFollowTheDeviceKind) {
    Open();
    // A buffered device's read carries no memory descriptor list.
    ASSERT_TRUE(handle_->Write(1, std::vector<uint8_t>(20, 1)));
    EXPECT_EQ(sink_.Take(1)->status, kStatusFailure);

    // From here a write carries a memory list, so the same 20 bytes now succeed.
    object_->Flags |= kDoDirectIo;
    ASSERT_TRUE(handle_->Write(2, std::vector<uint8_t>(20, 1)));
    EXPECT_EQ(sink_.Take(2)->information, 20u);
    ASSERT_TRUE(handle_->Write(3, {}));  // a zero length has no list either
    EXPECT_EQ(sink_.Take(3)->status, kStatusFailure);

    // The list exists this time but mapping it fails, which the routine sees as a null address.
    FaultPlan::Global().FailNth(Resource::kMapping, 1);
    ASSERT_TRUE(handle_->Write(4, std::vector<uint8_t>(20, 1)));
    EXPECT_EQ(sink_.Take(4)->status, kStatusFailure);
}

TEST_F(DeviceRequests, AFinishedRequestIsReusedWithNothingOfItsLastUseLeft) {
    Open();
    object_->Flags |= kDoDirectIo;
    ASSERT_TRUE(handle_->Write(1, std::vector<uint8_t>(20, 1)));
    EXPECT_EQ(sink_.Take(1)->information, 20u);
    // The request that carried 20 bytes comes back for a write of none: no buffer now.
    ASSERT_TRUE(handle_->Write(2, {}));
    EXPECT_EQ(sink_.Take(2)->status, kStatusFailure);

    ASSERT_TRUE(handle_->Read(3, 10));
    // Leaves a cancelled request behind, so that the next read can show that the mark does not
    // survive reuse.
    handle_->Cancel(3);
    EXPECT_EQ(sink_.Take(3)->status, kStatusCancelled);
    ASSERT_TRUE(handle_->Read(4, 10));
    {
        std::lock_guard lock(device_.mutex);
        ASSERT_EQ(device_.held.size(), 1u);
        // With the old cancel mark still set, a new read would look cancelled before anyone asked
        // for it.
        EXPECT_FALSE(device_.held[0]->Cancel());
        EXPECT_EQ(device_.held[0]->Length(), 10u);
    }
    EXPECT_GT(handle_->SparesKept(), 0u);
    // Read 4 is still pending here, and the cancel below shows that dropping the spares does not
    // touch it.
    handle_->ReleaseSpares();
    EXPECT_EQ(handle_->SparesKept(), 0u);
    // Must stay outside the locked block above, since the cancel routine takes the same mutex.
    handle_->Cancel(4);
    EXPECT_EQ(sink_.Take(4)->status, kStatusCancelled);
    EXPECT_EQ(ProtocolViolations(), 0u);
}

TEST_F(DeviceRequests, IdsMustBeUniqueAndHandlesOpen) {
    Open();
    ASSERT_TRUE(handle_->Read(5, 10));
    // The first read with this id is still pending, so its completion could not be told from that
    // of a second.
    EXPECT_EQ(handle_->Read(5, 10).error().win32, win32::kInvalidParameter);
    handle_->Close();
    EXPECT_EQ(handle_->Read(6, 10).error().win32, win32::kInvalidHandle);
}

TEST_F(DeviceRequests, CancelCallsTheRoutineOnce) {
    Open();
    ASSERT_TRUE(handle_->Read(1, 10));
    handle_->Cancel(99);  // unknown: nothing
    handle_->Cancel(1);
    // The request was already completed by the first cancel, so this one must find nothing to do.
    handle_->Cancel(1);
    auto done = sink_.Take(1);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, kStatusCancelled);
    EXPECT_EQ(sink_.TimesCompleted(1), 1u);
    EXPECT_EQ(std::count(device_.events.begin(), device_.events.end(), "cancel"), 1);
}

TEST_F(DeviceRequests, CloseCleansUpCancelsLeftoversThenCloses) {
    Open();
    ASSERT_TRUE(handle_->Read(1, 10));
    ASSERT_TRUE(handle_->Read(2, 10));
    handle_->Close();
    // Cleanup runs while both reads are pending; those it leaves are cancelled next, and close
    // comes last, when nothing is outstanding.
    EXPECT_EQ(device_.events, (std::vector<std::string>{"create", "cleanup", "cancel", "cancel", "close"}));
    EXPECT_EQ(sink_.TimesCompleted(1), 1u);
    EXPECT_EQ(sink_.TimesCompleted(2), 1u);
    EXPECT_EQ(handle_->Outstanding(), 0u);
}

TEST_F(DeviceRequests, PendingWithoutMarkIsAViolation) {
    Open();
    // The count covers the whole process, so the test compares the difference and not a total.
    uint64_t before = ProtocolViolations();
    ASSERT_TRUE(handle_->DeviceControl(1, kCodeUnmarked, {}, 0));
    EXPECT_EQ(ProtocolViolations(), before + 1);
    ASSERT_NE(device_.unmarked, nullptr);
    // Finishes the request the routine left open, so that none is outstanding when the handle goes
    // away.
    Complete(device_.unmarked, kStatusSuccess, 0);
}

TEST_F(DeviceRequests, SecondCompletionAborts) {
    // This style runs the test program afresh for the child instead of only forking, which is
    // risky once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Open();
    EXPECT_DEATH((void)handle_->DeviceControl(1, kCodeTwice, {}, 0), "completed twice");
}

}  // namespace
}  // namespace qv::platform::ndis
