#pragma once

#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/file.h"
#include "updater/zip/zip_reader.h"

namespace Kvor::ZR::UpDate {

// One archive opened for reading: single disk, entries stored or deflated, no ZIP64.
// The central directory is read whole at open and every field taken from it is checked
// against the directory's and the file's bounds before it is used.
class ZipArchiveReader {
public:
    static constexpr size_t INPUT_BUFFER = 16384;
    // How far from the end the end record is looked for.
    static constexpr uint64_t END_RECORD_SEARCH = 65535;

    // Null when the file cannot be opened or holds no readable archive.
    static std::unique_ptr<ZipArchiveReader> Open(const std::string& path);

    int EntryCount() const { return entryCount_; }
    uint32_t GetEntry(int index, ZipEntryInfo& info);
    uint32_t FindEntry(const std::string& name, int& index, ZipEntryInfo& info);
    uint32_t ExtractEntry(int index, const std::string& target);

private:
    // The fields of a central header, in file order.
    struct CentralHeader {
        uint16_t versionMadeBy = 0;
        uint16_t versionNeeded = 0;
        uint16_t flags = 0;
        uint16_t method = 0;
        uint32_t dosDateTime = 0;
        uint32_t crc = 0;
        uint32_t compressedSize = 0;
        uint32_t uncompressedSize = 0;
        uint16_t nameLength = 0;
        uint16_t extraLength = 0;
        uint16_t commentLength = 0;
        uint16_t firstDisk = 0;
        uint16_t internalAttributes = 0;
        uint32_t externalAttributes = 0;
        uint32_t localHeaderOffset = 0;
        std::string storedName;
    };

    // What extraction needs beyond the caller's record.
    struct EntryData {
        CentralHeader central;
        uint64_t dataOffset = 0;
        bool isFolder = false;
        timespec accessTime{};
        timespec writeTime{};
    };

    explicit ZipArchiveReader(qv::platform::File file) : file_(std::move(file)) {}

    bool ReadEndRecord();
    bool ReadAt(uint64_t offset, void* buffer, size_t size) const;
    // The central header of entry index: false when the directory is damaged there.
    bool ReadCentral(int index, CentralHeader& header);
    uint32_t CheckLocalHeader(const CentralHeader& central, EntryData& data, std::string& localExtra);
    uint32_t ReadEntry(int index, ZipEntryInfo& info, EntryData& data);
    uint32_t CopyData(const EntryData& data, int fd);
    uint32_t Inflate(const EntryData& data, int fd, uint32_t& crc, uint64_t& written);
    uint32_t Store(const EntryData& data, int fd, uint32_t& crc, uint64_t& written);

    qv::platform::File file_;
    uint64_t fileSize_ = 0;
    int entryCount_ = 0;
    uint64_t directoryOffset_ = 0;
    uint64_t bytesBefore_ = 0;
    std::vector<unsigned char> directory_;
    // Offsets into the directory of the headers walked so far.
    std::vector<size_t> headerOffsets_;
    int cachedIndex_ = -1;
    ZipEntryInfo cachedInfo_;
    EntryData cachedData_;
};

}  // namespace Kvor::ZR::UpDate
