// Every resource the driver asks for, refused in turn: the start fails with the right
// status and error log entry, and everything made so far is given back.

#include "tests/driver/driver_fixture.h"

namespace zrdrv_test {
namespace {

using ndis::Resource;

struct FailureCase {
    const char* label;
    Resource resource;
    NDIS_STATUS status;
    std::optional<uint32_t> errorLogValue;  // the out-of-resources entry's value
};

// GoogleTest finds this by argument-dependent lookup and names the case by its label in failure
// messages.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

class StartResources : public DriverTest, public ::testing::WithParamInterface<FailureCase> {};

// A first good start counts the requests for the resource; then one start per request is made with
// just that request refused. With RxNum at 4, the receive buffer case fails with 0, 1, 2 and 3
// buffers already taken.
TEST_P(StartResources, EachRefusalFailsTheStartCleanly) {
    const FailureCase& c = GetParam();
    // How often a good start asks for the resource.
    config_.Set("RxNum", 4u);
    Start();
    const uint32_t requests = ndis::FaultPlan::Global().Requests(c.resource);
    // With no requests the loop below would not run and the test would pass without checking
    // anything.
    ASSERT_GT(requests, 0u);
    Halt();

    for (uint32_t n = 1; n <= requests; ++n) {
        SCOPED_TRACE(n);
        // Clears the previous round's plan and counts, so n counts from this start. It has to come
        // before FailNth, or it would wipe the new plan.
        ndis::FaultPlan::Global().Reset();
        errorLog_.Clear();
        ndis::FaultPlan::Global().FailNth(c.resource, n);
        auto start = TryStart();
        EXPECT_EQ(start.status, c.status);
        EXPECT_EQ(start.adapter, nullptr);
        EXPECT_EQ(Context(), nullptr);
        EXPECT_TRUE(driver_->Devices().empty());
        EXPECT_EQ(ndis::LiveAllocations(ZRDRV_POOL_TAG), 0u);
        auto entries = errorLog_.Entries();
        if (c.errorLogValue) {
            // ASSERT, since entries[0] is read next.
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].errorCode, NDIS_ERROR_CODE_OUT_OF_RESOURCES);
            EXPECT_EQ(entries[0].values, std::vector<uint32_t>{*c.errorLogValue});
            EXPECT_EQ(entries[0].adapter, "qv0");
        } else {
            EXPECT_TRUE(entries.empty());
        }
    }
    // Nothing lingers: the next start works.
    ndis::FaultPlan::Global().Reset();
    Start();
}

// Only the two pools and the receive buffers expect a log entry; for the other rows the log must
// stay empty.
INSTANTIATE_TEST_SUITE_P(
    Table, StartResources,
    ::testing::Values(
        // The context, the device name prefix, the instance id.
        FailureCase{"memory", Resource::kMemory, STATUS_INSUFFICIENT_RESOURCES, std::nullopt},
        FailureCase{"configuration", Resource::kConfiguration, NDIS_STATUS_RESOURCES, std::nullopt},
        FailureCase{"packet pool", Resource::kPacketPool, STATUS_INSUFFICIENT_RESOURCES,
                    ZRDRV_ERRLOG_PACKET_POOL},
        FailureCase{"buffer pool", Resource::kBufferPool, STATUS_INSUFFICIENT_RESOURCES,
                    ZRDRV_ERRLOG_BUFFER_POOL},
        FailureCase{"receive buffers", Resource::kLookasideEntry, STATUS_INSUFFICIENT_RESOURCES,
                    ZRDRV_ERRLOG_RECEIVE_BUFFER},
        FailureCase{"device", Resource::kDevice, NDIS_STATUS_RESOURCES, std::nullopt}));

TEST_F(DriverTest, EveryReceiveBufferIsAskedForAndGivenBack) {
    config_.Set("RxNum", 5u);
    Start();
    EXPECT_EQ(ndis::FaultPlan::Global().Requests(Resource::kLookasideEntry), 5u);
    // The start takes all five entries and holds them until the halt. They are looked at before
    // Halt, while Context() still points to the adapter.
    EXPECT_EQ(Context()->RecvBufferLookaside.Outstanding(), 5u);
    // 4146 bytes: 4114, the longest frame a write may carry, and 32 more.
    EXPECT_EQ(Context()->RecvBufferLookaside.EntrySize(), 4114u + 32u);
    EXPECT_EQ(Context()->Flags & ZRDRV_FLAG_LOOKASIDE_INITIALIZED, ZRDRV_FLAG_LOOKASIDE_INITIALIZED);
    Halt();
    EXPECT_EQ(ndis::LiveAllocations(ZRDRV_POOL_TAG), 0u);
}

// Does without the fixture, whose SetUp insists that DriverEntry succeeds.
TEST(DriverEntryResources, ARefusedWrapperFailsTheEntry) {
    ndis::FaultPlan::Global().Reset();
    ndis::DriverObject driver;
    ndis::FaultPlan::Global().FailNth(Resource::kWrapper, 1);
    EXPECT_EQ(DriverEntry(&driver, u"x"), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(g_ZrDrv.WrapperHandle, nullptr);
    ndis::MemoryConfigSource config;
    FakeStack stack;
    // A driver object whose entry failed must refuse adapters as well.
    EXPECT_EQ(driver.AddAdapter("qv0", config, stack).status, ndis::kStatusUnsuccessful);
    // The plan is global, so it is cleared here for whichever test runs next.
    ndis::FaultPlan::Global().Reset();
}

}  // namespace
}  // namespace zrdrv_test
