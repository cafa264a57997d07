/*
 * Converts between raw bytes and lower-case hex text, so tests can write binary values legibly and
 * get readable failure messages.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nettest {

inline std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

inline std::string Hex(std::span<const uint8_t> bytes) {
    return Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Expects lower-case digits and does not check them. An odd last digit is dropped, so "abc" gives
// the single byte 0xab.
inline std::string Unhex(std::string_view hex) {
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(value(hex[i]) << 4 | value(hex[i + 1])));
    return out;
}

}  // namespace nettest
