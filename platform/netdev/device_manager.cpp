/*
 * Carries out changes to network adapters in two places: the device store, which keeps the lasting
 * record, and the driver host, which is asked over AskDriverHost to act on it. The store is
 * changed first, because kApply tells the host to bring the adapter to whatever its record says.
 * Install, Remove and ChangeState all follow that order, and GetStatus joins the answers of both
 * sides.
 */
#include "platform/netdev/device_manager.h"

#include "platform/netdev/host_control.h"
#include "platform/netdev/netdev_error.h"

namespace qv::platform {

Status NetDeviceManager::ChangeState(const NetDevice& device, DeviceStateChange change) {
    for (DeviceChangeScope scope : {DeviceChangeScope::kGlobal, DeviceChangeScope::kConfigSpecific}) {
        // The first error ends the change, so the host is not asked to apply a record that could
        // not be written. Disabling, for example, sets the flag in the global pass and stops the
        // adapter in the second.
        if (auto prepared = PrepareStateChange(device, scope); !prepared) return prepared;
        if (auto applied = ApplyStateChange(device, change, scope); !applied) return applied;
    }
    return {};
}

Result<std::vector<NetDevice>> HostDeviceManager::Enumerate() const { return store_.List(); }

Result<NetDevice> HostDeviceManager::Install(std::string_view hardwareId) {
    if (hardwareId.empty()) return Error{win32::kInvalidParameter};
    auto device = store_.Add(hardwareId, kAdapterDescription);
    if (!device) return device;
    auto started = AskDriverHost(HostOperation::kApply, device->instanceId);
    // Any host error undoes the installation, even when no host is running. The connection key is
    // deleted separately because the store's Remove takes only the node and the driver key.
    if (!started) {
        (void)store_.Remove(device->instanceId);
        (void)store_.registry().DeleteKeyTree(std::string(kNetworkConnectionsKey) + "\\" +
                                              device->netCfgInstanceId);
        return started.error();
    }
    return device;
}

Status HostDeviceManager::Remove(const NetDevice& device) {
    if (auto removed = store_.Remove(device.instanceId); !removed) return removed;
    // Without a host nothing runs the adapter; its interface goes with the next boot.
    auto applied = AskDriverHost(HostOperation::kApply, device.instanceId);
    if (!applied && applied.error().win32 != win32::kServiceNotActive) return applied.error();
    return {};
}

Status HostDeviceManager::PrepareStateChange(const NetDevice& device, DeviceChangeScope scope) {
    if (scope == DeviceChangeScope::kGlobal) {
        // Opening the key for writing shows that the node exists and can be changed; the handle
        // itself is dropped.
        auto key = store_.OpenDeviceKey(device.instanceId, true);
        if (!key) return key.error();
        return {};
    }
    // Only whether the host answers for this device matters here, not the state it reports.
    auto state = AskDriverHost(HostOperation::kQuery, device.instanceId);
    if (!state) return state.error();
    return {};
}

Status HostDeviceManager::ApplyStateChange(const NetDevice& device, DeviceStateChange change,
                                           DeviceChangeScope scope) {
    if (scope == DeviceChangeScope::kGlobal) {
        // A restart leaves no lasting trace, so the record stays as it is.
        if (change == DeviceStateChange::kRestart) return {};
        return store_.SetDisabled(device.instanceId, change == DeviceStateChange::kDisable);
    }
    // Enable and disable both go out as kApply, since the global pass has already put the wanted
    // state in the record. A restart changes no record and must be named.
    auto operation = change == DeviceStateChange::kRestart ? HostOperation::kRestart : HostOperation::kApply;
    auto state = AskDriverHost(operation, device.instanceId);
    if (!state) return state.error();
    return {};
}

Result<DeviceNodeStatus> HostDeviceManager::GetStatus(const NetDevice& device) const {
    auto record = store_.Get(device.instanceId);
    if (!record) return record.error();
    DeviceNodeStatus status;
    status.disabled = record->disabled;
    auto state = AskDriverHost(HostOperation::kQuery, device.instanceId);
    // Without a running host, started keeps its default of false; any other host error makes the
    // whole status unreadable.
    if (state) {
        status.started = *state == HostDeviceState::kStarted;
    } else if (state.error().win32 != win32::kServiceNotActive) {
        return state.error();
    }
    return status;
}

Result<RegKey> HostDeviceManager::OpenDriverKey(const NetDevice& device, bool writable) const {
    return store_.OpenDriverKey(device, writable);
}

}  // namespace qv::platform
