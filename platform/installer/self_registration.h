#pragma once

#include <cstdint>
#include <string>

#include "platform/base/result.h"

namespace qv::platform {

// Runs an in-process server's own registration, as the installation registers the client
// library: loads the shared library and calls its DllRegisterServer (or
// DllUnregisterServer). The code the call returned; kFileNotFound when the library
// cannot be loaded, kNotFound when it has no such entry point.
Result<uint32_t> CallServerRegistration(const std::string& libraryPath, bool unregister);

}  // namespace qv::platform
