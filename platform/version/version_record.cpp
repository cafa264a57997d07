/*
 * Finds the version record that the build places in a 64-bit little-endian ELF file, and turns
 * such a record into bytes and back. Reading resolves the path, checks the ELF header, looks the
 * section up by name in the section header table and decodes its contents. Sizes and offsets from
 * the file are checked against the file's length or a fixed cap before they are used. A failure at
 * any step ends in an empty optional, with no reason given.
 */
#include "platform/version/version_record.h"

#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/base/file.h"

namespace qv::platform {

namespace {

// These caps bound the loops and allocations that numbers in the file can cause.
constexpr uint16_t kMaxSections = 4096;
constexpr uint64_t kMaxRecordBytes = 4096;
constexpr uint64_t kMaxNameTableBytes = 1 << 20;

// The bytes are taken over as they lie in the file, with no swapping; a short read counts as
// failure.
template <class T>
bool ReadStruct(const File& file, uint64_t offset, T& out) {
    auto n = file.ReadAt(offset, std::span<char>(reinterpret_cast<char*>(&out), sizeof(T)));
    return n.ok() && *n == sizeof(T);
}

// One read may deliver less than asked, so it goes on until the size is reached; zero bytes before
// that means the file ended early.
bool ReadBytes(const File& file, uint64_t offset, uint64_t size, std::string& out) {
    out.assign(size, '\0');
    size_t done = 0;
    while (done < size) {
        auto n = file.ReadAt(offset + done, std::span<char>(out.data() + done, size - done));
        if (!n.ok() || *n == 0) return false;
        done += *n;
    }
    return true;
}

// Subtracting avoids the wrap that offset + size could suffer: 0xFFFFFFFFFFFFFFF0 + 0x20 would
// come out as 0x10 and pass.
bool InFile(uint64_t offset, uint64_t size, uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

std::optional<std::string> FindSection(const File& file, const char* wanted) {
    auto fileSize = file.Size();
    if (!fileSize.ok()) return std::nullopt;
    Elf64_Ehdr header;
    if (!ReadStruct(file, 0, header)) return std::nullopt;
    // The entry size must equal Elf64_Shdr because the offsets below are computed with sizeof.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shnum == 0 || header.e_shnum > kMaxSections || header.e_shstrndx >= header.e_shnum) {
        return std::nullopt;
    }
    if (!InFile(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr), *fileSize))
        return std::nullopt;
    Elf64_Shdr names;
    if (!ReadStruct(file, header.e_shoff + uint64_t{header.e_shstrndx} * sizeof(Elf64_Shdr), names))
        return std::nullopt;
    if (names.sh_size > kMaxNameTableBytes || !InFile(names.sh_offset, names.sh_size, *fileSize))
        return std::nullopt;
    std::string nameTable;
    if (!ReadBytes(file, names.sh_offset, names.sh_size, nameTable)) return std::nullopt;
    for (uint16_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        if (!ReadStruct(file, header.e_shoff + uint64_t{i} * sizeof(Elf64_Shdr), section))
            return std::nullopt;
        // The name offset must lie in the table; the string's own terminator then stops strcmp
        // even when the last name has none.
        if (section.sh_name >= nameTable.size()) continue;
        if (std::strcmp(nameTable.c_str() + section.sh_name, wanted) != 0) continue;
        // A SHT_NOBITS section occupies no bytes in the file. The first section with the wanted
        // name decides; the search doesn't go on to another.
        if (section.sh_type == SHT_NOBITS || section.sh_size > kMaxRecordBytes ||
            !InFile(section.sh_offset, section.sh_size, *fileSize)) {
            return std::nullopt;
        }
        std::string bytes;
        if (!ReadBytes(file, section.sh_offset, section.sh_size, bytes)) return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

void PutNumbers(std::string& out, const std::array<uint16_t, 4>& numbers) {
    for (uint16_t n : numbers) {
        out.push_back(static_cast<char>(n & 0xFF));
        out.push_back(static_cast<char>(n >> 8));
    }
}

void GetNumbers(const std::string& in, size_t at, std::array<uint16_t, 4>& numbers) {
    for (size_t i = 0; i < 4; ++i) {
        // Without the unsigned casts a byte of 0x80 or more would sign-extend and spoil the other
        // half. Bytes 34 12 give 0x1234.
        numbers[i] = static_cast<uint16_t>(static_cast<unsigned char>(in[at + 2 * i]) |
                                           (static_cast<unsigned char>(in[at + 2 * i + 1]) << 8));
    }
}

}  // namespace

std::string EncodeVersionRecord(const VersionRecord& record) {
    std::string out(kVersionMagic, sizeof(kVersionMagic));
    PutNumbers(out, record.fileVersion);
    PutNumbers(out, record.productVersion);
    out += record.fileDescription;
    out.push_back('\0');
    out += record.productName;
    out.push_back('\0');
    return out;
}

std::optional<VersionRecord> DecodeVersionRecord(const std::string& bytes) {
    // 8 bytes of magic and two groups of four 16-bit numbers make 24, where the description
    // starts.
    constexpr size_t kFixed = sizeof(kVersionMagic) + 16;
    if (bytes.size() < kFixed || std::memcmp(bytes.data(), kVersionMagic, sizeof(kVersionMagic)) != 0)
        return std::nullopt;
    VersionRecord record;
    GetNumbers(bytes, sizeof(kVersionMagic), record.fileVersion);
    GetNumbers(bytes, sizeof(kVersionMagic) + 8, record.productVersion);
    // With "App" and "Suite" the zeros are at 27 and 33, so the texts are 3 bytes from 24 and 5
    // bytes from 28. Bytes after the second zero are ignored.
    size_t descriptionEnd = bytes.find('\0', kFixed);
    if (descriptionEnd == std::string::npos) return std::nullopt;
    size_t productEnd = bytes.find('\0', descriptionEnd + 1);
    if (productEnd == std::string::npos) return std::nullopt;
    record.fileDescription = bytes.substr(kFixed, descriptionEnd - kFixed);
    record.productName = bytes.substr(descriptionEnd + 1, productEnd - descriptionEnd - 1);
    return record;
}

std::optional<VersionRecord> ReadVersionRecord(const std::string& path) {
    // Installed programs may be reached through links; the record is the target's.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    auto file = File::OpenRead(real.get());
    if (!file.ok()) return std::nullopt;
    auto bytes = FindSection(*file, kVersionSectionName);
    if (!bytes) return std::nullopt;
    return DecodeVersionRecord(*bytes);
}

}  // namespace qv::platform
