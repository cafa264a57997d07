/*
 * Reads, compares and prints a six-byte MAC address, in a form that ParseMacText accepts again.
 */
#include "net/util/mac_addr.h"

#include <cstdio>

namespace Kvor::Util {

uint8_t CMacAddr::GetByte(int index) const {
    return index >= 0 && index < 6 ? bytes_[static_cast<size_t>(index)] : 0;
}

bool CMacAddr::IsEqual(const CAddr& other) const {
    auto* mac = dynamic_cast<const CMacAddr*>(&other);
    return mac && mac->bytes_ == bytes_;
}

std::string CMacAddr::ToString() const {
    // Six digit pairs and five colons make 17 characters, plus the terminating zero.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes_[0], bytes_[1], bytes_[2],
                  bytes_[3], bytes_[4], bytes_[5]);
    return text;
}

}  // namespace Kvor::Util
