#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::platform {

// The value types of the store, numbered as the system's code knows them.
enum class RegType : uint32_t { kString = 1, kBinary = 3, kDword = 4, kMultiString = 7 };

struct RegValue {
    RegType type = RegType::kString;
    std::string text;                  // kString (UTF-8) or kBinary (the bytes)
    uint32_t dword = 0;                // kDword
    std::vector<std::string> strings;  // kMultiString (UTF-8)

    static RegValue String(std::string s) { return RegValue{RegType::kString, std::move(s), 0, {}}; }
    static RegValue Binary(std::string bytes) { return RegValue{RegType::kBinary, std::move(bytes), 0, {}}; }
    static RegValue Dword(uint32_t v) { return RegValue{RegType::kDword, {}, v, {}}; }
    static RegValue MultiString(std::vector<std::string> list) {
        return RegValue{RegType::kMultiString, {}, 0, std::move(list)};
    }
    bool operator==(const RegValue&) const = default;
};

struct RegKeyData {
    std::string path;  // as it was created: names keep their case
    std::vector<std::pair<std::string, RegValue>> values;
};

// The keys of the store by their path folded to lower case; every parent of a key
// is a key of its own.
using RegTree = std::map<std::string, RegKeyData>;

// Limits of the store, in UTF-16 units where the system counts names that way.
inline constexpr size_t kRegistryFileMaxBytes = 16 * 1024 * 1024;
inline constexpr size_t kRegKeyNameMaxUnits = 255;
inline constexpr size_t kRegKeyPathMaxUnits = 2048;
inline constexpr size_t kRegValueNameMaxUnits = 16383;
inline constexpr size_t kRegValueMaxBytes = 1024 * 1024;

inline constexpr std::string_view kRegistryFileHeader = "QUVONET-REGISTRY 1";

struct RegParseError {
    size_t line = 0;  // 1-based; 0 for the file as a whole
    std::string reason;
};

// Reads the store file. Refuses anything it did not write itself (unknown lines,
// bad escapes, invalid UTF-8, names or values over their limits, duplicates, a
// missing last line end) rather than guessing, so a damaged store is never rewritten
// from a part of it.
bool ParseRegistryFile(std::string_view bytes, RegTree& tree, RegParseError& error);
std::string SerializeRegistryFile(const RegTree& tree);

// Checks a key path ('\' between non-empty names, each within its limits) and
// returns the folded form the tree is keyed by; empty when the path is not valid.
std::string FoldKeyPath(std::string_view path);
bool IsValidValueName(std::string_view name);
bool IsValidValue(const RegValue& value);

}  // namespace qv::platform
