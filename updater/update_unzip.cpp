/*
 * Unpacks the downloaded package over the installation and then records the new version.
 * UnzipPackage walks the archive by index and passes each name to UnzipEntry, which finds it again
 * by name and extracts it. Neither function undoes entries already written when a later one fails;
 * the caller restores them from its backup.
 */
#include "updater/update_unzip.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/file.h"
#include "platform/base/paths.h"
#include "updater/ui/update_messages.h"
#include "updater/ui/updater_prompt.h"

namespace Kvor::ZR::UpDate {

bool UnzipEntry(ZipHandle* handle, const std::string& name, const std::string& folder) {
    int index = -1;
    ZipEntryInfo info;
    // The entry found must bear exactly the requested name.
    if (ZipFindEntry(handle, name, &index, &info) != ZIP_OK || info.name != name) return false;
    // Checked before the name is joined to the folder, so a refused name touches no file.
    if (!ZipIsSafeEntryName(name)) return false;
    std::string target = folder + name;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos && !qv::platform::IsDirectory(folder + name.substr(0, slash)))
        return false;
    struct stat st {};
    bool isFolder = (info.attributes & FILE_ATTRIBUTE_DIRECTORY) || name.ends_with('/');
    // lstat also sees a link whose target is missing, and unlink removes the link itself, not what
    // it points to.
    if (!isFolder && ::lstat(target.c_str(), &st) == 0 && ::unlink(target.c_str()) != 0) return false;
    if (ZipExtractEntry(handle, index, target) != ZIP_OK) return false;
    return ::access(target.c_str(), R_OK) == 0;
}

bool UnzipPackage(const std::string& package, const std::string& folder, CUpdaterPrompt& prompt) {
    if (package.empty() || folder.empty()) {
        prompt.ShowMessage(UpdaterMessage(IDS_UNZIP_NO_ARGUMENT));
        return false;
    }
    ZipHandle* handle = ZipOpenArchive(package);
    if (!handle) {
        prompt.ShowMessage(UpdaterMessage(IDS_UNZIP_OPEN_FAILED));
        return false;
    }
    ZipEntryInfo archive;
    // Index -1 asks for the archive's own record, whose index field serves as the number of
    // entries: a value of 3 makes the loop visit 0, 1 and 2.
    bool ok = ZipGetEntry(handle, -1, &archive) == ZIP_OK;
    if (!ok) prompt.ShowMessage(UpdaterMessage(IDS_UNZIP_READ_FAILED));
    for (int i = 0; ok && i < archive.index; ++i) {
        ZipEntryInfo entry;
        if (ZipGetEntry(handle, i, &entry) != ZIP_OK) {
            prompt.ShowMessage(UpdaterMessage(IDS_UNZIP_READ_FAILED));
            ok = false;
        } else if (!UnzipEntry(handle, entry.name, folder)) {
            prompt.ShowMessage(UpdaterMessage(IDS_UNZIP_FAILED));
            ok = false;
        }
    }
    // Closed on success and failure alike, and before the package is deleted. After a failure the
    // package stays for the caller to remove.
    ZipCloseArchive(handle);
    if (ok) ::unlink(package.c_str());
    return ok;
}

bool WriteVersionInfo(const std::string& path, const std::string& version, CUpdaterPrompt& prompt) {
    if (version.empty() || path.empty()) {
        prompt.ShowMessage(UpdaterMessage(IDS_VERSION_NO_ARGUMENT));
        return false;
    }
    struct stat st {};
    // Only a regular file is accepted, so a symbolic link is refused too. st also supplies the
    // permission bits the new file keeps.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        prompt.ShowMessage(UpdaterMessage(IDS_VERSION_MISSING));
        return false;
    }
    // The new file replaces the old in one step: a reader sees one version or the other.
    if (!qv::platform::ReplaceFileAtomically(path, version, st.st_mode & 0777)) {
        prompt.ShowMessage(UpdaterMessage(IDS_VERSION_DELETE_FAILED));
        return false;
    }
    return true;
}

}  // namespace Kvor::ZR::UpDate
