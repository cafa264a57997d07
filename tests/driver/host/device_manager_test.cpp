// Device management over the device store and the driver host's control socket.
#include "platform/netdev/device_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/netdev/device_paths.h"
#include "platform/netdev/host_control.h"
#include "platform/netdev/netdev_error.h"
#include "tests/driver/host/host_fixture.h"

using namespace qv::platform;

namespace drvhost_test {
namespace {

// The base fixture is built first, so its isolated folders are in place before manager_ exists.
// The manager gets no reference to the fixture's store or host, so the two sides meet through what
// they share outside these objects.
class DeviceManagerTest : public HostTest {
protected:
    HostDeviceManager manager_;

    // Tells whether the device's socket path exists, not whether anything listens on it. The path
    // result is dereferenced unchecked, so the device needs a usable netCfgInstanceId.
    bool SocketThere(const NetDevice& device) {
        auto path = DeviceSocketPath("ZR32" + device.netCfgInstanceId);
        return ::access(path->c_str(), F_OK) == 0;
    }
};

TEST_F(DeviceManagerTest, AStartedDeviceIsListedWithItsStatus) {
    auto devices = manager_.Enumerate();
    ASSERT_TRUE(devices.ok());
    ASSERT_EQ(devices->size(), 1u);
    auto status = manager_.GetStatus(devices->front());
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status->started);
    EXPECT_FALSE(status->disabled);
    auto key = manager_.OpenDriverKey(devices->front(), false);
    ASSERT_TRUE(key.ok());
    // Comparing the id ties the listed device to the one SetUp added, which the count of one alone
    // would not show.
    EXPECT_EQ(key->GetValue("NetCfgInstanceId")->text, device_.netCfgInstanceId);
}

TEST_F(DeviceManagerTest, DisablingStopsTheAdapterAndKeepsItListed) {
    ASSERT_TRUE(manager_.ChangeState(device_, DeviceStateChange::kDisable).ok());
    auto status = manager_.GetStatus(device_);
    EXPECT_FALSE(status->started);
    EXPECT_TRUE(status->disabled);
    EXPECT_FALSE(SocketThere(device_));
    // Link() dereferences the factory's pointer, so this line also relies on the host keeping the
    // link of a disabled adapter open.
    EXPECT_FALSE(Link().Up());
    EXPECT_EQ(manager_.Enumerate()->size(), 1u);

    // The host started anew keeps it off.
    StopHost();
    // StartHost builds a new DriverHost over the same store, so the disabled state has to come
    // from what was stored, not from the old host's memory.
    StartHost();
    EXPECT_FALSE(manager_.GetStatus(device_)->started);

    ASSERT_TRUE(manager_.ChangeState(device_, DeviceStateChange::kEnable).ok());
    EXPECT_TRUE(manager_.GetStatus(device_)->started);
    EXPECT_TRUE(SocketThere(device_));
    // Link() looks the link up again here. A pointer kept from before StopHost would refer to a
    // link the old host had owned.
    EXPECT_TRUE(Link().Up());
}

// The adapter halts under a program's open handle: a posted write it sent is a frame lost
// (counted, never on the link), and once the program knows, posting fails as any request.
TEST_F(DeviceManagerTest, APostedWriteToAnAdapterHaltedUnderAnOpenHandleIsALostFrame) {
    // The handle has to be opened before the disabling, because a disabled device has no socket
    // left to connect to.
    auto file = Open();
    ASSERT_TRUE(file);
    ASSERT_TRUE(manager_.ChangeState(device_, DeviceStateChange::kDisable).ok());
    uint64_t refused = 0, posted = 0;
    // With 5 ms of sleep a turn, 6000 turns give the loss at least 30 seconds to show before the
    // loop gives up.
    for (int i = 0; i < 6000; ++i) {
        auto sent = file->PostWrite(TestFrame(60));
        if (!sent.ok()) {
            EXPECT_EQ(sent.error().win32, win32::kDeviceNotConnected);
            ++refused;
            break;
        }
        // Counts accepted posts only, as a refused one has left the loop already. If the first
        // frame is counted lost at once, the loop ends with 1 of 1; if not, a second is posted and
        // both must be counted.
        ++posted;
        (void)file->FlushWrites();
        if (file->LostWrites() == posted) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Each posted write was counted lost, or the handle ended first (then it is counted
    // when the connection could not carry it).
    EXPECT_TRUE(file->LostWrites() == posted || refused == 1) << file->LostWrites() << " of " << posted;
    EXPECT_TRUE(Link().Written().empty());
    EXPECT_EQ(file->ProtocolFaults(), 0u);
}

TEST_F(DeviceManagerTest, ARestartReadsTheParametersAgain) {
    auto key = manager_.OpenDriverKey(device_, true);
    ASSERT_TRUE(key->SetValue("MTU", RegValue::Dword(1280)).ok());
    ASSERT_TRUE(key->SetValue("NetworkAddress", RegValue::String("02-00-5E-10-20-30")).ok());
    ASSERT_TRUE(Registry()
                    .OpenKey(ConnectionKeyPath(device_.netCfgInstanceId), true)
                    ->SetValue("Name", RegValue::String("Quvo #1"))
                    .ok());
    // The new values are stored by now, yet the running adapter still has its old MTU. This shows
    // that the restart below applies them, not the writing of the key.
    EXPECT_EQ(Link().Mtu(), 1354u);
    ASSERT_TRUE(manager_.ChangeState(device_, DeviceStateChange::kRestart).ok());
    EXPECT_EQ(Link().Mtu(), 1280u);
    // The text "02-00-5E-10-20-30" from the driver key has become six bytes, one for each pair of
    // hex digits.
    EXPECT_EQ(Link().Address(), (std::array<uint8_t, 6>{0x02, 0x00, 0x5E, 0x10, 0x20, 0x30}));
    EXPECT_EQ(Link().Alias(), "Quvo #1");
    // The device is offered again under the same name.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(manager_.ChangeState(device_, DeviceStateChange::kRestart).ok());
    // After twenty more restarts a socket left behind or not offered again would show here, and
    // the Open below proves that it also accepts a program.
    EXPECT_TRUE(SocketThere(device_));
    EXPECT_TRUE(Open());
}

TEST_F(DeviceManagerTest, InstallAndRemoveAFurtherAdapter) {
    auto added = manager_.Install("QVLanAdapter");
    ASSERT_TRUE(added.ok()) << added.error().win32;
    // The fixture's adapter is in the store already, so the further one gets the name qv1. The
    // next test depends on this name too.
    EXPECT_EQ(added->interfaceName, "qv1");
    EXPECT_TRUE(manager_.GetStatus(*added)->started);
    EXPECT_TRUE(SocketThere(*added));
    FakeLink* link = links_.Link("qv1");
    ASSERT_NE(link, nullptr);

    ASSERT_TRUE(manager_.Remove(*added).ok());
    // The factory is asked again instead of using link, which dangles once the host has destroyed
    // the FakeLink.
    EXPECT_EQ(links_.Link("qv1"), nullptr);  // the host let go of the interface
    EXPECT_FALSE(SocketThere(*added));
    EXPECT_EQ(manager_.Enumerate()->size(), 1u);
    // The NetDevice in added is a plain value that outlives the device, so asking for its status
    // must give an error and not old data.
    EXPECT_EQ(manager_.GetStatus(*added).error().win32, win32::kFileNotFound);
}

TEST_F(DeviceManagerTest, AnAdapterTheHostCannotStartIsNotInstalled) {
    // The refusal must be set before Install, as it acts when the host opens the link. The factory
    // then answers kAlreadyExists for qv1.
    links_.Refuse("qv1");
    auto added = manager_.Install("QVLanAdapter");
    ASSERT_FALSE(added.ok());
    // The count is still one, so the failed installation left no entry in the store.
    EXPECT_EQ(manager_.Enumerate()->size(), 1u);
}

TEST_F(DeviceManagerTest, WithoutAHostNothingIsStartedOrInstalled) {
    // Listing and status still work from here on without a host, while requests that need one fail
    // with kServiceNotActive. TearDown calls StopHost again, which does nothing once host_ is
    // null.
    StopHost();
    auto status = manager_.GetStatus(device_);
    ASSERT_TRUE(status.ok());
    EXPECT_FALSE(status->started);
    EXPECT_EQ(manager_.Install("QVLanAdapter").error().win32, win32::kServiceNotActive);
    EXPECT_EQ(manager_.Enumerate()->size(), 1u);
    EXPECT_EQ(manager_.PrepareStateChange(device_, DeviceChangeScope::kConfigSpecific).error().win32,
              win32::kServiceNotActive);
    EXPECT_EQ(AskDriverHost(HostOperation::kQuery, device_.instanceId).error().win32,
              win32::kServiceNotActive);
}

}  // namespace
}  // namespace drvhost_test
