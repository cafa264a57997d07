/*
 * Loads and saves a configuration file as one block of bytes, with optional Blowfish and Base64
 * layers. CreateFileW comes first: it fixes the path and mode and holds the file until Close.
 * ReadFile then undoes Base64 before Blowfish and leaves the result for GetBuffer; WriteFile takes
 * the bytes given to SetBuffer, applies the layers in the opposite order and replaces the file in
 * one commit. Failures return false or an empty result and leave their reason in errorCode_. The
 * folder for bare file names is shared by the whole process and guarded by a mutex.
 */
#include "common/config_file.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "common/encrypt.h"
#include "common/log_output.h"
#include "platform/base/paths.h"

using qv::platform::FoldWin32;

namespace {

// Guards g_configFolder. GetConfigFolder returns a copy made under the lock, so a later change of
// folder cannot disturb a caller still using the text.
std::mutex g_folderMutex;
std::string g_configFolder;

// New files are readable by every local program of the system; a rewritten file keeps
// the mode it had. A private file is readable besides its owner only by the control
// group (the users who may run the user interface), or by nobody else without that
// group, whatever mode an older copy had.
constexpr unsigned kNewFileMode = 0644;
constexpr unsigned kPrivateFileMode = 0600;
// Limits the mode to the owner's bits: an old 0644 under this mask comes to 0600.
constexpr unsigned kPrivateModeMask = 0700;

qv::platform::Result<qv::platform::AtomicFileWriter> CreateWriter(const std::string& path, bool privateFile) {
    if (!privateFile) return qv::platform::AtomicFileWriter::Create(path, kNewFileMode);
    auto writer = qv::platform::AtomicFileWriter::Create(path, kPrivateFileMode, kPrivateModeMask);
    if (!writer) return writer;
    // The group is settled before the writer is handed out, so no content is written under the
    // wrong rights. If that fails, the caller gets the error instead of a writer.
    if (auto made = writer->MakePrivate(qv::platform::FindGroupId(qv::platform::kControlGroup)); !made)
        return made.error();
    return writer;
}

// Turns Windows separators into slashes, so "conf\a.dat" becomes "conf/a.dat". The parameter is a
// copy, and the caller's text stays as it is.
std::string WithSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

}  // namespace

void SetConfigFolder(std::string_view folder) {
    std::lock_guard lock(g_folderMutex);
    g_configFolder = folder;
}

std::string GetConfigFolder() {
    std::lock_guard lock(g_folderMutex);
    return g_configFolder;
}

CConfigFile::CConfigFile() = default;

// Closing here releases the held file and drops a write that was not committed.
CConfigFile::~CConfigFile() { Close(); }

std::string CConfigFile::GetFilePath() const {
    // A name with a separator is a path of its own and ignores the configuration folder. A bare
    // name is joined to the folder, or used as it stands when no folder is set.
    if (fileName_.find_first_of("\\/") != std::string::npos) return WithSlashes(fileName_);
    std::string folder = GetConfigFolder();
    if (folder.empty()) return fileName_;
    return qv::platform::JoinPath(WithSlashes(folder), fileName_);
}

// Opens for reading when mode is CONF_OPEN_READ; other values mean writing. On success the object
// stays open until Close, and on failure it is closed, even if it held another file before.
bool CConfigFile::CreateFileW(uint32_t mode) {
    if (fileName_.empty()) {
        errorCode_ = CONF_E_NO_FILENAME;
        return false;
    }
    // One object holds one file: a second open lets the first go rather than keep it locked.
    if (openMode_ != 0) Close();
    std::string path = GetFilePath();
    bool read = mode == CONF_OPEN_READ;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF,
                 read ? "LIB_CONF:{CConfigFile::CreateFileW} OpenMode=READ"
                      : "LIB_CONF:{CConfigFile::CreateFileW} OpenMode=WRITE");
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigFile::CreateFileW} OpenFile=%s", path);

    // Releasing both members means that a failed open keeps nothing locked, for example when the
    // old file was held but the writer could not be created. openMode_ is already 0 at this point.
    auto openError = [this](qv::platform::Error e) {
        errorCode_ = FoldWin32(e.win32);
        file_.reset();
        writer_.reset();
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigFile::CreateFileW} [E%08x]Open Error",
                     errorCode_);
        return false;
    };
    // Both modes hold the file without sharing; a write also holds the file it replaces.
    auto held = qv::platform::File::OpenReadExclusive(path);
    if (held) {
        file_.emplace(std::move(held).value());
    } else if (read || held.error().win32 != qv::platform::win32::kFileNotFound) {
        return openError(held.error());
    }
    if (!read) {
        // The writer is made at opening, so a path that cannot be written shows up here and not
        // after the data has been prepared.
        auto writer = CreateWriter(path, privateFile_);
        if (!writer) return openError(writer.error());
        writer_.emplace(std::move(writer).value());
    }
    // The path is remembered because GetFilePath could give another result later, if the folder or
    // the name changes while the file is open.
    openPath_ = path;
    openMode_ = read ? CONF_OPEN_READ : CONF_OPEN_WRITE;
    errorCode_ = S_OK;
    return true;
}

// data_ and errorCode_ are kept, so the bytes of a finished read can still be fetched with
// GetBuffer after closing.
void CConfigFile::Close() {
    if (openMode_ == 0) {
        DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigFile::Close} m_pFile = NULL");
        return;
    }
    // An unfinished write takes its temporary file with it.
    writer_.reset();
    file_.reset();
    openPath_.clear();
    openMode_ = 0;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigFile::Close} Close OK");
}

// The pointer belongs to this object and ends with the next SetBuffer, or the next ReadFile on an
// open file. The bytes are followed by a NUL that size does not count. Without data the result is
// null and size 0.
const char* CConfigFile::GetBuffer(int32_t& size) {
    size = data_ ? static_cast<int32_t>(data_->size()) : 0;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigFile::GetBuffer} DataSize = %d", size);
    return data_ ? data_->c_str() : nullptr;
}

bool CConfigFile::SetBuffer(const void* bytes, int32_t size) {
    // The old data goes before the arguments are checked, so a refused call leaves no data behind.
    // For the same reason bytes must not point into this object's own buffer.
    data_.reset();
    // A null pointer is accepted with size 0 and stores an empty text. That is not the same as
    // having no data: WriteFile accepts it and writes the declaration alone.
    if (size < 0 || size > CONF_MAX_DATA_BYTES || (!bytes && size > 0)) {
        errorCode_ = size > CONF_MAX_DATA_BYTES ? HRESULT_FROM_WIN32(qv::platform::win32::kFileTooLarge)
                                                : E_INVALIDARG;
        DebugLogFatal(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigFile::SetBuffer} [E%08x]alloc error",
                      errorCode_);
        return false;
    }
    try {
        data_.emplace(static_cast<const char*>(bytes), static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        errorCode_ = E_OUTOFMEMORY;
        DebugLogFatal(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigFile::SetBuffer} [E%08x]alloc error",
                      errorCode_);
        return false;
    }
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigFile::SetBuffer} DataSize = %d", size);
    return true;
}

// Gives the failures of ReadFile one way out: keep the code, log it, return false. The format must
// hold one conversion for the code, and fatal changes nothing but the log level.
bool CConfigFile::ReadFailed(HRESULT code, const char* format, bool fatal) {
    errorCode_ = code;
    if (fatal)
        DebugLogFatal(g_pConfLog, LOG_CAT_CONF, format, code);
    else
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, format, code);
    return false;
}

bool CConfigFile::ReadFile() {
    if (openMode_ == 0)
        return ReadFailed(CONF_E_NOT_OPEN, "LIB_CONF:{CConfigFile::ReadFile} [E%08x]File Not Open");
    // From here on a failure leaves no data, so old content cannot be mistaken for the file's. A
    // call without an open file has returned before this and keeps the data.
    data_.reset();
    if (openMode_ != CONF_OPEN_READ)
        return ReadFailed(HRESULT_FROM_WIN32(qv::platform::win32::kAccessDenied),
                          "LIB_CONF:{CConfigFile::ReadFile} [E%08x]read error", true);
    // Points the encryption log at the current configuration log before CEncrypt is used, since
    // g_pConfLog may have changed since the last call.
    if (g_pEncryptLog != g_pConfLog) g_pEncryptLog = g_pConfLog;

    auto size = file_->Size();
    if (!size)
        return ReadFailed(FoldWin32(size.error().win32), "LIB_CONF:{CConfigFile::ReadFile} [E%08x]read error",
                          true);
    if (*size == 0)
        return ReadFailed(CONF_E_DATA_NOTHING, "LIB_CONF:{CConfigFile::ReadFile} [E%08x]Data Nothing", true);
    // Checked before memory is requested. The int32_t casts of the lengths further down also rely
    // on this limit.
    if (*size > CONF_MAX_FILE_BYTES)
        return ReadFailed(HRESULT_FROM_WIN32(qv::platform::win32::kFileTooLarge),
                          "LIB_CONF:{CConfigFile::ReadFile} [E%08x]alloc error");
    const auto fileLength = static_cast<size_t>(*size);

    std::vector<uint8_t> fileBytes;
    try {
        // One byte more than the file, zero-filled: the content is always followed by a zero.
        fileBytes.assign(fileLength + 1, 0);
    } catch (const std::bad_alloc&) {
        return ReadFailed(E_OUTOFMEMORY, "LIB_CONF:{CConfigFile::ReadFile} [E%08x]alloc error");
    }
    size_t done = 0;
    // A read may return less than was asked for: 100 bytes can arrive as 60 and then 40. A result
    // of 0 means the file ended before its measured size, and done then holds the true length.
    while (done < fileLength) {
        auto n = file_->ReadAt(
            done, std::span<char>(reinterpret_cast<char*>(fileBytes.data()) + done, fileLength - done));
        if (!n)
            return ReadFailed(FoldWin32(n.error().win32),
                              "LIB_CONF:{CConfigFile::ReadFile} [E%08x]read error", true);
        if (*n == 0) break;
        done += *n;
    }

    CEncrypt encrypt;
    encrypt.Init(keyText_);
    uint8_t* bytes = fileBytes.data();
    size_t length = done;

    std::vector<uint8_t> decoded;
    if (base64_) {
        try {
            // Base64 turns four characters into at most three bytes, so a buffer of the file's
            // length is enough: 400 characters give up to 300 bytes. The extra byte keeps a zero
            // behind the content.
            decoded.assign(fileLength + 1, 0);
        } catch (const std::bad_alloc&) {
            return ReadFailed(E_OUTOFMEMORY, "LIB_CONF:{CConfigFile::ReadFile} [E%08x]alloc encode error");
        }
        // The text ends at the first zero byte, or at the last byte read if there is none.
        const void* end = std::memchr(bytes, 0, length);
        size_t textLength = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes) : length;
        std::string_view text(reinterpret_cast<const char*>(bytes), textLength);
        int32_t n = encrypt.DecodeBase64(text, decoded.data(), static_cast<int32_t>(fileLength));
        // bytes and length now describe the decoded buffer, so the Blowfish step is the same with
        // or without Base64.
        bytes = decoded.data();
        length = n < 0 ? 0 : static_cast<size_t>(n);
    }
    if (blowFish_) {
        // In place: the buffer is ours (the file bytes or the decoded ones).
        int32_t n = encrypt.DecodeBlowFish(bytes, bytes, static_cast<int32_t>(length));
        if (n <= 0)
            return ReadFailed(CONF_E_DECODE_BF,
                              "LIB_CONF:{CConfigFile::ReadFile} [E%08x]BlowFish decode error");
        // The decoder's result replaces the length, so just the bytes it reports go into data_.
        length = static_cast<size_t>(n);
    }
    try {
        // The copy is needed because bytes points into a local vector that ends with this call.
        data_.emplace(reinterpret_cast<const char*>(bytes), length);
    } catch (const std::bad_alloc&) {
        return ReadFailed(E_OUTOFMEMORY, "LIB_CONF:{CConfigFile::ReadFile} [E%08x]alloc error");
    }
    errorCode_ = S_OK;
    return true;
}

bool CConfigFile::WriteFailed(HRESULT code, const char* format, bool fatal) {
    errorCode_ = code;
    if (fatal)
        DebugLogFatal(g_pConfLog, LOG_CAT_CONF, format, code);
    else
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, format, code);
    return false;
}

// Needs an open for writing and a buffer from SetBuffer. data_ is not altered, so the same content
// can be written again.
bool CConfigFile::WriteFile() {
    if (openMode_ == 0)
        return WriteFailed(CONF_E_NOT_OPEN, "LIB_CONF:{CConfigFile::WriteFile} [E%08x]File Not Open");
    if (openMode_ != CONF_OPEN_WRITE)
        return WriteFailed(HRESULT_FROM_WIN32(qv::platform::win32::kAccessDenied),
                           "LIB_CONF:{CConfigFile::WriteFile} [E%08x]write error", true);
    if (!data_) return WriteFailed(CONF_E_NO_BUFFER, "LIB_CONF:{CConfigFile::WriteFile} [E%08x]Data Nothing");
    if (g_pEncryptLog != g_pConfLog) g_pEncryptLog = g_pConfLog;

    std::vector<uint8_t> plain;
    try {
        // The declaration is put in front here, so the caller's buffer must come without one.
        // ReadFile does not strip it: the text read back begins with the declaration.
        plain.reserve(CONF_XML_DECLARATION.size() + data_->size());
        plain.insert(plain.end(), CONF_XML_DECLARATION.begin(), CONF_XML_DECLARATION.end());
        plain.insert(plain.end(), data_->begin(), data_->end());
    } catch (const std::bad_alloc&) {
        return WriteFailed(E_OUTOFMEMORY, "LIB_CONF:{CConfigFile::WriteFile} [E%08x]alloc error");
    }

    CEncrypt encrypt;
    encrypt.Init(keyText_);
    // out views the result of the latest stage. plain, cipher and text are declared at function
    // level because the one it points into must live until the write below.
    std::string_view out(reinterpret_cast<const char*>(plain.data()), plain.size());

    std::vector<uint8_t> cipher;
    if (blowFish_) {
        try {
            // The encrypted form takes exactly as many bytes as the plain text, declaration
            // included.
            cipher.assign(plain.size(), 0);
        } catch (const std::bad_alloc&) {
            return WriteFailed(E_OUTOFMEMORY,
                               "LIB_CONF:{CConfigFile::WriteFile} [E%08x]alloc encode data error");
        }
        int32_t n = encrypt.EncodeBlowFish(plain.data(), cipher.data(), static_cast<int32_t>(plain.size()));
        if (n <= 0)
            return WriteFailed(CONF_E_ENCODE_BF,
                               "LIB_CONF:{CConfigFile::WriteFile} [E%08x]alloc encode error");
        out = std::string_view(reinterpret_cast<const char*>(cipher.data()), cipher.size());
    }

    std::string text;
    if (base64_) {
        try {
            text = encrypt.EncodeBase64(reinterpret_cast<const uint8_t*>(out.data()), out.size());
        } catch (const std::bad_alloc&) {
            return WriteFailed(E_OUTOFMEMORY,
                               "LIB_CONF:{CConfigFile::WriteFile} [E%08x]data buffer alloc error");
        }
        if (text.empty())
            return WriteFailed(CONF_E_ENCODE_BASE64,
                               "LIB_CONF:{CConfigFile::WriteFile} [E%08x]Base64 encode error");
        out = text;
    }

    if (!writer_) {
        // A second write through the same open starts a new file of its own.
        auto writer = CreateWriter(openPath_, privateFile_);
        if (!writer)
            return WriteFailed(FoldWin32(writer.error().win32),
                               "LIB_CONF:{CConfigFile::WriteFile} [E%08x]write error", true);
        writer_.emplace(std::move(writer).value());
    }
    auto written = writer_->Write(out);
    // Commit runs only after the whole content was written. If either step fails, written carries
    // that step's error and the unfinished temporary file is dropped.
    if (written) written = writer_->Commit();
    // The writer is used up by success and failure alike. Clearing it lets the next WriteFile on
    // this open create a new one.
    writer_.reset();
    if (!written)
        return WriteFailed(FoldWin32(written.error().win32),
                           "LIB_CONF:{CConfigFile::WriteFile} [E%08x]write error", true);
    errorCode_ = S_OK;
    return true;
}

std::optional<std::string> CConfigFile::MoveOpenFileAside() {
    // Checks that the path still names the file held open, so a file put there by someone else in
    // the meantime is not moved. It also refuses when nothing is held, as after opening a new file
    // for writing.
    if (!file_ || !file_->IsAt(openPath_)) {
        errorCode_ = CONF_E_NOT_OPEN;
        return std::nullopt;
    }
    auto moved = qv::platform::MoveAside(openPath_, ".bad");
    if (!moved) {
        errorCode_ = FoldWin32(moved.error().win32);
        return std::nullopt;
    }
    // The object is still open after the move, and Close is needed to let go of the file.
    return std::move(moved).value();
}
