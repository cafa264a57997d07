// An adapter's configured network address text: whatever parses is 1 to 32 bytes and
// prints back (as plain hex pairs) to a text that parses to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ndis/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto bytes = qv::platform::ndis::ParseNetworkAddress(text);
    if (!bytes) return 0;
    if (bytes->empty() || bytes->size() > 32) std::abort();
    std::string again;
    for (uint8_t b : *bytes) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02X", b);
        again += pair;
    }
    if (qv::platform::ndis::ParseNetworkAddress(again) != bytes) std::abort();
    return 0;
}
