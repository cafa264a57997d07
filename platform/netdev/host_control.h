#pragma once

#include <chrono>
#include <string_view>

#include "platform/base/result.h"
#include "platform/netdev/device_message.h"

namespace qv::platform {

// Asks the driver host to carry out one operation on the device with this instance id
// and returns the device's state afterwards. kServiceNotActive when no host answers;
// otherwise the host's error (kFileNotFound for a device the store does not have,
// kGenFailure for an adapter the driver refused).
Result<HostDeviceState> AskDriverHost(HostOperation operation, std::string_view instanceId,
                                      std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace qv::platform
