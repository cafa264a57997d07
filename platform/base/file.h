#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"

namespace qv::platform {

// A file opened by one of the system's programs. Symbolic links are never followed
// at the last component: the system's files are plain files in its own folders.
class File {
public:
    static Result<File> OpenRead(const std::string& path);
    // Appends only; created with the given mode when missing.
    static Result<File> OpenAppend(const std::string& path, unsigned mode = 0644);
    // Opens an existing file for reading without sharing (the Windows share mode 0): the
    // file stays locked (flock) for the life of the File, and a file that another holder
    // has locked, in this process or another, is a sharing violation.
    static Result<File> OpenReadExclusive(const std::string& path);

    Result<uint64_t> Size() const;
    // Reads up to buffer.size() bytes at the offset; 0 at the end of the file.
    Result<size_t> ReadAt(uint64_t offset, std::span<char> buffer) const;
    // One write call for the whole text, so concurrent appenders never split it.
    Status WriteAll(std::string_view bytes) const;

    int fd() const { return fd_.Get(); }
    // Whether the path still names this file (it was not renamed away or replaced).
    bool IsAt(const std::string& path) const;

private:
    explicit File(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Writes a new version of a file beside it and puts it in place with one rename, so
// readers see the old file or the new one, never a part. The old file's mode is kept,
// less the bits outside modeMask (a file of secrets passes 0700 to drop every group and
// other bit an older file may have had).
class AtomicFileWriter {
public:
    static Result<AtomicFileWriter> Create(const std::string& path, unsigned newFileMode = 0644,
                                           unsigned modeMask = 07777);
    ~AtomicFileWriter();
    AtomicFileWriter(AtomicFileWriter&&) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;

    Status Write(std::string_view bytes);
    // fsync, rename over the target, fsync the folder.
    Status Commit();
    // Makes the new file one of secrets: readable besides its owner only by the members
    // of readerGroup (mode 0640 and that group), or by nobody else (0600) without a group
    // or when the file cannot be given to it.
    Status MakePrivate(std::optional<uint32_t> readerGroup);

private:
    AtomicFileWriter(std::string path, std::string tempPath, UniqueFd fd)
        : path_(std::move(path)), tempPath_(std::move(tempPath)), fd_(std::move(fd)) {}

    std::string path_;
    std::string tempPath_;
    UniqueFd fd_;
    bool committed_ = false;
};

// The local group whose members may control the service: they use its pipes and read
// its configuration files that hold secrets.
inline constexpr const char* kControlGroup = "quvonet";

// The id of a local group, when it exists.
std::optional<uint32_t> FindGroupId(const char* name);

Status ReplaceFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode = 0644);

// Renames a file to a free name beside it, never replacing a file: path + suffix first,
// then path + ".1" + suffix, ".2" ... up to maxNames candidates. Returns the new path;
// kAlreadyExists when every candidate is taken.
Result<std::string> MoveAside(const std::string& path, std::string_view suffix, int maxNames = 100);

// The whole file, refused when it is larger than the limit.
Result<std::string> ReadWholeFile(const std::string& path, size_t maxBytes);

}  // namespace qv::platform
