// The kernel's answer to a link change, read by the driver host.
#include <cstdint>
#include <span>

#include "platform/netdev/link_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)qv::platform::ParseNetlinkAck(std::span<const uint8_t>(data, size), 1);
    return 0;
}
