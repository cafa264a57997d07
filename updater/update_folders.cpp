/*
 * Copies, mirrors and deletes folder trees for the backup and its restoration. CopyTree makes a
 * folder and hands each name to CopyEntry, which copies files and links itself and goes back to
 * CopyTree for folders. Mirroring first runs RemoveExtra, which clears out what the copy would not
 * overwrite, and then copies. Entries are examined with lstat, so a symbolic link is handled as a
 * link and not as its target. A failed entry does not stop its neighbours; it only turns the
 * result to false.
 */
#include "updater/update_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"
#include "updater/ui/update_messages.h"
#include "updater/ui/updater_prompt.h"

namespace Kvor::ZR::UpDate {
namespace {

using qv::platform::UniqueFd;

std::string Join(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The names in a folder, "." and ".." left out; nothing when it cannot be listed.
bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    return true;
}

void KeepOwnerAndTimes(int fd, const struct stat& from) {
    // The owner is set before the mode, because changing the owner can clear the set-user-ID and
    // set-group-ID bits that fchmod then puts back. Only root may give files away, so others skip
    // this step.
    if (::geteuid() == 0) (void)::fchown(fd, from.st_uid, from.st_gid);
    (void)::fchmod(fd, from.st_mode & 07777);
    timespec times[2] = {from.st_atim, from.st_mtim};
    (void)::futimens(fd, times);
}

// The file's bytes go to a new file beside the target that then replaces it.
bool CopyFile(const std::string& target, const std::string& source, const struct stat& st) {
    // O_NOFOLLOW makes the open fail if the file has become a symbolic link since CopyEntry
    // examined it.
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.Valid()) return false;
    // The temporary file lies in the target's folder because rename cannot cross file systems.
    // mkostemp replaces the X characters within the string, so partial then holds the real name.
    std::string partial = target + ".qvcopy-XXXXXX";
    UniqueFd out(::mkostemp(partial.data(), O_CLOEXEC));
    if (!out.Valid()) return false;
    bool ok = true;
    std::vector<char> buffer(1 << 16);
    while (ok) {
        ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        // write may take fewer bytes than it was given, so the loop goes on from done until the
        // block of n bytes is out.
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = ::write(out.Get(), buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            done += w > 0 ? w : 0;
        }
    }
    // The times are set after the last write, which would otherwise change them again.
    if (ok) KeepOwnerAndTimes(out.Get(), st);
    // The data is flushed before the rename, so that the target's name does not come to stand for
    // contents not yet stored.
    ok = ok && ::fsync(out.Get()) == 0;
    out.Reset();
    ok = ok && ::rename(partial.c_str(), target.c_str()) == 0;
    // On failure only the temporary file goes; an existing target is left as it was.
    if (!ok) ::unlink(partial.c_str());
    return ok;
}

bool CopyLink(const std::string& target, const std::string& source) {
    std::vector<char> buffer(4096);
    ssize_t n = ::readlink(source.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long target short without an error, so a result that fills all 4096 bytes
    // may be incomplete and is refused.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return false;
    std::string link(buffer.data(), static_cast<size_t>(n));
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) {
        // symlink does not replace an existing name, so a file or link is removed first; a folder
        // in the way makes the copy fail.
        if (S_ISDIR(existing.st_mode)) return false;
        ::unlink(target.c_str());
    }
    return ::symlink(link.c_str(), target.c_str()) == 0;
}

// Declared ahead because CopyEntry and CopyTree call each other.
bool CopyTree(const std::string& destination, const std::string& source, CUpdaterPrompt& prompt, bool top);

bool CopyEntry(const std::string& target, const std::string& source, CUpdaterPrompt& prompt) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) return CopyFile(target, source, st);
    if (S_ISLNK(st.st_mode)) return CopyLink(target, source);
    if (!S_ISDIR(st.st_mode)) return true;  // sockets and pipes are made by their programs
    if (!CopyTree(target, source, prompt, false)) return false;
    // Done after the contents are copied: each new entry changes the folder's modification time,
    // and the source's mode may forbid writing.
    UniqueFd dir(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (dir.Valid()) KeepOwnerAndTimes(dir.Get(), st);
    return true;
}

bool CopyTree(const std::string& destination, const std::string& source, CUpdaterPrompt& prompt, bool top) {
    struct stat st {};
    if (::lstat(destination.c_str(), &st) != 0) {
        // Mode 0700 lets the copy fill the folder; CopyEntry later gives the folders below the top
        // their source's mode.
        if (::mkdir(destination.c_str(), 0700) != 0) {
            if (top)
                prompt.ShowMessage(UpdaterMessage(IDS_BACKUP_CREATE_FAILED) +
                                   std::to_string(qv::platform::Win32FromErrno(errno)));
            return false;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        return false;
    }
    if (::lstat(source.c_str(), &st) != 0) return true;
    std::vector<std::string> names;
    if (!ListFolder(source, names)) {
        if (top)
            prompt.ShowMessage(UpdaterMessage(IDS_BACKUP_LIST_FAILED) +
                               std::to_string(qv::platform::Win32FromErrno(errno)));
        return false;
    }
    bool ok = true;
    // The call stands before "&& ok", so the remaining entries are still copied after one has
    // failed.
    for (const std::string& name : names)
        ok = CopyEntry(Join(destination, name), Join(source, name), prompt) && ok;
    return ok;
}

bool RemoveEntry(const std::string& path) {
    struct stat st {};
    // An entry that is already gone counts as removed.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) return DeleteFolder(path);
    return ::unlink(path.c_str()) == 0;
}

// Removes from the destination what the source does not hold, folder by folder.
bool RemoveExtra(const std::string& destination, const std::string& source) {
    std::vector<std::string> names;
    if (!ListFolder(destination, names)) return false;
    bool ok = true;
    for (const std::string& name : names) {
        std::string there = Join(destination, name), here = Join(source, name);
        struct stat mine {
        }, theirs{};
        bool inSource = ::lstat(here.c_str(), &theirs) == 0;
        if (::lstat(there.c_str(), &mine) != 0) continue;
        // A folder on one side and a file or link on the other also means removal, because the
        // copy cannot put one in place of the other. theirs is filled only when inSource is true,
        // so that test comes first.
        if (!inSource || S_ISDIR(mine.st_mode) != S_ISDIR(theirs.st_mode)) {
            ok = RemoveEntry(there) && ok;
        } else if (S_ISDIR(mine.st_mode)) {
            ok = RemoveExtra(there, here) && ok;
        }
    }
    return ok;
}

}  // namespace

bool CopyFolder(const std::string& destination, const std::string& source, CUpdaterPrompt& prompt) {
    return CopyTree(destination, source, prompt, true);
}

bool MirrorFolder(const std::string& destination, const std::string& source, CUpdaterPrompt& prompt) {
    // A failed removal does not hold back the copy, but it still makes the result false.
    bool removed = RemoveExtra(destination, source);
    return CopyFolder(destination, source, prompt) && removed;
}

bool DeleteFolder(const std::string& folder) {
    std::vector<std::string> names;
    if (ListFolder(folder, names)) {
        // Single results can be ignored: whatever is left over makes the rmdir below fail.
        for (const std::string& name : names) RemoveEntry(Join(folder, name));
    }
    return ::rmdir(folder.c_str()) == 0;
}

}  // namespace Kvor::ZR::UpDate
