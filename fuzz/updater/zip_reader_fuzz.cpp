// The ZIP reader over any bytes: open, list, find and extract every entry.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "updater/zip/zip_reader.h"

using namespace Kvor::ZR::UpDate;

namespace {

// Declared ahead because the exit handler in Folder() calls it before its definition.
void EmptyFolder(const std::string& folder);

// Kept in static storage that outlives the exit handler that removes it.
char folderPath[64];

// The static's lambda runs once per process, so every input shares one folder. mkdtemp replaces
// the X's of folderPath in place, which is why the template is copied into a writable buffer
// first.
const char* Folder() {
    static const bool made = [] {
        std::strcpy(folderPath, "/tmp/qv_fuzz_zip_XXXXXX");
        if (!::mkdtemp(folderPath)) std::abort();
        std::atexit([] {
            EmptyFolder(folderPath);
            ::rmdir(folderPath);
        });
        return true;
    }();
    (void)made;
    return folderPath;
}

void EmptyFolder(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    // A folder that does not exist counts as empty. The "out" folder may never have been made when
    // no entry was extracted.
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = folder + "/" + name;
        // unlink fails on a directory, so a failure is taken to mean a subfolder, which is emptied
        // and then removed. A symbolic link is itself removed, not followed.
        if (::unlink(path.c_str()) != 0) {
            EmptyFolder(path);
            ::rmdir(path.c_str());
        }
    }
    ::closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive = std::string(Folder()) + "/archive.zip";
    const std::string out = std::string(Folder()) + "/out";
    {
        std::ofstream file(archive, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ZipHandle* handle = ZipOpenArchive(archive);
    if (!handle) return 0;
    ZipEntryInfo all;
    // Index -1 asks about the archive as a whole; the index it gives back serves as the number of
    // entries.
    if (ZipGetEntry(handle, -1, &all) == ZIP_OK) {
        // At most 64 entries are tried, which bounds the work one input can cause.
        for (int i = 0; i < all.index && i < 64; ++i) {
            ZipEntryInfo info;
            if (ZipGetEntry(handle, i, &info) != ZIP_OK) continue;
            int found = -1;
            ZipFindEntry(handle, info.name, &found, &info);
            ZipExtractEntry(handle, i, out + "/" + std::to_string(i));
        }
    }
    ZipCloseArchive(handle);
    // Clears what this input extracted, so that the next one does not meet its files.
    EmptyFolder(out);
    return 0;
}
