/*
 * Reads a ZIP archive by bounds-checked reads at given offsets and unpacks single entries to disk.
 * Open finds the end record, loads the central directory into memory and tests its first header;
 * later headers are walked on demand by ReadCentral, which remembers where they start. GetEntry
 * merges central header, local header and local time block into one record and caches the latest.
 * ExtractEntry calls GetEntry first, because it takes the data position and times from that cache.
 * The data then passes through Store or Inflate into a temporary file, renamed to the target once
 * size and CRC-32 match.
 */
#include "updater/zip/zip_archive_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace Kvor::ZR::UpDate {
namespace {

// Signatures are little-endian numbers: in the file the end record starts with the bytes 50 4B 05
// 06.
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
// Sizes of the fixed parts only; names, extra fields and comments follow them and are added by
// their recorded lengths.
constexpr size_t kEndRecordSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxName = 259;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kExtraUnixTime = 0x5455;  // "UT"
constexpr uint8_t kHostUnix = 3;
// 134774 days of 86400 seconds.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
constexpr uint64_t kTicksPerSecond = 10000000ULL;

// Puts the bytes together low first, whatever the machine's byte order or the alignment of p: 50
// 4B gives 0x4B50.
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, so the leap day falls last. For
    // 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468
    // = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct DosFields {
    int year, month, day, hour, minute, second;
    // The year needs no test, as its seven bits give 1980 to 2107. The other fields can hold
    // values such as month 15 or second 62, which are refused; a day too large for its month
    // passes.
    bool Valid() const {
        return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 &&
               second <= 59;
    }
};

// The date is the high half, the time the low half, and seconds are stored halved. 0x58216000
// splits into 0x5821 and 0x6000: 2024-01-01 12:00:00.
DosFields SplitDos(uint32_t dosDateTime) {
    uint16_t time = static_cast<uint16_t>(dosDateTime & 0xFFFF);
    uint16_t date = static_cast<uint16_t>(dosDateTime >> 16);
    return {1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F,
            time >> 11,         (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

// The DOS fields taken as they stand, with no time zone, as the entry information reports them.
FileTime DosToFileTime(uint32_t dosDateTime) {
    DosFields f = SplitDos(dosDateTime);
    // 0 stands for no usable date; a field of all zero bits has month 0 and ends here.
    if (!f.Valid()) return 0;
    int64_t seconds =
        DaysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) * 86400 +
        f.hour * 3600 + f.minute * 60 + f.second + kSecondsFrom1601To1970;
    return static_cast<FileTime>(seconds) * kTicksPerSecond;
}

// The DOS fields are the local time of the machine that made the archive.
timespec DosToTimespec(uint32_t dosDateTime) {
    DosFields f = SplitDos(dosDateTime);
    tm local{};
    local.tm_year = f.year - 1900;
    local.tm_mon = f.month - 1;
    local.tm_mday = f.day;
    local.tm_hour = f.hour;
    local.tm_min = f.minute;
    local.tm_sec = f.second;
    // -1 leaves it to mktime to work out whether summer time applied on that date.
    local.tm_isdst = -1;
    time_t t = f.Valid() ? ::mktime(&local) : 0;
    // Invalid fields and a failed mktime both become 0, the start of 1970.
    return {t == -1 ? 0 : t, 0};
}

// The seconds are unsigned, so the range runs from 1970 into 2106; 0 gives 116444736000000000.
FileTime UnixToFileTime(uint32_t seconds) {
    return (static_cast<uint64_t>(seconds) + kSecondsFrom1601To1970) * kTicksPerSecond;
}

// The low byte carries DOS attribute bits, the high 16 bits a Unix mode: 0x40000000 is its
// directory bit, 0x00800000 the owner's write permission. 0x41ED0010, a folder with mode 0755,
// gives 0x90, since NORMAL stays set beside the other bits.
uint32_t AttributesFrom(uint32_t external) {
    uint32_t attributes = FILE_ATTRIBUTE_NORMAL;
    if (external & 0x40000000u || external & 0x10u) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (external & 0x20u) attributes |= FILE_ATTRIBUTE_ARCHIVE;
    if (external & 0x2u) attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (!(external & 0x00800000u) || external & 0x1u) attributes |= FILE_ATTRIBUTE_READONLY;
    if (external & 0x4u) attributes |= FILE_ATTRIBUTE_SYSTEM;
    return attributes;
}

std::string NameFrom(const std::string& stored, uint16_t flags) {
    // The limit counts stored bytes, before any conversion.
    std::string kept = stored.substr(0, kMaxName);
    if (flags & kFlagUtf8) return kept;
    return qv::platform::AnsiToUtf8(kept);
}

bool WriteAll(int fd, const unsigned char* bytes, size_t size) {
    while (size > 0) {
        // write may take only part of the data, so the rest is offered again. A result of 0 counts
        // as failure, as the loop could otherwise spin without progress.
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Compares whole segments and splits at both kinds of slash: "a/../b" matches, "a..b" does not.
bool HasParentStep(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// A relative target that stays below the current folder gets its folders made.
void MakeTargetFolders(const std::string& target) {
    size_t slash = target.find_last_of("/\\");
    // Nothing needs making for a bare file name or one directly under the root. Leaving here also
    // guarantees that folder is not empty when folder[0] is read.
    if (slash == std::string::npos || slash == 0) return;
    std::string folder = target.substr(0, slash);
    bool absolute = folder[0] == '/' || folder[0] == '\\' || (folder.size() > 1 && folder[1] == ':');
    // No folders are made for these targets, so a missing one shows up as ZIP_ERR_CREATE when the
    // file is created.
    if (absolute || HasParentStep(folder)) return;
    (void)qv::platform::CreateDirectories(folder, 0755);
}

class InflateStream {
public:
    // Negative window bits select raw deflate, the form ZIP entries use, with no zlib header or
    // checksum around it.
    InflateStream() { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
    ~InflateStream() {
        if (ok_) inflateEnd(&stream_);
    }
    bool ok() const { return ok_; }
    z_stream& get() { return stream_; }

private:
    z_stream stream_{};
    bool ok_ = false;
};

}  // namespace

// Only a whole ".." segment is refused, so "a..b/c" passes, and so does a folder name with its
// closing slash. A backslash is refused outright rather than read as a separator.
bool ZipIsSafeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return false;
    if (name.size() > 1 && name[1] == ':') return false;
    return !HasParentStep(name);
}

std::unique_ptr<ZipArchiveReader> ZipArchiveReader::Open(const std::string& path) {
    auto file = qv::platform::File::OpenRead(path);
    if (!file) return nullptr;
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<ZipArchiveReader> reader(new ZipArchiveReader(std::move(*file)));
    auto size = reader->file_.Size();
    if (!size) return nullptr;
    reader->fileSize_ = *size;
    if (!reader->ReadEndRecord()) return nullptr;
    CentralHeader first;
    // Reading the first header makes a damaged directory start fail at open. An archive with no
    // entries has no header to test; damage further on shows when the walk gets there.
    if (reader->entryCount_ > 0 && !reader->ReadCentral(0, first)) return nullptr;
    return reader;
}

bool ZipArchiveReader::ReadAt(uint64_t offset, void* buffer, size_t size) const {
    // Testing offset first keeps the subtraction from wrapping, and subtracting avoids a sum of
    // offset and size that could overflow.
    if (offset > fileSize_ || size > fileSize_ - offset) return false;
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        auto n = file_.ReadAt(offset, std::span<char>(out, size));
        // A read of 0 bytes inside the recorded size means the file became shorter since it was
        // opened.
        if (!n || *n == 0) return false;
        out += *n;
        offset += *n;
        size -= *n;
    }
    return true;
}

bool ZipArchiveReader::ReadEndRecord() {
    // The record nearest the end; the search windows of the format overlap, so every
    // position of the last END_RECORD_SEARCH bytes is looked at once.
    uint64_t searched = std::min(fileSize_, END_RECORD_SEARCH);
    if (searched < 4) return false;
    std::vector<unsigned char> tail(searched);
    uint64_t start = fileSize_ - searched;
    if (!ReadAt(start, tail.data(), tail.size())) return false;
    uint64_t recordPos = 0;
    // The first position tested is size - 4, the last where four bytes fit, and the last one is 0.
    // With a 4-byte tail i starts at 1 and the body runs once, for 0.
    for (size_t i = tail.size() - 4 + 1; i-- > 0;) {
        if (Get32(&tail[i]) == kEndSignature) {
            recordPos = start + i;
            break;
        }
    }
    if (recordPos == 0) return false;

    unsigned char record[kEndRecordSize];
    if (!ReadAt(recordPos, record, sizeof record)) return false;
    uint16_t thisDisk = Get16(record + 4);
    uint16_t directoryDisk = Get16(record + 6);
    uint16_t entriesHere = Get16(record + 8);
    uint16_t entriesTotal = Get16(record + 10);
    uint32_t directorySize = Get32(record + 12);
    uint32_t directoryOffset = Get32(record + 16);
    if (entriesHere != entriesTotal || thisDisk != 0 || directoryDisk != 0) return false;
    // The directory must end at or before the record. This also bounds the buffer allocated below
    // by the file's size, and the 64-bit sum cannot wrap.
    if (uint64_t{directoryOffset} + directorySize > recordPos) return false;
    // ZIP64 archives are not read: their values stand in records of their own.
    if (entriesTotal == 0xFFFF || directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu)
        return false;
    // The locator would stand directly before the end record. Finding it refuses the archive even
    // when the end record's own fields look ordinary.
    unsigned char locator[4];
    if (recordPos >= kZip64LocatorSize && ReadAt(recordPos - kZip64LocatorSize, locator, 4) &&
        Get32(locator) == kZip64LocatorSignature)
        return false;

    entryCount_ = entriesTotal;
    // Recorded offsets count from the archive's own start, which can lie behind other data in the
    // file. With the record at 1500 and a directory of 300 bytes recorded at 1000, 200 bytes come
    // before, and the directory is read from 1200.
    bytesBefore_ = recordPos - (uint64_t{directoryOffset} + directorySize);
    directoryOffset_ = directoryOffset + bytesBefore_;
    directory_.resize(directorySize);
    return ReadAt(directoryOffset_, directory_.data(), directory_.size());
}

bool ZipArchiveReader::ReadCentral(int index, CentralHeader& header) {
    if (index < 0 || index >= entryCount_) return false;
    // Headers vary in length, so entry n is found only by passing those before it. The offsets are
    // kept, and later calls start from the furthest one known.
    if (headerOffsets_.empty()) headerOffsets_.push_back(0);
    while (static_cast<int>(headerOffsets_.size()) <= index) {
        CentralHeader previous;
        // This asks for the last offset already known, so the inner call does not walk and the
        // recursion is one level deep. A name of 8 and an extra field of 24 bytes put the next
        // header 46 + 32 = 78 bytes on.
        if (!ReadCentral(static_cast<int>(headerOffsets_.size()) - 1, previous)) return false;
        headerOffsets_.push_back(headerOffsets_.back() + kCentralSize + previous.nameLength +
                                 previous.extraLength + previous.commentLength);
    }
    size_t at = headerOffsets_[static_cast<size_t>(index)];
    // Also catches an entry count larger than the directory really holds: the walk then stands at
    // its end with no header left.
    if (at > directory_.size() || directory_.size() - at < kCentralSize) return false;
    const unsigned char* p = directory_.data() + at;
    if (Get32(p) != kCentralSignature) return false;
    header.versionMadeBy = Get16(p + 4);
    header.versionNeeded = Get16(p + 6);
    header.flags = Get16(p + 8);
    header.method = Get16(p + 10);
    header.dosDateTime = Get32(p + 12);
    header.crc = Get32(p + 16);
    header.compressedSize = Get32(p + 20);
    header.uncompressedSize = Get32(p + 24);
    header.nameLength = Get16(p + 28);
    header.extraLength = Get16(p + 30);
    header.commentLength = Get16(p + 32);
    header.firstDisk = Get16(p + 34);
    header.internalAttributes = Get16(p + 36);
    header.externalAttributes = Get32(p + 38);
    header.localHeaderOffset = Get32(p + 42);
    size_t variable = size_t{header.nameLength} + header.extraLength + header.commentLength;
    // Must come before the name is copied, and it keeps the next offset inside the directory. On
    // failure the header is already partly filled, so callers must not use it.
    if (directory_.size() - at - kCentralSize < variable) return false;
    header.storedName.assign(reinterpret_cast<const char*>(p + kCentralSize), header.nameLength);
    return true;
}

uint32_t ZipArchiveReader::CheckLocalHeader(const CentralHeader& central, EntryData& data,
                                            std::string& localExtra) {
    uint64_t local = uint64_t{central.localHeaderOffset} + bytesBefore_;
    unsigned char p[kLocalSize];
    if (!ReadAt(local, p, sizeof p) || Get32(p) != kLocalSignature) return ZIP_ERR_LOCAL_HEADER;
    uint16_t method = Get16(p + 8);
    if (method != central.method || (method != kMethodStored && method != kMethodDeflated))
        return ZIP_ERR_LOCAL_HEADER;
    // With the data descriptor flag the writer may record CRC and sizes after the data and leave
    // them empty here, so the central values alone count.
    if (!(central.flags & kFlagDataDescriptor) &&
        (Get32(p + 14) != central.crc || Get32(p + 18) != central.compressedSize ||
         Get32(p + 22) != central.uncompressedSize))
        return ZIP_ERR_LOCAL_HEADER;
    uint16_t nameLength = Get16(p + 26);
    uint16_t extraLength = Get16(p + 28);
    if (nameLength != central.nameLength) return ZIP_ERR_LOCAL_HEADER;
    localExtra.resize(extraLength);
    if (!ReadAt(local + kLocalSize + nameLength, localExtra.data(), extraLength)) return ZIP_ERR_LOCAL_EXTRA;
    // The local extra field may differ in length from the central one, so the data position uses
    // the local length. Header at 100, name 10, extra 28: the data starts at 168.
    data.dataOffset = local + kLocalSize + nameLength + extraLength;
    return ZIP_OK;
}

uint32_t ZipArchiveReader::ReadEntry(int index, ZipEntryInfo& info, EntryData& data) {
    CentralHeader& central = data.central;
    if (!ReadCentral(index, central)) return ZIP_ERR_DIRECTORY;
    // A ZIP64 entry keeps its real sizes and offset in an extra block of its own.
    if (central.compressedSize == 0xFFFFFFFFu || central.uncompressedSize == 0xFFFFFFFFu ||
        central.localHeaderOffset == 0xFFFFFFFFu)
        return ZIP_ERR_LOCAL_HEADER;
    std::string extra;
    // Fills extra for the time block below. Until this has passed, info is left untouched.
    if (uint32_t result = CheckLocalHeader(central, data, extra)) return result;

    info = {};
    info.index = index;
    info.name = NameFrom(central.storedName, central.flags);
    info.attributes = AttributesFrom(central.externalAttributes);
    info.compressedSize = central.compressedSize;
    info.uncompressedSize = central.uncompressedSize;
    FileTime dos = DosToFileTime(central.dosDateTime);
    info.lastAccessTime = info.creationTime = info.lastWriteTime = dos;
    data.accessTime = data.writeTime = DosToTimespec(central.dosDateTime);

    // The first "UT" block of the local extra field overrides the times it carries.
    size_t at = 0;
    while (extra.size() - at >= 4) {
        auto* p = reinterpret_cast<const unsigned char*>(extra.data() + at);
        uint16_t id = Get16(p);
        // A block that claims more than is left is cut to the bytes present.
        size_t length = std::min<size_t>(Get16(p + 2), extra.size() - at - 4);
        if (id == kExtraUnixTime && length >= 1) {
            uint8_t flags = p[4];
            size_t field = 5;
            auto next = [&](FileTime& time, timespec* stamp) {
                // field counts from the block's start, whose header takes 4 bytes. With length 5
                // the first time fits (5 + 4 = 9), the second does not (9 + 4 = 13), and it keeps
                // its DOS value.
                if (field + 4 > length + 4) return;
                uint32_t seconds = Get32(p + field);
                field += 4;
                time = UnixToFileTime(seconds);
                if (stamp) *stamp = {static_cast<time_t>(seconds), 0};
            };
            // The times are packed in this order with absent ones left out, so the calls must not
            // be reordered. Creation has no stamp because futimens sets only access and write
            // time.
            if (flags & 1) next(info.lastWriteTime, &data.writeTime);
            if (flags & 2) next(info.lastAccessTime, &data.accessTime);
            if (flags & 4) next(info.creationTime, nullptr);
            break;
        }
        at += 4 + Get16(p + 2);
        // The step uses the uncut length and may pass the end; without this test the subtraction
        // in the loop condition would wrap.
        if (at > extra.size()) break;
    }

    data.isFolder = (info.attributes & FILE_ATTRIBUTE_DIRECTORY) || info.name.ends_with('/');
    uint32_t unixMode = central.externalAttributes >> 16;
    // The mask drops set-user-ID and write access for group and others: 0100664 becomes 0644.
    if ((central.versionMadeBy >> 8) == kHostUnix && unixMode != 0)
        info.mode = unixMode & 0755;
    else
        info.mode = data.isFolder ? 0755 : 0644;
    return ZIP_OK;
}

uint32_t ZipArchiveReader::GetEntry(int index, ZipEntryInfo& info) {
    if (index < -1 || index >= entryCount_) return ZIP_ERR_ARGUMENT;
    // cachedIndex_ starts as -1, so without the second test a request for the archive information
    // would hit the empty cache.
    if (index == cachedIndex_ && index != -1) {
        info = cachedInfo_;
        return ZIP_OK;
    }
    if (index == -1) {
        info = {};
        info.index = entryCount_;
        return ZIP_OK;
    }
    EntryData data;
    ZipEntryInfo read;
    // Working on locals leaves the caller's info and the cache as they were when the entry is
    // damaged.
    if (uint32_t result = ReadEntry(index, read, data)) return result;
    info = read;
    cachedIndex_ = index;
    cachedInfo_ = read;
    cachedData_ = std::move(data);
    return ZIP_OK;
}

uint32_t ZipArchiveReader::FindEntry(const std::string& name, int& index, ZipEntryInfo& info) {
    if (qv::platform::Utf16Length(name) < 256) {
        for (int i = 0; i < entryCount_; ++i) {
            CentralHeader header;
            // A damaged header ends the search, as the entries behind it cannot be located; the
            // result is then "not found".
            if (!ReadCentral(i, header)) break;
            if (qv::platform::EqualsNoCase(NameFrom(header.storedName, header.flags), name)) {
                // Set before GetEntry, so the caller learns the number even if reading the entry
                // fails.
                index = i;
                return GetEntry(i, info);
            }
        }
    }
    index = -1;
    info = {};
    info.index = -1;
    return ZIP_ERR_NOT_FOUND;
}

uint32_t ZipArchiveReader::ExtractEntry(int index, const std::string& target) {
    if (index < 0 || index >= entryCount_) return ZIP_ERR_ARGUMENT;
    ZipEntryInfo info;
    if (uint32_t result = GetEntry(index, info)) return result;
    // GetEntry has just succeeded for this index, so the cache holds its data, whether read now or
    // earlier.
    const EntryData data = cachedData_;
    if (!ZipIsSafeEntryName(info.name)) return ZIP_ERR_UNSAFE_NAME;
    if (target.empty()) return ZIP_ERR_ARGUMENT;
    if (data.isFolder) {
        // Closing separators are cut, but a lone "/" stays. The owner's bits 0700 are added below
        // so that files can still be put into a folder whose recorded mode forbids it.
        std::string folder = target;
        while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
        (void)qv::platform::CreateDirectories(folder, info.mode | 0700);
        return ZIP_OK;
    }

    MakeTargetFolders(target);
    // The data goes to a file beside the target that replaces it only once it is whole.
    std::string partial = target + ".qvpart-XXXXXX";
    // mkostemp writes the chosen name back into partial, which rename and unlink need. Being in
    // the target's folder keeps the rename within one file system.
    int fd = ::mkostemp(partial.data(), O_CLOEXEC);
    if (fd < 0) return ZIP_ERR_CREATE;
    uint32_t result = CopyData(data, fd);
    if (result == ZIP_OK) {
        // Times are set after the data, because writing would change the write time again.
        timespec times[2] = {data.accessTime, data.writeTime};
        if (::fchmod(fd, info.mode) != 0 || ::futimens(fd, times) != 0) result = ZIP_ERR_READ;
    }
    // A delayed write error may surface only at close, so it has to count before the rename.
    if (::close(fd) != 0 && result == ZIP_OK) result = ZIP_ERR_READ;
    if (result == ZIP_OK && ::rename(partial.c_str(), target.c_str()) != 0) result = ZIP_ERR_CREATE;
    // Only the partial file is removed; a target that existed before stays as it was.
    if (result != ZIP_OK) ::unlink(partial.c_str());
    return result;
}

uint32_t ZipArchiveReader::CopyData(const EntryData& data, int fd) {
    uint32_t crc = crc32(0L, Z_NULL, 0);
    uint64_t written = 0;
    uint32_t result = data.central.method == kMethodDeflated ? Inflate(data, fd, crc, written)
                                                             : Store(data, fd, crc, written);
    if (result != ZIP_OK) return result;
    // Inflate stops only output that is too long; output that ends short is caught here.
    if (written != data.central.uncompressedSize || crc != data.central.crc) return ZIP_ERR_READ;
    return ZIP_OK;
}

uint32_t ZipArchiveReader::Store(const EntryData& data, int fd, uint32_t& crc, uint64_t& written) {
    if (data.central.compressedSize != data.central.uncompressedSize) return ZIP_ERR_READ;
    std::vector<unsigned char> buffer(INPUT_BUFFER);
    uint64_t left = data.central.compressedSize;
    while (left > 0) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        // written doubles as the read position, since stored bytes map one to one. 40000 bytes go
        // in pieces of 16384, 16384 and 7232.
        if (!ReadAt(data.dataOffset + written, buffer.data(), piece)) return ZIP_ERR_READ;
        crc = crc32(crc, buffer.data(), static_cast<uInt>(piece));
        if (!WriteAll(fd, buffer.data(), piece)) return ZIP_ERR_READ;
        written += piece;
        left -= piece;
    }
    return ZIP_OK;
}

uint32_t ZipArchiveReader::Inflate(const EntryData& data, int fd, uint32_t& crc, uint64_t& written) {
    InflateStream inflater;
    if (!inflater.ok()) return ZIP_ERR_READ;
    z_stream& stream = inflater.get();
    std::vector<unsigned char> input(INPUT_BUFFER);
    std::vector<unsigned char> output(INPUT_BUFFER);
    uint64_t consumed = 0;
    const uint64_t total = data.central.compressedSize;
    while (true) {
        // New input is read only when zlib has used up the last piece, as next_in still points
        // into the buffer until then.
        if (stream.avail_in == 0 && consumed < total) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(total - consumed, input.size()));
            if (!ReadAt(data.dataOffset + consumed, input.data(), piece)) return ZIP_ERR_READ;
            consumed += piece;
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(piece);
        }
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        int status = inflate(&stream, Z_NO_FLUSH);
        size_t produced = output.size() - stream.avail_out;
        // More than the recorded size is a damaged entry, whatever follows.
        if (written + produced > data.central.uncompressedSize) return ZIP_ERR_READ;
        crc = crc32(crc, output.data(), static_cast<uInt>(produced));
        if (produced > 0 && !WriteAll(fd, output.data(), produced)) return ZIP_ERR_READ;
        written += produced;
        if (status == Z_STREAM_END) return ZIP_OK;
        // No progress is possible and no input is left: the stream is cut short. Without this exit
        // the loop would never end, because Z_BUF_ERROR is otherwise tolerated.
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && consumed >= total) return ZIP_ERR_READ;
        if (status != Z_OK && status != Z_BUF_ERROR) return ZIP_ERR_READ;
    }
}

}  // namespace Kvor::ZR::UpDate
