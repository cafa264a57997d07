#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qv::platform {

// The version resource of a program: the build embeds one record in every program
// (an ELF section ".qvversion"), and this reads it back from a file.
struct VersionRecord {
    // Most significant first: major, minor, patch, build.
    std::array<uint16_t, 4> fileVersion{};
    std::array<uint16_t, 4> productVersion{};
    std::string fileDescription;
    std::string productName;
};

inline constexpr const char* kVersionSectionName = ".qvversion";
inline constexpr char kVersionMagic[8] = {'Q', 'V', 'V', 'E', 'R', 'S', '1', '\0'};

// The record of a file; nothing when the file is no ELF file or carries no record.
std::optional<VersionRecord> ReadVersionRecord(const std::string& path);

// The record's bytes as the section holds them (the magic, eight little-endian
// 16-bit numbers, then the two texts each ended by a zero byte); the reader's inverse.
std::string EncodeVersionRecord(const VersionRecord& record);
std::optional<VersionRecord> DecodeVersionRecord(const std::string& bytes);

}  // namespace qv::platform
