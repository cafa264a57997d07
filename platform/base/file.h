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

    Result<uint64_t> Size() const;
    // Reads up to buffer.size() bytes at the offset; 0 at the end of the file.
    Result<size_t> ReadAt(uint64_t offset, std::span<char> buffer) const;
    // One write call for the whole text, so concurrent appenders never split it.
    Status WriteAll(std::string_view bytes) const;

    int fd() const { return fd_.Get(); }

private:
    explicit File(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Writes a new version of a file beside it and puts it in place with one rename, so
// readers see the old file or the new one, never a part. The old file's mode is kept.
class AtomicFileWriter {
public:
    static Result<AtomicFileWriter> Create(const std::string& path, unsigned newFileMode = 0644);
    ~AtomicFileWriter();
    AtomicFileWriter(AtomicFileWriter&&) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;

    Status Write(std::string_view bytes);
    // fsync, rename over the target, fsync the folder.
    Status Commit();

private:
    AtomicFileWriter(std::string path, std::string tempPath, UniqueFd fd)
        : path_(std::move(path)), tempPath_(std::move(tempPath)), fd_(std::move(fd)) {}

    std::string path_;
    std::string tempPath_;
    UniqueFd fd_;
    bool committed_ = false;
};

Status ReplaceFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode = 0644);

// The whole file, refused when it is larger than the limit.
Result<std::string> ReadWholeFile(const std::string& path, size_t maxBytes);

}  // namespace qv::platform
