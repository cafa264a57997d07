#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/netdev/device_manager.h"

// Exit codes of Nicflip.
inline constexpr int NICFLIP_SUCCESS = 0;
inline constexpr int NICFLIP_DEVICE_NOT_FOUND = -3;
inline constexpr int NICFLIP_GLOBAL_PARAMS_FAILED = -4;
inline constexpr int NICFLIP_GLOBAL_CHANGE_FAILED = -5;
inline constexpr int NICFLIP_CONFIG_PARAMS_FAILED = -6;
inline constexpr int NICFLIP_CONFIG_CHANGE_FAILED = -7;
inline constexpr int NICFLIP_TOO_FEW_ARGUMENTS = -8;
inline constexpr int NICFLIP_UNKNOWN_ACTION = -9;

// The action words and the state change each asks for.
struct NicflipAction {
    std::string_view name;
    qv::platform::DeviceStateChange state;
};
inline constexpr NicflipAction NicflipActions[] = {
    {"On", qv::platform::DeviceStateChange::kEnable},
    {"Off", qv::platform::DeviceStateChange::kDisable},
    {"Restart", qv::platform::DeviceStateChange::kRestart},
};

// The first present network device whose driver key names this NetCfgInstanceId
// (without regard to case); devices whose key or value cannot be read are passed over.
std::optional<qv::platform::NetDevice> FindDeviceByInstanceId(const qv::platform::NetDeviceManager& manager,
                                                              std::string_view netCfgInstanceId);
// The state change in the global scope, then in the configuration-specific one.
int ChangeDeviceState(qv::platform::NetDeviceManager& manager, const qv::platform::NetDevice& device,
                      qv::platform::DeviceStateChange state);
// The whole program on its arguments (without the program name): the exit code.
int RunNicflip(qv::platform::NetDeviceManager& manager, const std::vector<std::string>& args);
