#include "net/util/ip_addr_v6.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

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
    // inet_ntop writes the last 32 bits of some addresses as a dotted quad ("::a.b.c.d",
    // "::ffff:a.b.c.d"), which Create refuses; they are written as two groups instead.
    std::string printed(text);
    if (printed.find('.') == std::string::npos) return printed;
    printed.resize(printed.rfind(':') + 1);
    char groups[16];
    std::snprintf(groups, sizeof groups, "%x:%x", static_cast<unsigned>(bytes_[12] << 8 | bytes_[13]),
                  static_cast<unsigned>(bytes_[14] << 8 | bytes_[15]));
    return printed + groups;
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
