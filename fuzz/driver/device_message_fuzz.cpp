// The device channel's messages as the driver host and the device file read them: any
// datagram either parses into a message (or a batch of them) that encodes back to the
// same bytes, or is refused.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/netdev/device_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> datagram(data, size);
    std::vector<qv::platform::DeviceMessageView> views;
    if (qv::platform::ParseDeviceBatch(datagram, views)) {
        qv::platform::DeviceBatch batch;
        for (const auto& view : views)
            if (!batch.Add(view)) std::abort();
        auto bytes = batch.Bytes();
        if (bytes.size() != size || !std::equal(bytes.begin(), bytes.end(), data)) std::abort();
    }
    auto message = qv::platform::ParseDeviceMessage(datagram);
    if (!message) return 0;
    if (views.size() != 1) std::abort();
    auto encoded = qv::platform::EncodeDeviceMessage(*message);
    if (encoded.size() != size || !std::equal(encoded.begin(), encoded.end(), data)) std::abort();
    return 0;
}
