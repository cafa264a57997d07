#pragma once

#include <cstdint>
#include <string>

namespace Kvor::ZR::UpDate {

class ZipArchiveReader;

// Result codes of the archive operations; 0 is success.
inline constexpr uint32_t ZIP_OK = 0;
inline constexpr uint32_t ZIP_ERR_CREATE = 0x200;     // a file could not be opened or created
inline constexpr uint32_t ZIP_ERR_DIRECTORY = 0x300;  // the central directory is damaged
inline constexpr uint32_t ZIP_ERR_READ = 0x400;       // reading, checking or writing the entry's data failed
inline constexpr uint32_t ZIP_ERR_NOT_FOUND = 0x500;  // no entry of that name
inline constexpr uint32_t ZIP_ERR_LOCAL_HEADER = 0x700;   // the local header disagrees with the central one
inline constexpr uint32_t ZIP_ERR_LOCAL_EXTRA = 0x800;    // the local header's extra field is out of reach
inline constexpr uint32_t ZIP_ERR_UNSAFE_NAME = 0x900;    // the entry's name would leave the target folder
inline constexpr uint32_t ZIP_ERR_ARGUMENT = 0x10000;     // null handle, index out of range
inline constexpr uint32_t ZIP_ERR_HANDLE_KIND = 0x80000;  // not an archive opened for reading
inline constexpr uint32_t ZIP_ERR_ALREADY_OPEN = 0x1000000;

// Windows file attribute bits, as the entries report them.
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// A point in time as 100-nanosecond steps since 1601-01-01.
using FileTime = uint64_t;

struct ZipEntryInfo {
    int index = -1;  // the entry's number; the entry count for the archive information
    std::string name;
    uint32_t attributes = 0;
    FileTime lastAccessTime = 0;
    FileTime creationTime = 0;
    FileTime lastWriteTime = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    // The permission bits the file gets: an entry made on Unix keeps its own (masked to
    // 0755), any other gets 0644 (0755 for a folder).
    uint32_t mode = 0;
};

inline constexpr int ZIP_HANDLE_READER = 1;

struct ZipHandle {
    int kind = 0;
    ZipArchiveReader* reader = nullptr;
};

// Null when the file cannot be opened or holds no readable archive.
ZipHandle* ZipOpenArchive(const std::string& path);
// Index -1 gives the archive information (index = the number of entries).
uint32_t ZipGetEntry(ZipHandle* handle, int index, ZipEntryInfo* info);
// Letters compare without regard to case; the first match wins.
uint32_t ZipFindEntry(ZipHandle* handle, const std::string& name, int* index, ZipEntryInfo* info);
// Writes a file entry's data to the target file, or makes the folder a folder entry
// names at the target path. The data must inflate to exactly its recorded size and
// CRC-32; otherwise the target is removed and the result is ZIP_ERR_READ.
uint32_t ZipExtractEntry(ZipHandle* handle, int index, const std::string& target);
uint32_t ZipCloseArchive(ZipHandle* handle);

// A name that stays inside the folder it is unpacked into: relative, no "..", no
// backslash, no drive letter, no NUL.
bool ZipIsSafeEntryName(const std::string& name);

}  // namespace Kvor::ZR::UpDate
