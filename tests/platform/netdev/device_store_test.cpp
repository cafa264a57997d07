// The adapters' keys in the registry store: what the device list, the driver host and
// the installer all read.
#include "platform/netdev/device_store.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/base/text.h"
#include "platform/netdev/interface_name.h"
#include "tests/support/test_env.h"

using namespace qv::platform;

namespace {

// GoogleTest builds a new fixture for every test, so each starts with no devices and numbering
// begins at 0000 and qv0 again. The order of the members matters: folders_ is constructed before
// store_ and destroyed after it, so the store exists only while the isolated folders do.
class DeviceStoreTest : public ::testing::Test {
protected:
    qvtest::IsolatedFolders folders_;
    DeviceStore store_;
};

TEST_F(DeviceStoreTest, AnAddedDeviceIsListedWithItsKeys) {
    auto added = store_.Add("QVLanAdapter", "Quvo LAN Adapter");
    ASSERT_TRUE(added.ok()) << added.error().win32;
    EXPECT_EQ(added->instanceId, "ROOT\\NET\\0000");
    EXPECT_EQ(added->interfaceName, "qv0");
    EXPECT_EQ(added->hardwareIds, std::vector<std::string>{"QVLanAdapter"});
    EXPECT_FALSE(added->disabled);
    // Braces, upper-case digits, a 4 leading the third group and 8, 9, A or B leading the fourth:
    // the form of a random (version 4) UUID.
    EXPECT_TRUE(std::regex_match(
        added->netCfgInstanceId,
        std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})")))
        << added->netCfgInstanceId;

    auto listed = store_.List();
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    // Add returns a description and List reads one back from the store; comparing them whole
    // catches a field that was returned but not stored.
    EXPECT_EQ(listed->front(), *added);

    // The keys where the adapter control and the driver look for them.
    Registry registry;
    // The first device's driver key ends in 0000, like its instance id.
    auto driverKey = registry.OpenKey(
        "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000");
    ASSERT_TRUE(driverKey.ok());
    EXPECT_EQ(driverKey->GetValue("NetCfgInstanceId")->text, added->netCfgInstanceId);
    auto connection = registry.OpenKey(
        "SYSTEM\\CurrentControlSet\\Control\\Network\\"
        "{4D36E972-E325-11CE-BFC1-08002bE10318}\\" +
        added->netCfgInstanceId + "\\Connection");
    ASSERT_TRUE(connection.ok());
    EXPECT_EQ(connection->GetValue("Name")->text, "qv0");
    // The id is stored in upper case and asked for in lower case, so this lookup must ignore case
    // too.
    EXPECT_EQ(*store_.ConnectionName(ToLowerAscii(added->netCfgInstanceId)), "qv0");
}

// Two devices with the same hardware id are told apart by instance id, interface name and
// NetCfgInstanceId. Both lookups take lower-case input and must find the second device, not just
// the first in the list.
TEST_F(DeviceStoreTest, DevicesAreFoundByTheirIdWithoutRegardToCase) {
    auto first = store_.Add("QVLanAdapter", "a");
    auto second = store_.Add("QVLanAdapter", "b");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(second->interfaceName, "qv1");
    EXPECT_NE(first->netCfgInstanceId, second->netCfgInstanceId);
    auto found = store_.FindByNetCfgInstanceId(ToLowerAscii(second->netCfgInstanceId));
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->instanceId, "ROOT\\NET\\0001");
    // A well-formed id that no device has gives kFileNotFound, which keeps "no such device" apart
    // from a malformed answer.
    EXPECT_EQ(store_.FindByNetCfgInstanceId("{00000000-0000-0000-0000-000000000000}").error().win32,
              win32::kFileNotFound);
    EXPECT_EQ(store_.Get("root\\net\\0001")->interfaceName, "qv1");
    EXPECT_EQ(store_.Get("ROOT\\NET\\12").error().win32, win32::kFileNotFound);
}

TEST_F(DeviceStoreTest, ADisabledDeviceStaysListed) {
    auto added = store_.Add("QVLanAdapter", "a");
    ASSERT_TRUE(added.ok());
    // Disabling sets a flag on the stored device and takes nothing away, so the same instance id
    // can enable it again below.
    ASSERT_TRUE(store_.SetDisabled(added->instanceId, true).ok());
    auto listed = store_.List();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE(listed->front().disabled);
    ASSERT_TRUE(store_.SetDisabled(added->instanceId, false).ok());
    EXPECT_FALSE(store_.Get(added->instanceId)->disabled);
}

TEST_F(DeviceStoreTest, ARemovedDeviceFreesItsNumberAndInterfaceName) {
    auto first = store_.Add("QVLanAdapter", "a");
    auto second = store_.Add("QVLanAdapter", "b");
    ASSERT_TRUE(store_.Remove(first->instanceId).ok());
    auto listed = store_.List();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().instanceId, second->instanceId);
    // The driver key lies outside the device's own node, so Remove has to delete it separately. A
    // fresh Registry does the looking.
    EXPECT_FALSE(Registry().OpenKey(first->driverKey).ok());

    auto third = store_.Add("QVLanAdapter", "c");
    ASSERT_TRUE(third.ok());
    // The lowest free number is taken. One device is left, 0001 with qv1, so numbering by the
    // count of devices would give 1 again and collide with it.
    EXPECT_EQ(third->instanceId, "ROOT\\NET\\0000");
    EXPECT_EQ(third->interfaceName, "qv0");
    EXPECT_EQ(store_.Remove("ROOT\\NET\\0042").error().win32, win32::kFileNotFound);
}

TEST_F(DeviceStoreTest, NodesWithoutAUsableInterfaceNameAreNotListed) {
    Registry registry;
    const std::string half = std::string(kNetEnumKey) + "\\0003";
    // A node with no values at all, as when an installation stopped after creating the key.
    ASSERT_TRUE(registry.CreateKey(half).ok());
    ASSERT_TRUE(registry.CreateKey(std::string(kNetEnumKey) + "\\0004")
                    ->SetValue(kDeviceInterfaceNameValue, RegValue::String("../etc"))
                    .ok());
    // This name has 25 characters; Linux interface names have at most 15.
    ASSERT_TRUE(registry.CreateKey(std::string(kNetEnumKey) + "\\0005")
                    ->SetValue(kDeviceInterfaceNameValue, RegValue::String("a-name-too-long-for-linux"))
                    .ok());
    auto listed = store_.List();
    // Unusable nodes are passed over one by one. They must not make the whole listing fail, or a
    // single bad key would hide the good devices.
    ASSERT_TRUE(listed.ok());
    EXPECT_TRUE(listed->empty());
    // A new device does not take a number that is in use, finished or not.
    EXPECT_EQ(store_.Add("QVLanAdapter", "a")->instanceId, "ROOT\\NET\\0000");
    EXPECT_EQ(store_.Add("QVLanAdapter", "b")->instanceId, "ROOT\\NET\\0001");
}

TEST(InterfaceNameTest, OnlyNamesTheKernelTakesAsTheyAre) {
    for (const char* good : {"qv0", "qv15", "a", "qv-adapter_9"})
        EXPECT_TRUE(IsValidInterfaceName(good)) << good;
    // "sixteen-chars-xx" is one character over the limit of 15, as the kernel's 16-byte field also
    // holds the closing zero. The others are the empty name, the two directory names, and names
    // with a slash, a colon or white space, all of which Linux refuses.
    for (const char* bad : {"", ".", "..", "a/b", "a:1", "a b", "sixteen-chars-xx", "tab\t"})
        EXPECT_FALSE(IsValidInterfaceName(bad)) << bad;
}

}  // namespace
