// The adapter's TCP/IP defaults in the registry store, with the adapter control on a
// device manager of the test's own: the values exactly, the keys' names, and existing
// settings left alone.
#include <gtest/gtest.h>

#include "installer/adapter_tcpip_defaults.h"
#include "platform/netdev/device_manager.h"
#include "platform/registry/registry.h"
#include "service/adapter_control/zr_driver.h"
#include "service/adapter_control/zr_driver_platform.h"
#include "tests/support/test_env.h"

using namespace qv::platform;

namespace {

// The id has upper case hex digits on purpose: a key named {5a1b2c3d-...} can then be told from
// one named as the adapter has it, which the first test relies on.
const std::string kAdapterId = "{5A1B2C3D-0000-4ABC-8DEF-00000000ABCD}";
const std::string kInterfaces = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";
const std::string kAdapters = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Adapters";
const std::string kInterfaces6 = "SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters\\Interfaces";

// One started adapter of the installation's hardware id, or none.
class OneAdapter : public NetDeviceManager {
public:
    // Reads the flag at the time of the call, so a test can take the adapter away after SetUp. No
    // adapter is a successful empty list, not an error.
    Result<std::vector<NetDevice>> Enumerate() const override {
        if (!present) return std::vector<NetDevice>{};
        NetDevice device;
        device.instanceId = "ROOT\\NET\\0000";
        device.hardwareIds = {INSTALLER_ADAPTER_HARDWARE_ID};
        device.description = "Quvo LAN Adapter";
        device.netCfgInstanceId = kAdapterId;
        device.interfaceName = "qv0";
        return std::vector<NetDevice>{device};
    }
    // Installing fails, so code that tried to add an adapter would get an error instead of a
    // second device. Removal and state changes below report success and change nothing.
    Result<NetDevice> Install(std::string_view) override { return Error{win32::kAccessDenied}; }
    Status Remove(const NetDevice&) override { return {}; }
    Status PrepareStateChange(const NetDevice&, DeviceChangeScope) override { return {}; }
    Status ApplyStateChange(const NetDevice&, DeviceStateChange, DeviceChangeScope) override { return {}; }
    Result<DeviceNodeStatus> GetStatus(const NetDevice&) const override {
        return DeviceNodeStatus{true, false};
    }
    // With no driver key to open, the defaults have to be written without one.
    Result<RegKey> OpenDriverKey(const NetDevice&, bool) const override {
        return Error{win32::kFileNotFound};
    }
    bool present = true;
};

// Gives the adapter control the test's device manager in place of the machine's. It keeps a
// reference, so the manager has to outlive it.
class TestPlatform : public CZRDriverPlatform {
public:
    explicit TestPlatform(OneAdapter& manager) : manager_(manager) {}
    NetDeviceManager& DeviceManager() override { return manager_; }
    // Returns at once, so waits in the adapter control cost the tests no time.
    void Sleep(std::chrono::milliseconds) override {}

private:
    OneAdapter& manager_;
};

class TcpipDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        CZRDriver::ForgetAdapters();
        SetZRDriverPlatform(&platform_);
    }
    void TearDown() override {
        // The platform is a member of the fixture and is destroyed after TearDown; without this
        // reset the adapter control would keep a pointer to a dead object.
        SetZRDriverPlatform(nullptr);
        CZRDriver::ForgetAdapters();
    }

    // Lists the values in the order the key gives them. A key that cannot be opened yields the
    // same empty list as a key without values, so tests that need a key to be absent call OpenKey
    // themselves.
    std::vector<std::pair<std::string, RegValue>> Values(const std::string& path) {
        std::vector<std::pair<std::string, RegValue>> values;
        auto key = Registry().OpenKey(path);
        if (!key) return values;
        auto names = key->ValueNames();
        if (!names) return values;
        for (const std::string& name : *names) values.emplace_back(name, *key->GetValue(name));
        return values;
    }

    qvtest::IsolatedFolders folders_;
    // Declared before platform_, which binds a reference to it: members are built in this order
    // and destroyed in reverse.
    OneAdapter manager_;
    TestPlatform platform_{manager_};
};

TEST_F(TcpipDefaultsTest, WritesTheValuesInOrderAndMakesTheIPv6Key) {
    // The result is 1 when the adapter got its defaults, and 0 in the two tests below where
    // nothing is written.
    EXPECT_EQ(SetAdapterTcpipDefaults(), 1);
    using V = RegValue;
    // Compared as a whole list, so a changed type, a missing or extra value, or two values swapped
    // fails the test.
    const std::vector<std::pair<std::string, RegValue>> interfaceValues = {
        {"UseZeroBroadcast", V::Dword(0)},
        {"RegisterAdapterName", V::Dword(0)},
        {"Lease", V::Dword(0)},
        {"LeaseObtainedTime", V::Dword(0)},
        {"T1", V::Dword(0)},
        {"T2", V::Dword(0)},
        {"LeaseTerminatesTime", V::Dword(0)},
        {"AddressType", V::Dword(0)},
        {"IsServerNapAware", V::Dword(0)},
        {"DhcpConnForceBroadcastFlag", V::Dword(1)},
        {"EnableDeadGWDetect", V::Dword(1)},
        {"RegistrationEnabled", V::Dword(1)},
        {"EnableDHCP", V::Dword(1)},
        {"NameServer", V::String("")},
        {"Domain", V::String("")},
        {"DhcpIPAddress", V::String("0.0.0.0")},
        {"DhcpSubnetMask", V::String("255.0.0.0")},
        {"DhcpServer", V::String("255.255.255.255")},
        {"IPAddress", V::MultiString({"0.0.0.0"})},
        {"SubnetMask", V::MultiString({"0.0.0.0"})},
    };
    EXPECT_EQ(Values(kInterfaces + "\\" + kAdapterId), interfaceValues);
    // IpConfig holds a path that begins at Tcpip, not the full path in kInterfaces.
    const std::vector<std::pair<std::string, RegValue>> adapterValues = {
        {"LLInterface", V::String("")},
        {"IpConfig", V::MultiString({"Tcpip\\Parameters\\Interfaces\\" + kAdapterId})},
    };
    EXPECT_EQ(Values(kAdapters + "\\" + kAdapterId), adapterValues);

    // The IPv6 key carries the id in lower case, the IPv4 keys as the adapter has it.
    auto ipv6 = Registry().OpenKey(kInterfaces6);
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(*ipv6->SubKeyNames(), std::vector<std::string>{"{5a1b2c3d-0000-4abc-8def-00000000abcd}"});
    // The id is in upper case here, so this holds whether the lookup misses the lower case key or
    // finds it without values.
    EXPECT_TRUE(Values(kInterfaces6 + "\\" + kAdapterId).empty());
    EXPECT_EQ(*Registry().OpenKey(kInterfaces)->SubKeyNames(), std::vector<std::string>{kAdapterId});
}

TEST_F(TcpipDefaultsTest, AnExistingInterfaceKeyIsLeftAlone) {
    auto existing = Registry().CreateKey(kInterfaces + "\\" + kAdapterId);
    ASSERT_TRUE(existing);
    // Zero is the opposite of the default 1, so an overwrite would show.
    ASSERT_TRUE(existing->SetValue("EnableDHCP", RegValue::Dword(0)));
    EXPECT_EQ(SetAdapterTcpipDefaults(), 0);
    EXPECT_EQ(Values(kInterfaces + "\\" + kAdapterId),
              (std::vector<std::pair<std::string, RegValue>>{{"EnableDHCP", RegValue::Dword(0)}}));
    // An existing IPv4 interface key holds back the other two keys as well, not just its own
    // values.
    EXPECT_FALSE(Registry().OpenKey(kAdapters + "\\" + kAdapterId));
    EXPECT_FALSE(Registry().OpenKey(kInterfaces6));
}

TEST_F(TcpipDefaultsTest, WithoutAnAdapterNothingIsWritten) {
    manager_.present = false;
    EXPECT_EQ(SetAdapterTcpipDefaults(), 0);
    EXPECT_FALSE(Registry().OpenKey(kInterfaces));
}

TEST_F(TcpipDefaultsTest, OpenTcpipRegNamesEachFailure) {
    HRESULT error = S_OK;
    auto adapter = CZRDriver::Create(INSTALLER_ADAPTER_HARDWARE_ID, 0, &error);
    ASSERT_TRUE(adapter);
    // The cases run in this order because the error code is that of the latest call, and the IPv6
    // key must not exist yet. Version 5 is refused with a code of its own; version 4 reaches the
    // store and gives 0x80070002, the HRESULT form of Win32 error 2, file not found.
    EXPECT_FALSE(adapter->OpenTcpipReg(5, false, false));
    EXPECT_EQ(adapter->GetErrorCode(), 0x87030000u);
    EXPECT_FALSE(adapter->OpenTcpipReg(4, false, false));
    EXPECT_EQ(adapter->GetErrorCode(), 0x80070002u);
    EXPECT_FALSE(adapter->OpenTcpipReg(6, true, true));
    EXPECT_EQ(adapter->GetErrorCode(), 0x87030002u);

    ASSERT_TRUE(Registry().CreateKey(kInterfaces6 + "\\" + kAdapterId));
    auto key = adapter->OpenTcpipReg(6, false, false);
    ASSERT_TRUE(key);
    // The earlier 0x87030002 is gone: a successful open sets the code back to 0.
    EXPECT_EQ(adapter->GetErrorCode(), 0u);
    // With the last argument true the parent key is opened, so the path ends without an adapter
    // id.
    auto interfaces = adapter->OpenTcpipReg(6, false, true);
    ASSERT_TRUE(interfaces);
    EXPECT_EQ(interfaces->path(), kInterfaces6);
    EXPECT_FALSE(interfaces->Writable());
}

}  // namespace
