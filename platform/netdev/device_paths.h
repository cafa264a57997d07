#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qv::platform {

// Where the driver host offers its devices: one socket per device in
// QUVONET_RUNTIME_DIR/dev, named by the device's user name in capitals (programs
// open devices without regard to case).
std::string DeviceSocketFolder();
// The socket of the device a program opens as "\\.\NAME" or "NAME". kInvalidName for
// a name that is empty, holds a path separator or a control character, or is too long.
Result<std::string> DeviceSocketPath(std::string_view userPath);

// The driver host's control socket, QUVONET_RUNTIME_DIR/qvdrvhost.
std::string HostControlSocketPath();

}  // namespace qv::platform
