#include "net/pac/v8_runtime.h"

#include <libplatform/libplatform.h>
#include <v8.h>

#include <memory>
#include <mutex>

namespace Kvor::Net::Proxy {
namespace {

// WebAssembly memories are reserved outside the heap limit and no script of ours needs them.
constexpr const char* kV8Flags = "--no-expose-wasm";

}  // namespace

void InitializeV8() {
    static std::once_flag once;
    std::call_once(once, [] {
        v8::V8::SetFlagsFromString(kV8Flags);
        // Never freed: isolates may exist until the process ends.
        static v8::Platform* platform = v8::platform::NewDefaultPlatform().release();
        v8::V8::InitializePlatform(platform);
        v8::V8::Initialize();
    });
}

}  // namespace Kvor::Net::Proxy
