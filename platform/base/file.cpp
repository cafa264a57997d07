/*
 * Reads, appends, replaces and renames files through descriptors that close themselves, reporting
 * failures as Windows error numbers. Replacing a file runs in a fixed order: Create makes a
 * temporary file beside the target, Write fills it, MakePrivate may narrow its access, and Commit
 * renames it into place. A writer dropped before a successful Commit deletes its temporary file,
 * so early returns on errors need no cleanup.
 */
#include "platform/base/file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qv::platform {

Result<File> File::OpenRead(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return ErrorFromErrno(errno);
    return File(UniqueFd(fd));
}

Result<File> File::OpenAppend(const std::string& path, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return ErrorFromErrno(errno);
    return File(UniqueFd(fd));
}

Result<File> File::OpenReadExclusive(const std::string& path) {
    auto file = OpenRead(path);
    if (!file) return file;
    while (::flock(file->fd(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // EWOULDBLOCK has no entry in the errno mapping and would come out as a general failure,
        // so it is translated here.
        if (errno == EWOULDBLOCK) return Error{win32::kSharingViolation};
        return ErrorFromErrno(errno);
    }
    return file;
}

// lstat does not follow a link, so a symbolic link now at the path does not match, even if it
// leads to this file. The open descriptor keeps the inode number from being reused.
bool File::IsAt(const std::string& path) const {
    struct stat mine;
    struct stat there;
    if (::fstat(fd_.Get(), &mine) != 0 || ::lstat(path.c_str(), &there) != 0) return false;
    return mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

Result<uint64_t> File::Size() const {
    struct stat st;
    if (::fstat(fd_.Get(), &st) != 0) return ErrorFromErrno(errno);
    return static_cast<uint64_t>(st.st_size);
}

// pread leaves the file position alone. Fewer bytes than asked for may come back, so callers that
// need more have to loop.
Result<size_t> File::ReadAt(uint64_t offset, std::span<char> buffer) const {
    for (;;) {
        ssize_t n = ::pread(fd_.Get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return ErrorFromErrno(errno);
    }
}

Status File::WriteAll(std::string_view bytes) const {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_.Get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<AtomicFileWriter> AtomicFileWriter::Create(const std::string& path, unsigned newFileMode,
                                                  unsigned modeMask) {
    // The temporary file is in the target's folder because rename cannot cross file systems.
    std::string temp = path + ".tmpXXXXXX";
    // mkostemp makes the file 0600, so it is never wider than its final mode.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return ErrorFromErrno(errno);
    struct stat st;
    // An existing file's mode wins over newFileMode, and the mask applies to both: an old 0644
    // with mask 0700 becomes 0600. fchmod sets this regardless of the umask.
    unsigned mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : newFileMode;
    ::fchmod(fd, mode & modeMask);
    return AtomicFileWriter(path, temp, UniqueFd(fd));
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : path_(std::move(other.path_)),
      tempPath_(std::move(other.tempPath_)),
      fd_(std::move(other.fd_)),
      committed_(other.committed_) {
    // The moved-from writer must not delete the temporary file that now belongs to the new one.
    other.committed_ = true;
}

AtomicFileWriter::~AtomicFileWriter() {
    if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

Status AtomicFileWriter::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_.Get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Status AtomicFileWriter::Commit() {
    // The data must be on disk before the rename; otherwise a crash could leave the new name on
    // incomplete contents.
    if (::fsync(fd_.Get()) != 0) return ErrorFromErrno(errno);
    fd_.Reset();
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) return ErrorFromErrno(errno);
    // From here on the destructor leaves the files alone; the temporary name no longer exists.
    committed_ = true;
    auto slash = path_.rfind('/');
    // "a.dat" gives ".", "/a.dat" gives "/" and "/x/a.dat" gives "/x". Syncing the folder makes
    // the rename itself durable; its failure is not reported, as the new file is already in place.
    std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash == 0 ? 1 : slash);
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// Must come before Commit, which closes the descriptor. The group changes before the mode does, so
// 0640 does not open the file to the previous group. The user id -1 leaves the owner as it is.
Status AtomicFileWriter::MakePrivate(std::optional<uint32_t> readerGroup) {
    if (readerGroup && ::fchown(fd_.Get(), static_cast<uid_t>(-1), static_cast<gid_t>(*readerGroup)) == 0)
        return ::fchmod(fd_.Get(), 0640) == 0 ? Status{} : Status(ErrorFromErrno(errno));
    return ::fchmod(fd_.Get(), 0600) == 0 ? Status{} : Status(ErrorFromErrno(errno));
}

std::optional<uint32_t> FindGroupId(const char* name) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    // A missing group is not an error to getgrnam_r: it returns 0 and leaves found null.
    if (::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return static_cast<uint32_t>(found->gr_gid);
}

Status ReplaceFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode) {
    auto writer = AtomicFileWriter::Create(path, newFileMode);
    if (!writer) return writer.error();
    if (auto written = writer->Write(bytes); !written) return written;
    return writer->Commit();
}

namespace {

// A rename that fails rather than replace an existing target.
Status RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return ErrorFromErrno(errno);
    // A file system without RENAME_NOREPLACE: link refuses an existing name just as well.
    if (::link(from.c_str(), to.c_str()) != 0) return ErrorFromErrno(errno);
    // The file now has both names. If the old one cannot be removed, the new one is taken back, so
    // a failed move leaves the file where it was.
    if (::unlink(from.c_str()) != 0) {
        int err = errno;
        ::unlink(to.c_str());
        return ErrorFromErrno(err);
    }
    return {};
}

}  // namespace

// For "a.log" and ".bak" the candidates are a.log.bak, a.log.1.bak, a.log.2.bak and so on. Only a
// taken name leads to the next; another error ends the search at once.
Result<std::string> MoveAside(const std::string& path, std::string_view suffix, int maxNames) {
    for (int n = 0; n < maxNames; ++n) {
        std::string target = path + (n == 0 ? std::string() : "." + std::to_string(n)) + std::string(suffix);
        auto moved = RenameNoReplace(path, target);
        if (moved) return target;
        if (moved.error().win32 != win32::kFileExists) return moved.error();
    }
    return Error{win32::kAlreadyExists};
}

Result<std::string> ReadWholeFile(const std::string& path, size_t maxBytes) {
    auto file = File::OpenRead(path);
    if (!file) return file.error();
    auto size = file->Size();
    if (!size) return size.error();
    if (*size > maxBytes) return Error{win32::kInsufficientBuffer};
    // Files of /proc report no size: those are read until their end, within the bound.
    bool sized = *size > 0;
    // Without a reported size the buffer may grow to one byte over the limit, and filling that
    // byte proves the file too large. With a limit of 10000 it grows from 4096 to 8192 to 10001.
    std::string data(sized ? static_cast<size_t>(*size) : std::min<size_t>(maxBytes + 1, 4096), '\0');
    size_t done = 0;
    for (;;) {
        if (done == data.size()) {
            // A file with a reported size is read up to that size only; bytes appended meanwhile
            // are left out.
            if (sized) break;
            if (data.size() > maxBytes) return Error{win32::kInsufficientBuffer};
            data.resize(std::min(data.size() * 2, maxBytes + 1));
        }
        auto n = file->ReadAt(done, std::span<char>(data.data() + done, data.size() - done));
        if (!n) return n.error();
        if (*n == 0) break;
        done += *n;
    }
    if (done > maxBytes) return Error{win32::kInsufficientBuffer};
    // The file may have ended before the buffer was full, so the unused zero bytes are cut off.
    data.resize(done);
    return data;
}

}  // namespace qv::platform
