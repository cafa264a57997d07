#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A globally unique identifier as the object contract lays it out; classes (CLSID),
// interfaces (IID) and libraries are named by one.
struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

namespace qv::platform::com {

namespace guid_detail {

constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr bool ReadHex(std::string_view text, size_t at, size_t digits, uint64_t& value) {
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        int d = HexDigit(text[at + i]);
        if (d < 0) return false;
        value = value << 4 | static_cast<uint64_t>(d);
    }
    return true;
}

}  // namespace guid_detail

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hexadecimal digits in either case, braces
// required; nothing for any other text.
constexpr std::optional<GUID> ParseGuid(std::string_view text) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
    if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return std::nullopt;
    GUID guid;
    uint64_t v = 0;
    if (!guid_detail::ReadHex(text, 1, 8, v)) return std::nullopt;
    guid.Data1 = static_cast<uint32_t>(v);
    if (!guid_detail::ReadHex(text, 10, 4, v)) return std::nullopt;
    guid.Data2 = static_cast<uint16_t>(v);
    if (!guid_detail::ReadHex(text, 15, 4, v)) return std::nullopt;
    guid.Data3 = static_cast<uint16_t>(v);
    constexpr size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (size_t i = 0; i < 8; ++i) {
        if (!guid_detail::ReadHex(text, kByteAt[i], 2, v)) return std::nullopt;
        guid.Data4[i] = static_cast<uint8_t>(v);
    }
    return guid;
}

// For identifiers written in the code: a malformed literal does not compile.
consteval GUID MakeGuid(std::string_view text) {
    auto guid = ParseGuid(text);
    if (!guid) throw "malformed GUID literal";
    return *guid;
}

// The registry form: braces, upper-case digits.
std::string GuidToString(const GUID& guid);

}  // namespace qv::platform::com
