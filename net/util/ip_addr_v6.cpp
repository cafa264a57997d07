#include "net/util/ip_addr_v6.h"

#include <arpa/inet.h>

#include <algorithm>

namespace Kvor::Util {

uint8_t CIpAddrV6::GetByte(int index) const {
    return index >= 0 && index < 16 ? bytes_[static_cast<size_t>(index)] : 0;
}

bool CIpAddrV6::IsEqual(const CAddr& other) const {
    auto* v6 = dynamic_cast<const CIpAddrV6*>(&other);
    return v6 && v6->bytes_ == bytes_ && v6->prefix_ == prefix_;
}

std::string CIpAddrV6::ToString() const {
    char text[INET6_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET6, bytes_.data(), text, sizeof text)) return {};
    return text;
}

void CIpAddrV6::MaskHostBits() {
    // The prefix comes from a server: anything outside 0..128 is clamped.
    int prefix = std::clamp(prefix_, 0, 128);
    size_t whole = static_cast<size_t>(prefix / 8);
    int bits = prefix % 8;
    if (whole >= bytes_.size()) return;
    bytes_[whole] &= static_cast<uint8_t>(0xFF00u >> bits);
    std::fill(bytes_.begin() + static_cast<long>(whole) + 1, bytes_.end(), uint8_t{0});
}

}  // namespace Kvor::Util
