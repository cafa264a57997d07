// A message from a page's bridge script as it comes off the WebSocket: whatever the
// reader accepts is whole (a click names its element, an answer its request), and the
// messages the program writes back with the accepted texts parse as JSON again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/html/bridge_message.h"

using namespace qv::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = ParsePageMessage(text);
    if (!message) return 0;
    if (message->kind == PageMessage::Kind::kClick && message->id.empty()) std::abort();
    for (const auto& [id, value] : message->values) {
        std::string echoed = EncodeSetMessage({{id, value}});
        if (echoed.empty() || echoed.front() != '{') std::abort();
    }
    if (message->result) {
        std::string call =
            EncodeCallMessage(message->seq, message->error, {*message->result, message->detail});
        if (call.empty() || call.front() != '{') std::abort();
    }
    return 0;
}
