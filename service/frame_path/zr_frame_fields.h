#pragma once

#include <cstddef>
#include <cstdint>

#include "service/frame_path/zr_packet.h"

// What the adapter's frame pump and its local answers both read in a frame.
namespace zr_frame {

inline constexpr uint32_t kEthernet = CZRPacket::ETHERNET_HEADER_SIZE;

// Frame lengths below which a frame cannot hold what its type promises.
inline constexpr uint32_t kMinIPv4Frame = kEthernet + 20;
inline constexpr uint32_t kMinIPv6Frame = kEthernet + 40;
inline constexpr uint32_t kMinICMPv6Frame = kMinIPv6Frame + 4;
inline constexpr uint32_t kMinARPFrame = kEthernet + 28;                  // 42
inline constexpr uint32_t kMinNeighborSolicitation = kMinIPv6Frame + 24;  // 78

inline constexpr uint8_t kRouterSolicitation = 133;
inline constexpr uint8_t kRouterAdvertisement = 134;
inline constexpr uint8_t kNeighborSolicitation = 135;
inline constexpr uint8_t kNeighborAdvertisement = 136;

inline bool IsZero(const uint8_t* p, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (p[i] != 0) return false;
    return true;
}

}  // namespace zr_frame
