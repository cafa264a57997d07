/*
 * Holds the byte access, comparison, printing and network masking of an IPv4 address; equality
 * covers the prefix as well as the bytes.
 */
#include "net/util/ip_addr_v4.h"

#include <arpa/inet.h>

#include <algorithm>

namespace Kvor::Util {

uint8_t CIpAddrV4::GetByte(int index) const {
    return index >= 0 && index < 4 ? bytes_[static_cast<size_t>(index)] : 0;
}

bool CIpAddrV4::IsEqual(const CAddr& other) const {
    auto* v4 = dynamic_cast<const CIpAddrV4*>(&other);
    return v4 && v4->bytes_ == bytes_ && v4->prefix_ == prefix_;
}

std::string CIpAddrV4::ToString() const {
    char text[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, bytes_.data(), text, sizeof text)) return {};
    return text;
}

void CIpAddrV4::MaskHostBits() {
    // The prefix comes from a server: anything outside 0..32 is clamped, never shifted by.
    int prefix = std::clamp(prefix_, 0, 32);
    uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
    for (int i = 0; i < 4; ++i) bytes_[static_cast<size_t>(i)] &= static_cast<uint8_t>(mask >> (24 - 8 * i));
}

}  // namespace Kvor::Util
