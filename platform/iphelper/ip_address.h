#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::platform {

// An IPv4 or IPv6 address in binary form. Texts are read numerically only (no name
// look-up, no scope suffix, IPv4 only as four decimal parts) and printed from the
// binary form, so a printed address can never carry anything but the address.
struct IpAddress {
    enum class Family : uint8_t { kV4 = 4, kV6 = 6 };

    Family family = Family::kV4;
    std::array<uint8_t, 16> bytes{};  // IPv4 in the first four

    static std::optional<IpAddress> Parse(std::string_view text);
    static std::optional<IpAddress> ParseV4(std::string_view text);
    static std::optional<IpAddress> ParseV6(std::string_view text);
    static IpAddress FromBytes(std::span<const uint8_t> bytes);  // 4 or 16 bytes

    size_t Size() const { return family == Family::kV4 ? 4 : 16; }
    uint8_t MaxPrefix() const { return family == Family::kV4 ? 32 : 128; }
    bool IsV4() const { return family == Family::kV4; }
    bool IsV6() const { return family == Family::kV6; }
    std::span<const uint8_t> Bytes() const { return {bytes.data(), Size()}; }
    std::string ToString() const;

    // The address with every bit past the prefix length cleared.
    IpAddress Masked(unsigned prefixLength) const;
    // Whether the first bits of both are equal (same family only).
    bool SamePrefix(const IpAddress& other, unsigned bits) const;
    bool IsLinkLocal() const;  // fe80::/10 or 169.254.0.0/16

    bool operator==(const IpAddress&) const = default;
};

// "address/length" with the length in range for the family; the address keeps its
// host bits (Masked() clears them).
struct IpPrefix {
    IpAddress address;
    uint8_t length = 0;

    static std::optional<IpPrefix> Parse(std::string_view text);
    std::string ToString() const;  // the masked address, "/", the length
    bool operator==(const IpPrefix&) const = default;
};

// A decimal number of at most the given value, digits only (no sign, no blank).
std::optional<uint32_t> ParseDecimal(std::string_view text, uint32_t max);

}  // namespace qv::platform
