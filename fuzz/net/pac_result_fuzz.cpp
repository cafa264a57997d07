// A FindProxyForURL answer as a script may give it, and the frames of the helper's channel.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/pac/pac_channel.h"
#include "net/pac/pac_result.h"

using namespace Kvor::Net::Proxy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const ProxyEntry& entry : ParsePacResult(text)) {
        if (!entry.IsDirect() && (entry.port < 1 || entry.port > 65535 || entry.host.empty())) std::abort();
    }

    // Frames read one after another until the bytes run out or break the channel.
    while (true) {
        pac_channel::FrameRead frame = pac_channel::ReadFrame(text);
        if (frame.state != pac_channel::FrameRead::State::kFrame) break;
        if (frame.used > text.size() || frame.payload.size() > pac_channel::PAYLOAD_LIMIT) std::abort();
        std::string url;
        std::string host;
        (void)pac_channel::DecodeFind(frame.payload, url, host);
        text.remove_prefix(frame.used);
    }
    return 0;
}
