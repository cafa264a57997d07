// The device channel's messages as the driver host and the device file read them: any
// datagram either parses into a message that encodes back to the same bytes, or is
// refused.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/netdev/device_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> datagram(data, size);
    auto message = qv::platform::ParseDeviceMessage(datagram);
    if (!message) return 0;
    auto encoded = qv::platform::EncodeDeviceMessage(*message);
    if (encoded.size() != size || !std::equal(encoded.begin(), encoded.end(), data)) std::abort();
    return 0;
}
