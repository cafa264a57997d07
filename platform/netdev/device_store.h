#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/registry/registry.h"

namespace qv::platform {

// The keys of the network adapters in the registry store, laid out as the system's code
// finds them: the device nodes under kNetEnumKey, each with its driver key under
// kNetClassKey (the driver's parameters, NetCfgInstanceId) and its connection under
// kNetworkConnectionsKey (the connection name). The device list, the driver host's
// parameter reads and the installer all go through these keys, so they agree.
inline constexpr std::string_view kNetClassGuid = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
inline constexpr std::string_view kNetEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\ROOT\\NET";
inline constexpr std::string_view kNetClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
inline constexpr std::string_view kNetworkConnectionsKey =
    "SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

// Value names of a device node (the last one is ours: the Linux interface).
inline constexpr std::string_view kDeviceHardwareIdValue = "HardwareID";
inline constexpr std::string_view kDeviceDriverValue = "Driver";
inline constexpr std::string_view kDeviceConfigFlagsValue = "ConfigFlags";
inline constexpr std::string_view kDeviceDescriptionValue = "DeviceDesc";
inline constexpr std::string_view kDeviceClassGuidValue = "ClassGUID";
inline constexpr std::string_view kDeviceInterfaceNameValue = "InterfaceName";
// In the driver key and the connection key.
inline constexpr std::string_view kNetCfgInstanceIdValue = "NetCfgInstanceId";
inline constexpr std::string_view kConnectionNameValue = "Name";
inline constexpr std::string_view kConnectionPnpInstanceIdValue = "PnpInstanceID";

// The node is disabled (it stays listed, its adapter is not started).
inline constexpr uint32_t kConfigFlagDisabled = 0x00000001;

// One network adapter's device node as the store keeps it.
struct NetDevice {
    std::string instanceId;                // "ROOT\NET\0000": the node's own id
    std::vector<std::string> hardwareIds;  // the hardware-id property
    std::string description;
    std::string driverKey;         // the driver key's path in the store
    std::string netCfgInstanceId;  // as stored; empty when the driver key has none
    std::string interfaceName;     // the TAP interface, "qv0"
    bool disabled = false;

    bool operator==(const NetDevice&) const = default;
};

// What the store holds about the adapters, and the only code that changes the layout.
// Changes of several keys are serialised across processes by a named mutex and written
// in an order that never lists a device whose keys are not all there.
class DeviceStore {
public:
    explicit DeviceStore(Registry registry = Registry()) : registry_(std::move(registry)) {}

    // Every device node in instance order; a node without an interface name (half
    // written or damaged) is left out.
    Result<std::vector<NetDevice>> List() const;
    // kFileNotFound when there is no such node.
    Result<NetDevice> Get(std::string_view instanceId) const;
    // The node whose driver key holds this NetCfgInstanceId, without regard to case.
    Result<NetDevice> FindByNetCfgInstanceId(std::string_view netCfgInstanceId) const;

    // A new node: the next free instance number, a fresh NetCfgInstanceId, the lowest
    // free interface name "qvN" and a connection named after the interface.
    Result<NetDevice> Add(std::string_view hardwareId, std::string_view description);
    // The node and its driver key. The connection key stays; its owner removes it.
    Status Remove(std::string_view instanceId);
    Status SetDisabled(std::string_view instanceId, bool disabled);

    Result<RegKey> OpenDeviceKey(std::string_view instanceId, bool writable) const;
    Result<RegKey> OpenDriverKey(const NetDevice& device, bool writable) const;
    // The connection's name (the interface alias); kFileNotFound when it has none.
    Result<std::string> ConnectionName(std::string_view netCfgInstanceId) const;

    const Registry& registry() const { return registry_; }

private:
    Result<NetDevice> Read(const std::string& instanceNumber) const;
    Status WriteNewDevice(const NetDevice& device, const std::string& number, std::string_view hardwareId);

    Registry registry_;
};

// The key of a connection: kNetworkConnectionsKey\{id}\Connection.
std::string ConnectionKeyPath(std::string_view netCfgInstanceId);
// A fresh NetCfgInstanceId, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in capitals.
Result<std::string> NewNetCfgInstanceId();

}  // namespace qv::platform
