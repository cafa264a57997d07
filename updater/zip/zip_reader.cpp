/*
 * Wraps the archive reader in plain functions over a heap-allocated handle. The functions that
 * take a handle check it first, then any output pointers, and pass the reader's own result code
 * through.
 */
#include "updater/zip/zip_reader.h"

#include "updater/zip/zip_archive_reader.h"

namespace Kvor::ZR::UpDate {
namespace {

uint32_t CheckHandle(const ZipHandle* handle) {
    if (!handle) return ZIP_ERR_ARGUMENT;
    // The kind is tested before the reader is touched, so a handle of another kind gives an error
    // code.
    if (handle->kind != ZIP_HANDLE_READER || !handle->reader) return ZIP_ERR_HANDLE_KIND;
    return ZIP_OK;
}

}  // namespace

ZipHandle* ZipOpenArchive(const std::string& path) {
    std::unique_ptr<ZipArchiveReader> reader = ZipArchiveReader::Open(path);
    if (!reader) return nullptr;
    // From here the handle owns the reader, and ZipCloseArchive must be called to free both.
    return new ZipHandle{ZIP_HANDLE_READER, reader.release()};
}

uint32_t ZipGetEntry(ZipHandle* handle, int index, ZipEntryInfo* info) {
    if (uint32_t result = CheckHandle(handle)) return result;
    if (!info) return ZIP_ERR_ARGUMENT;
    return handle->reader->GetEntry(index, *info);
}

uint32_t ZipFindEntry(ZipHandle* handle, const std::string& name, int* index, ZipEntryInfo* info) {
    if (uint32_t result = CheckHandle(handle)) return result;
    if (!index || !info) return ZIP_ERR_ARGUMENT;
    return handle->reader->FindEntry(name, *index, *info);
}

uint32_t ZipExtractEntry(ZipHandle* handle, int index, const std::string& target) {
    if (uint32_t result = CheckHandle(handle)) return result;
    return handle->reader->ExtractEntry(index, target);
}

uint32_t ZipCloseArchive(ZipHandle* handle) {
    if (uint32_t result = CheckHandle(handle)) return result;
    // The reader goes first, while the handle that points to it still exists.
    delete handle->reader;
    delete handle;
    return ZIP_OK;
}

}  // namespace Kvor::ZR::UpDate
