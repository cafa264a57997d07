#pragma once

#include <cstdint>

#include "platform/base/error.h"

namespace qv::platform::win32 {

// Windows error numbers of the adapter devices beyond the base set.
inline constexpr uint32_t kInvalidFunction = 1;
inline constexpr uint32_t kServiceNotActive = 1062;  // no driver host answers
inline constexpr uint32_t kDeviceNotConnected = 1167;
inline constexpr uint32_t kNoSystemResources = 1450;

}  // namespace qv::platform::win32
