/*
 * Converts IP addresses and prefixes between text and bytes and compares them by their leading
 * bits. The parsers rely on inet_pton and ParseDecimal, and SamePrefix and the printing of a
 * prefix both go through Masked.
 */
#include "platform/iphelper/ip_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace qv::platform {
namespace {

// inet_pton needs a terminated text; anything longer than an address is refused first.
constexpr size_t kMaxAddressText = 45;

}  // namespace

std::optional<IpAddress> IpAddress::ParseV4(std::string_view text) {
    if (text.empty() || text.size() > kMaxAddressText) return std::nullopt;
    std::string copy(text);
    IpAddress address;
    address.family = Family::kV4;
    if (::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) != 1) return std::nullopt;
    return address;
}

std::optional<IpAddress> IpAddress::ParseV6(std::string_view text) {
    if (text.empty() || text.size() > kMaxAddressText) return std::nullopt;
    std::string copy(text);
    IpAddress address;
    address.family = Family::kV6;
    if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) != 1) return std::nullopt;
    return address;
}

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
    if (auto v4 = ParseV4(text)) return v4;
    return ParseV6(text);
}

IpAddress IpAddress::FromBytes(std::span<const uint8_t> bytes) {
    IpAddress address;
    // Any size but 4 is taken as IPv6; a shorter span leaves zeros at the end and a longer one is
    // cut at 16.
    address.family = bytes.size() == 4 ? Family::kV4 : Family::kV6;
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 16), address.bytes.begin());
    return address;
}

std::string IpAddress::ToString() const {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(IsV4() ? AF_INET : AF_INET6, bytes.data(), text, sizeof(text));
    return text;
}

IpAddress IpAddress::Masked(unsigned prefixLength) const {
    IpAddress masked = *this;
    for (size_t i = 0; i < Size(); ++i) {
        unsigned first = static_cast<unsigned>(i) * 8;
        if (prefixLength >= first + 8) continue;
        unsigned keep = prefixLength > first ? prefixLength - first : 0;
        // For a /20, byte 2 starts at bit 16 and keeps 4 bits: 0xFF00 >> 4 is 0x0FF0, cut to 0xF0.
        // Byte 3 keeps none, and 0xFF00 is cut to 0.
        masked.bytes[i] &= static_cast<uint8_t>(0xFF00 >> keep);
    }
    return masked;
}

bool IpAddress::SamePrefix(const IpAddress& other, unsigned bits) const {
    if (family != other.family) return false;
    bits = std::min<unsigned>(bits, MaxPrefix());
    // Equality compares all sixteen bytes, so the twelve that IPv4 does not use must stay zero, as
    // the parsers and FromBytes leave them.
    return Masked(bits) == other.Masked(bits);
}

bool IpAddress::IsLinkLocal() const {
    if (IsV4()) return bytes[0] == 169 && bytes[1] == 254;
    // The mask keeps the top two bits of the second byte, so 0x80 to 0xBF match.
    return bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
}

std::optional<uint32_t> ParseDecimal(std::string_view text, uint32_t max) {
    // Ten digits hold the largest 32-bit number, 4294967295, and cannot overflow the 64-bit sum.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > max) return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::optional<IpPrefix> IpPrefix::Parse(std::string_view text) {
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto address = IpAddress::Parse(text.substr(0, slash));
    if (!address) return std::nullopt;
    auto length = ParseDecimal(text.substr(slash + 1), address->MaxPrefix());
    if (!length) return std::nullopt;
    return IpPrefix{*address, static_cast<uint8_t>(*length)};
}

std::string IpPrefix::ToString() const {
    return address.Masked(length).ToString() + "/" + std::to_string(length);
}

}  // namespace qv::platform
