/*
 * Takes a miniport written for the tests through wrapper and handler registration, adapter start,
 * halt and driver unload, then checks how devices are named and opened. The handlers are plain
 * functions, so they reach their state through g_miniport, which the fixture points at its own
 * TestMiniport before registering them. Initialize registers a device and Halt removes it, while
 * an observer, an error log and a throwing stack stand at the driver's outer edges. The global
 * FaultPlan is reset before and after a test, so a planned failure can't leak into the next one.
 */
#include "platform/ndis/miniport.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/base/text.h"
#include "platform/ndis/fault_plan.h"

namespace qv::platform::ndis {
namespace {

// A miniport of the test's own: it registers one device per adapter when asked to.
struct TestMiniport {
    // Initialize returns this value. Anything but success also makes it deregister the device it
    // has just registered.
    StatusCode initializeStatus = kStatusSuccess;
    bool registerDevice = true;
    int halts = 0;
    int unloads = 0;
    // Set by the fixture from InitializeWrapper and passed by Initialize to RegisterDevice.
    DriverObject* wrapper = nullptr;
    // Non-null only while the device is registered. Whoever deregisters it sets this back to null,
    // so Halt doesn't deregister it a second time.
    DeviceObject* device = nullptr;
};
TestMiniport* g_miniport = nullptr;

// The status is stored before CompleteRequest, because once a request is completed the routine may
// no longer touch it.
StatusCode ReturnSuccess(DeviceObject*, Irp* irp) {
    irp->IoStatus = {kStatusSuccess, 0};
    CompleteRequest(irp);
    return kStatusSuccess;
}

// All six slots share one routine, so whichever request a test sends is completed with success
// inside the call.
constexpr DispatchTable kTable = {ReturnSuccess, ReturnSuccess, ReturnSuccess,
                                  ReturnSuccess, ReturnSuccess, ReturnSuccess};

// Picks the first medium offered without looking at the list, then registers the device if the
// test wants one.
StatusCode Initialize(uint32_t* selected, std::span<const uint32_t>, MiniportAdapter* handle,
                      const ConfigSource*) {
    *selected = 0;
    // The handlers ignore the context given here and use the global instead. 0x60 is the value a
    // test later reads back through Attributes().
    handle->SetAttributes(g_miniport, 0, 0x60, 0);
    if (g_miniport->registerDevice) {
        auto device = RegisterDevice(g_miniport->wrapper, u"\\Device\\Mini0", u"\\DosDevices\\Mini0", kTable);
        if (!device) return kStatusUnsuccessful;
        g_miniport->device = *device;
        // OpenDevice answers kFileNotFound while this flag is set, so clearing it is what makes
        // the device reachable.
        g_miniport->device->Flags &= ~kDoDeviceInitializing;
    }
    // A failed start isn't followed by Halt, so the device has to be taken back here. If it stayed
    // registered, the next start would clash with its name and fail.
    if (g_miniport->initializeStatus != kStatusSuccess && g_miniport->device) {
        DeregisterDevice(g_miniport->device);
        g_miniport->device = nullptr;
    }
    return g_miniport->initializeStatus;
}

void Halt(void*) {
    ++g_miniport->halts;
    if (g_miniport->device) DeregisterDevice(g_miniport->device);
    g_miniport->device = nullptr;
}
StatusCode Reset(bool* addressingReset, void*) {
    *addressingReset = false;
    return kStatusSuccess;
}
StatusCode Query(void*, uint32_t, std::span<uint8_t>, uint32_t*, uint32_t*) { return kStatusSuccess; }
StatusCode Set(void*, uint32_t, std::span<const uint8_t>, uint32_t*, uint32_t*) { return kStatusSuccess; }
// Registration refuses a null SendPacketsHandler, so a stub is needed even though it does nothing
// with the packets.
void Send(void*, std::span<Packet* const>) {}
void Unload(DriverObject*) { ++g_miniport->unloads; }

// Builds a fresh, acceptable set on each call, so a test can spoil one field and know that field
// caused the refusal.
MiniportCharacteristics Characteristics() {
    MiniportCharacteristics c;
    c.MajorNdisVersion = 5;
    c.InitializeHandler = Initialize;
    c.HaltHandler = Halt;
    c.ResetHandler = Reset;
    c.QueryInformationHandler = Query;
    c.SetInformationHandler = Set;
    c.SendPacketsHandler = Send;
    return c;
}

// Keeps arrivals and removals in one list, marked + and -, so a single comparison checks both
// their kind and their order.
class Observer : public DeviceObserver {
public:
    void DeviceArrived(const std::shared_ptr<DeviceObject>& device) override {
        events.push_back("+" + device->UserName());
    }
    void DeviceRemoved(const std::shared_ptr<DeviceObject>& device) override {
        events.push_back("-" + device->UserName());
    }
    std::vector<std::string> events;
};

// Only received frames throw. The other calls do nothing, so tests that indicate no frame can use
// the same stack.
class ThrowingStack : public StackSide {
public:
    void SendComplete(Packet*, StatusCode) override {}
    void IndicateStatus(StatusCode) override {}
    Status IndicateReceive(std::span<const uint8_t>, std::span<const uint8_t>, uint32_t) override {
        throw std::runtime_error("stack fault");
    }
};

class Miniports : public ::testing::Test {
protected:
    void SetUp() override {
        FaultPlan::Global().Reset();
        // Must come before registration, since the handlers dereference this pointer.
        g_miniport = &miniport_;
        miniport_.wrapper = InitializeWrapper(&driver_, u"test");
        ASSERT_NE(miniport_.wrapper, nullptr);
        ASSERT_TRUE(RegisterMiniport(miniport_.wrapper, Characteristics()));
        RegisterUnloadHandler(miniport_.wrapper, Unload);
    }
    void TearDown() override {
        // Unload may still call Halt and the unload handler, and both use g_miniport, so the
        // pointer is cleared afterwards. In a test that has already unloaded the driver, this
        // further call changes nothing.
        driver_.Unload();
        g_miniport = nullptr;
        FaultPlan::Global().Reset();
    }

    // Members are built in this order and destroyed in reverse. driver_ is given pointers to the
    // timers, the log and the observer, so those must stay declared above it.
    ManualClock clock_;
    std::unique_ptr<TimerQueue> timers_ = TimerQueue::CreateDriven(clock_);
    RecordingErrorLog log_;
    Observer observer_;
    DriverObject driver_{DriverOptions{timers_.get(), &log_, &observer_}};
    TestMiniport miniport_;
    MemoryConfigSource config_;
    ThrowingStack stack_;
    CompletionQueue sink_;
};

TEST_F(Miniports, RegistrationNeedsVersionFiveAndEveryHandler) {
    MiniportCharacteristics c = Characteristics();
    c.MajorNdisVersion = 4;
    EXPECT_FALSE(RegisterMiniport(&driver_, c));
    c = Characteristics();
    c.SendPacketsHandler = nullptr;
    EXPECT_FALSE(RegisterMiniport(&driver_, c));
    // The count starts here: SetUp has already made one wrapper, yet 1 means the next request.
    FaultPlan::Global().FailNth(Resource::kWrapper, 1);
    DriverObject other;
    EXPECT_EQ(InitializeWrapper(&other, u"x"), nullptr);
}

TEST_F(Miniports, DevicesAreAnnouncedOnlyAfterASuccessfulInitialize) {
    // AddAdapter must hand back the miniport's own status unchanged, not a general failure code.
    miniport_.initializeStatus = 0xC000009A;
    auto failed = driver_.AddAdapter("a", config_, stack_);
    EXPECT_EQ(failed.status, 0xC000009Au);
    EXPECT_EQ(failed.adapter, nullptr);
    // The device did exist for a moment inside Initialize, so an empty list shows that arrivals
    // are held back until the start has succeeded.
    EXPECT_TRUE(observer_.events.empty());

    miniport_.initializeStatus = kStatusSuccess;
    auto started = driver_.AddAdapter("a", config_, stack_);
    ASSERT_TRUE(started.adapter);
    EXPECT_EQ(started.adapter->Attributes(), 0x60u);
    EXPECT_EQ(observer_.events, (std::vector<std::string>{"+Mini0"}));
    driver_.RemoveAdapter(started.adapter);
    EXPECT_EQ(observer_.events, (std::vector<std::string>{"+Mini0", "-Mini0"}));
    EXPECT_EQ(miniport_.halts, 1);
}

TEST_F(Miniports, HaltedAdaptersTakeNoMoreCalls) {
    auto started = driver_.AddAdapter("a", config_, stack_);
    ASSERT_TRUE(started.adapter);
    driver_.RemoveAdapter(started.adapter);
    // Removing an adapter twice must not halt it twice.
    driver_.RemoveAdapter(started.adapter);
    EXPECT_EQ(miniport_.halts, 1);
    Packet packet;
    Packet* packets[] = {&packet};
    EXPECT_FALSE(started.adapter->SendPackets(packets));
    uint32_t written = 0, needed = 0;
    // The Query and Reset stubs return success, so this status can only come from the adapter
    // turning the call away before it reaches them.
    EXPECT_EQ(started.adapter->QueryInformation(1, {}, &written, &needed), kStatusInvalidDeviceRequest);
    bool addressing = true;
    EXPECT_EQ(started.adapter->Reset(&addressing), kStatusInvalidDeviceRequest);
}

TEST_F(Miniports, AStackFaultOnAReceivedFrameIsReported) {
    auto started = driver_.AddAdapter("a", config_, stack_);
    ASSERT_TRUE(started.adapter);
    // Fourteen bytes is the length of an Ethernet header: two 6-byte addresses and a 2-byte type.
    // The exception from ThrowingStack must come back as false and not escape to the caller.
    const uint8_t header[14] = {};
    EXPECT_FALSE(started.adapter->EthIndicateReceive(header, {}, 0));
}

TEST_F(Miniports, ErrorLogEntriesNameTheAdapter) {
    auto started = driver_.AddAdapter("qv3", config_, stack_);
    ASSERT_TRUE(started.adapter);
    const uint32_t values[] = {1030};
    started.adapter->WriteErrorLogEntry(0xC0001389, values);
    ASSERT_EQ(log_.Entries().size(), 1u);
    EXPECT_EQ(log_.Entries()[0].adapter, "qv3");
    // The code is printed in lower-case hexadecimal, the values in decimal.
    EXPECT_EQ(FormatErrorLogEntry("qv3", 0xC0001389, values),
              "qvdrv: error log entry 0xc0001389 adapter qv3 values 1030");
}

// The adapter is never removed by hand, so the one halt must come from the first Unload. The
// second Unload must repeat neither the halt nor the handler, and no adapter can be added
// afterwards.
TEST_F(Miniports, UnloadHaltsWhatIsLeftAndCallsTheHandlerOnce) {
    ASSERT_TRUE(driver_.AddAdapter("a", config_, stack_).adapter);
    driver_.Unload();
    driver_.Unload();
    EXPECT_EQ(miniport_.halts, 1);
    EXPECT_EQ(miniport_.unloads, 1);
    EXPECT_EQ(driver_.AddAdapter("b", config_, stack_).status, kStatusUnsuccessful);
}

struct NameCase {
    const char* label;
    std::u16string name;
    std::u16string link;
    uint32_t error;
};

// GoogleTest finds this by argument-dependent lookup and shows the label for a failing row instead
// of the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class DeviceNames : public Miniports, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DeviceNames, UnsafeOrClashingNamesAreRefused) {
    // Gives the two clashing rows something to collide with. The other rows must fail on their
    // spelling alone.
    ASSERT_TRUE(RegisterDevice(&driver_, u"\\Device\\Taken", u"\\DosDevices\\Taken", kTable));
    auto result = RegisterDevice(&driver_, GetParam().name, GetParam().link, kTable);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().win32, GetParam().error);
}

// Each clashing row repeats just one of the two names, in another case: TAKEN with a fresh link,
// then taken with a fresh device name. Both must be refused, so the device name and the link are
// each compared without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceNames,
    ::testing::Values(
        NameCase{"dot-dot", u"\\Device\\A", u"\\DosDevices\\..", win32::kInvalidName},
        NameCase{"dot", u"\\Device\\A", u"\\DosDevices\\.", win32::kInvalidName},
        NameCase{"slash", u"\\Device\\A", u"\\DosDevices\\a/b", win32::kInvalidName},
        NameCase{"backslash", u"\\Device\\A", u"\\DosDevices\\a\\b", win32::kInvalidName},
        NameCase{"empty link", u"\\Device\\A", u"\\DosDevices\\", win32::kInvalidName},
        NameCase{"control character", u"\\Device\\A", u"\\DosDevices\\a\nb", win32::kInvalidName},
        NameCase{"other namespace", u"\\Device\\A", u"\\Global\\A", win32::kInvalidName},
        NameCase{"empty name", u"\\Device\\", u"\\DosDevices\\A", win32::kInvalidName},
        NameCase{"too long", u"\\Device\\A", u"\\DosDevices\\" + std::u16string(256, u'x'),
                 win32::kInvalidName},
        NameCase{"same name", u"\\Device\\TAKEN", u"\\DosDevices\\Other", win32::kAlreadyExists},
        NameCase{"same link", u"\\Device\\Other", u"\\DosDevices\\taken", win32::kAlreadyExists}));

TEST_F(Miniports, DevicesOpenByTheirUserNameWithoutRegardToCase) {
    auto device = RegisterDevice(&driver_, u"\\Device\\ZR32{AB}", u"\\DosDevices\\ZR32{AB}", kTable);
    ASSERT_TRUE(device);
    EXPECT_EQ(driver_.OpenDevice("ZR32{AB}", sink_).error().win32, win32::kFileNotFound);  // initializing
    (*device)->Flags &= ~kDoDeviceInitializing;
    // Unescaped, the last spelling is \\.\ZR32{AB}, the Win32 device prefix before the user name.
    for (const char* name : {"ZR32{AB}", "zr32{ab}", "\\\\.\\ZR32{AB}"}) {
        auto opened = driver_.OpenDevice(name, sink_);
        ASSERT_TRUE(opened) << name;
        EXPECT_EQ(opened->status, kStatusSuccess);
        // The device keeps the spelling it was registered with, even when it was opened in lower
        // case.
        EXPECT_EQ(opened->handle->Device().Name(), "\\Device\\ZR32{AB}");
    }
    EXPECT_EQ(driver_.OpenDevice("ZR32{AC}", sink_).error().win32, win32::kFileNotFound);

    // Opened before the device is deregistered, to show that removal stops new opens but leaves
    // this handle working.
    auto opened = driver_.OpenDevice("ZR32{AB}", sink_);
    ASSERT_TRUE(opened);
    DeregisterDevice(*device);
    EXPECT_EQ(driver_.OpenDevice("ZR32{AB}", sink_).error().win32, win32::kFileNotFound);
    // A handle still open keeps reaching the device's routines.
    EXPECT_TRUE(opened->handle->Device().Deleted());
    ASSERT_TRUE(opened->handle->Read(1, 4));
    EXPECT_EQ(sink_.Take(1)->status, kStatusSuccess);
}

TEST_F(Miniports, DeviceRegistrationIsRefusable) {
    // Both names are acceptable and unused, so the refusal can only come from the plan, and it is
    // reported as lack of memory.
    FaultPlan::Global().FailNth(Resource::kDevice, 1);
    auto device = RegisterDevice(&driver_, u"\\Device\\X", u"\\DosDevices\\X", kTable);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().win32, win32::kNotEnoughMemory);
}

}  // namespace
}  // namespace qv::platform::ndis
