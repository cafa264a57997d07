#pragma once

#include <cstddef>
#include <cstdint>

namespace Kvor::ZR::Protocol {

// One frame of the tunnel in either direction: an IP packet without its Ethernet header,
// or a control frame (a header alone). The wire header sits right before the payload, so a
// frame goes out as one range that begins 2 (hub) or 4 (PPP) bytes before it.
struct ZRFrameBuffer {
    static constexpr uint16_t TYPE_DATA = 0;
    static constexpr uint16_t TYPE_CLOSE = 1;
    static constexpr uint16_t TYPE_KEEPALIVE = 2;
    static constexpr uint16_t TYPE_KEEPALIVE_REPLY = 4;
    static constexpr size_t HEADER_SIZE = 4;
    static constexpr size_t PAYLOAD_SIZE = 4096;
    // The header's 12-bit length field.
    static constexpr uint16_t MAX_LENGTH = 4095;

    uint16_t type = TYPE_DATA;
    uint16_t length = 0;
    uint8_t header[HEADER_SIZE] = {};
    uint8_t payload[PAYLOAD_SIZE] = {};
};
static_assert(sizeof(ZRFrameBuffer) == 4104);
static_assert(offsetof(ZRFrameBuffer, payload) ==
              offsetof(ZRFrameBuffer, header) + ZRFrameBuffer::HEADER_SIZE);

// Called on the receive thread with each data frame (valid only during the call), and once
// with null when the link ends.
using FrameCallback = void (*)(ZRFrameBuffer* frame, void* user);

}  // namespace Kvor::ZR::Protocol
