// An rtnetlink answer: split into messages, each read as a link, an address and a route.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/iphelper/netlink_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto messages = qv::platform::SplitNetlinkDatagram(std::span<const uint8_t>(data, size));
    if (!messages) return 0;
    for (const auto& message : *messages) {
        (void)qv::platform::ParseLinkMessage(message.payload);
        (void)qv::platform::ParseAddressMessage(message.payload);
        (void)qv::platform::ParseRouteMessage(message.payload);
    }
    return 0;
}
