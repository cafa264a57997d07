// The tunnel server's replies as they arrive: where each ends, its values and what the
// client reads from them. The first byte picks the shape of the reply awaited.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/protocol/zr_reply.h"

using namespace Kvor::ZR::Protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto shape = static_cast<ZRReplyShape>(data[0] % 4);
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)HubBannerStatus(bytes);
    (void)ParsePppBanner(bytes);
    while (!bytes.empty()) {
        ZRReplyEnd end = FindReplyEnd(bytes, shape);
        if (end.state != ZRReplyEnd::State::kComplete) break;
        if (end.length == 0 || end.length > bytes.size()) __builtin_trap();
        ZRReplyParse parse = ParseReplyText(bytes.substr(0, end.length));
        for (const std::string& value : parse.values) {
            (void)BracketText(value);
            (void)ParseHwAddress(value);
            (void)ParseAssignedAddress(value);
            if (auto inner = BracketText(value)) (void)ParsePortList(*inner);
        }
        bytes.remove_prefix(end.length);
    }
    return 0;
}
