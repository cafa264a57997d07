#include "platform/installer/self_registration.h"

#include <dlfcn.h>

namespace qv::platform {

Result<uint32_t> CallServerRegistration(const std::string& libraryPath, bool unregister) {
    // A path with a slash: dlopen never searches the library path for it.
    if (libraryPath.find('/') == std::string::npos) return Error{win32::kInvalidParameter};
    void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return Error{win32::kFileNotFound};
    using EntryPoint = uint32_t (*)();
    auto entry = reinterpret_cast<EntryPoint>(
        ::dlsym(library, unregister ? "DllUnregisterServer" : "DllRegisterServer"));
    if (!entry) {
        ::dlclose(library);
        return Error{win32::kNotFound};
    }
    uint32_t result = entry();
    ::dlclose(library);
    return result;
}

}  // namespace qv::platform
