// Nicflip turns one network adapter on or off, or restarts it. It writes nothing and
// keeps no log: its caller reads the exit code.

#include "tools/adapter_state/nicflip.h"

#include "platform/base/text.h"

using qv::platform::DeviceChangeScope;
using qv::platform::DeviceStateChange;
using qv::platform::NetDevice;
using qv::platform::NetDeviceManager;

namespace {

// The driver-key value is read into 128 bytes of UTF-16, terminator included.
constexpr size_t kInstanceIdBufferBytes = 128;

// Yields nothing when the key does not open, the value is absent or its type is not a string, so
// the search can go on to the next device.
std::optional<std::string> ReadNetCfgInstanceId(const NetDeviceManager& manager, const NetDevice& device) {
    auto key = manager.OpenDriverKey(device, false);
    if (!key) return std::nullopt;
    auto value = key->GetValue("NetCfgInstanceId");
    if (!value || value->type != qv::platform::RegType::kString) return std::nullopt;
    // The limit counts UTF-16 units plus the terminator: 63 units need (63 + 1) * 2 = 128 bytes
    // and pass, 64 need 130 and are refused.
    if ((qv::platform::Utf16Length(value->text) + 1) * sizeof(char16_t) > kInstanceIdBufferBytes)
        return std::nullopt;
    return value->text;
}

}  // namespace

std::optional<NetDevice> FindDeviceByInstanceId(const NetDeviceManager& manager,
                                                std::string_view netCfgInstanceId) {
    auto devices = manager.Enumerate();
    // A failed enumeration looks the same to the caller as no match; RunNicflip returns
    // NICFLIP_DEVICE_NOT_FOUND for both.
    if (!devices) return std::nullopt;
    for (const NetDevice& device : *devices) {
        auto id = ReadNetCfgInstanceId(manager, device);
        if (id && qv::platform::EqualsNoCase(*id, netCfgInstanceId)) return device;
    }
    return std::nullopt;
}

// Stops at the first failing call, whose exit code names both the scope and the phase.
// NICFLIP_CONFIG_PARAMS_FAILED or NICFLIP_CONFIG_CHANGE_FAILED therefore means that the global
// change had already been applied, and it is not undone here.
int ChangeDeviceState(NetDeviceManager& manager, const NetDevice& device, DeviceStateChange state) {
    struct Step {
        DeviceChangeScope scope;
        int paramsFailed;
        int changeFailed;
    };
    constexpr Step kSteps[] = {
        {DeviceChangeScope::kGlobal, NICFLIP_GLOBAL_PARAMS_FAILED, NICFLIP_GLOBAL_CHANGE_FAILED},
        {DeviceChangeScope::kConfigSpecific, NICFLIP_CONFIG_PARAMS_FAILED, NICFLIP_CONFIG_CHANGE_FAILED},
    };
    for (const Step& step : kSteps) {
        // The preparation takes no state, only the scope, and is repeated for each scope before
        // that scope's change is applied.
        if (!manager.PrepareStateChange(device, step.scope)) return step.paramsFailed;
        if (!manager.ApplyStateChange(device, state, step.scope)) return step.changeFailed;
    }
    return NICFLIP_SUCCESS;
}

int RunNicflip(NetDeviceManager& manager, const std::vector<std::string>& args) {
    // Arguments after the second are ignored.
    if (args.size() < 2) return NICFLIP_TOO_FEW_ARGUMENTS;
    const NicflipAction* action = nullptr;
    for (const NicflipAction& candidate : NicflipActions) {
        // The action names differ even without regard to case, so at most one candidate matches
        // and the loop needs no early exit.
        if (qv::platform::EqualsNoCase(args[0], candidate.name)) action = &candidate;
    }
    // The action is settled before any device is looked up, so an unknown word returns without
    // touching the device manager.
    if (!action) return NICFLIP_UNKNOWN_ACTION;
    auto device = FindDeviceByInstanceId(manager, args[1]);
    if (!device) return NICFLIP_DEVICE_NOT_FOUND;
    return ChangeDeviceState(manager, *device, action->state);
}
