#pragma once

#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/netdev/device_store.h"

namespace qv::platform {

// A device's state change, as the class installer's property change carries it.
enum class DeviceStateChange { kEnable, kDisable, kRestart };
// Global: the lasting state, kept in the device store. Configuration-specific: the
// state now, carried out by the driver host.
enum class DeviceChangeScope { kGlobal, kConfigSpecific };

// What the configuration manager tells of a device node.
struct DeviceNodeStatus {
    bool started = false;   // its adapter runs (and its device can be opened)
    bool disabled = false;  // turned off; it stays listed
};

// Device management of the network adapters (the part of SetupAPI and the
// configuration manager the system uses): the device nodes of the device store, whose
// adapters the driver host runs. Abstract, so that the adapter control can be tested
// on a fake.
class NetDeviceManager {
public:
    virtual ~NetDeviceManager() = default;

    // The present network devices in instance order (a disabled one is present).
    virtual Result<std::vector<NetDevice>> Enumerate() const = 0;
    // A new device with the hardware id, registered and asked to start; its
    // NetCfgInstanceId is in the result. On failure nothing of it stays.
    virtual Result<NetDevice> Install(std::string_view hardwareId) = 0;
    // The device node and its driver key go, and its adapter with its interface.
    virtual Status Remove(const NetDevice& device) = 0;

    // The two steps of a state change in one scope: the change's parameters are
    // checked against the device (Prepare), then the change is made (Apply).
    virtual Status PrepareStateChange(const NetDevice& device, DeviceChangeScope scope) = 0;
    virtual Status ApplyStateChange(const NetDevice& device, DeviceStateChange change,
                                    DeviceChangeScope scope) = 0;

    // An unreadable status is an error; a device whose adapter is not running (or no
    // driver host) is simply not started.
    virtual Result<DeviceNodeStatus> GetStatus(const NetDevice& device) const = 0;
    virtual Result<RegKey> OpenDriverKey(const NetDevice& device, bool writable) const = 0;

    // Both steps in both scopes, global first.
    Status ChangeState(const NetDevice& device, DeviceStateChange change);
};

// The real one: the device store and the driver host's control socket.
class HostDeviceManager : public NetDeviceManager {
public:
    explicit HostDeviceManager(DeviceStore store = DeviceStore()) : store_(std::move(store)) {}

    Result<std::vector<NetDevice>> Enumerate() const override;
    Result<NetDevice> Install(std::string_view hardwareId) override;
    Status Remove(const NetDevice& device) override;
    Status PrepareStateChange(const NetDevice& device, DeviceChangeScope scope) override;
    Status ApplyStateChange(const NetDevice& device, DeviceStateChange change,
                            DeviceChangeScope scope) override;
    Result<DeviceNodeStatus> GetStatus(const NetDevice& device) const override;
    Result<RegKey> OpenDriverKey(const NetDevice& device, bool writable) const override;

    const DeviceStore& store() const { return store_; }

private:
    DeviceStore store_;
};

// The description new adapters get.
inline constexpr std::string_view kAdapterDescription = "Quvo LAN Adapter";

}  // namespace qv::platform
