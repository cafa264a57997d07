#pragma once

#include <cstddef>
#include <cstdint>

namespace Kvor::ZR::Protocol {

// The wire headers of the tunnel's frames, in network byte order.
//   hub (2 bytes): bits 15-12 the type, 11-0 the payload length.
//   PPP (4 bytes): bits 31-24 the protocol version, 23-16 the type, 15-12 zero, 11-0 the
//   payload length. A received PPP header is read for type and length only.
inline constexpr size_t HUB_FRAME_HEADER_SIZE = 2;
inline constexpr size_t PPP_FRAME_HEADER_SIZE = 4;
inline constexpr uint16_t FRAME_LENGTH_MASK = 0x0FFF;

struct ZRFrameHeader {
    uint16_t type = 0;
    uint16_t length = 0;
    bool operator==(const ZRFrameHeader&) const = default;
};

// The type keeps its low 4 bits, the length its low 12.
constexpr void EncodeHubFrameHeader(uint16_t type, uint16_t length, uint8_t* out) {
    uint16_t value = static_cast<uint16_t>((type & 0xF) << 12 | (length & FRAME_LENGTH_MASK));
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

constexpr ZRFrameHeader DecodeHubFrameHeader(const uint8_t* in) {
    return {static_cast<uint16_t>(in[0] >> 4), static_cast<uint16_t>((in[0] & 0x0F) << 8 | in[1])};
}

// The version and the type keep their low 8 bits, the length its low 12.
constexpr void EncodePppFrameHeader(int32_t version, uint16_t type, uint16_t length, uint8_t* out) {
    out[0] = static_cast<uint8_t>(version);
    out[1] = static_cast<uint8_t>(type);
    out[2] = static_cast<uint8_t>((length >> 8) & 0x0F);
    out[3] = static_cast<uint8_t>(length);
}

constexpr ZRFrameHeader DecodePppFrameHeader(const uint8_t* in) {
    return {in[1], static_cast<uint16_t>((in[2] & 0x0F) << 8 | in[3])};
}

}  // namespace Kvor::ZR::Protocol
