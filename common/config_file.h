#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/hresult.h"
#include "platform/base/file.h"

// Error codes of the configuration files.
inline constexpr HRESULT CONF_E_DATA_NOTHING = 0x87020000;   // empty file, or a tree that did not convert
inline constexpr HRESULT CONF_E_NO_FILENAME = 0x87020001;    // no file name
inline constexpr HRESULT CONF_E_NOT_OPEN = 0x87020002;       // no open file
inline constexpr HRESULT CONF_E_NO_BUFFER = 0x87020003;      // no data buffer to write
inline constexpr HRESULT CONF_E_ENCODE_BF = 0x87020004;      // Blowfish encryption gave nothing
inline constexpr HRESULT CONF_E_DECODE_BF = 0x87020005;      // Blowfish decryption gave nothing
inline constexpr HRESULT CONF_E_ENCODE_BASE64 = 0x87020006;  // Base64 encoding gave an empty text

// CreateFileW modes: 1 reads, any other value writes.
inline constexpr uint32_t CONF_OPEN_READ = 1;
inline constexpr uint32_t CONF_OPEN_WRITE = 2;

// Every file starts with this declaration, whatever code page the text is really in.
inline constexpr std::string_view CONF_XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>";
static_assert(CONF_XML_DECLARATION.size() == 44);

// Bounds checked before anything is allocated: a file on disk, and the data a document
// may hand over for writing (its Base64 form, declaration included, fits the file bound).
inline constexpr uint64_t CONF_MAX_FILE_BYTES = 16u << 20;
inline constexpr int32_t CONF_MAX_DATA_BYTES = (12 << 20) - static_cast<int32_t>(CONF_XML_DECLARATION.size());

// The process-wide folder that file names without a folder part are opened in.
void SetConfigFolder(std::string_view folder);
std::string GetConfigFolder();

// One configuration file on disk and the document's plain bytes, with the two optional
// layers between them: Blowfish (keyed by the document's key text) and Base64.
// Files are opened without sharing; a write replaces the file atomically, so a failed
// save leaves the previous file whole.
class CConfigFile {
public:
    CConfigFile();
    virtual ~CConfigFile();
    CConfigFile(const CConfigFile&) = delete;
    CConfigFile& operator=(const CConfigFile&) = delete;

    void SetFileName(std::string_view name) { fileName_ = name; }
    const std::string& GetFileName() const { return fileName_; }
    // The document supplies its key; it keys the Blowfish layer.
    void SetKeyText(std::string_view key) { keyText_ = key; }
    void SetBase64(bool on) { base64_ = on; }
    void SetBlowFish(bool on) { blowFish_ = on; }
    bool GetBase64() const { return base64_; }
    bool GetBlowFish() const { return blowFish_; }
    // A file that holds secrets (passwords) is written readable besides its owner only by
    // the control group (mode 0640) or, without that group, by nobody else (0600), even
    // where an older copy was readable by others.
    void SetPrivateFile(bool on) { privateFile_ = on; }
    bool GetPrivateFile() const { return privateFile_; }

    // The name resolved against the configuration folder.
    std::string GetFilePath() const;

    bool CreateFileW(uint32_t mode);
    bool ReadFile();
    bool WriteFile();
    void Close();

    // The data buffer (still owned here; always followed by a zero byte) and its size;
    // null when there is none.
    const char* GetBuffer(int32_t& size);
    bool SetBuffer(const void* bytes, int32_t size);

    HRESULT GetErrorCode() const { return errorCode_; }

protected:
    void SetErrorCode(HRESULT code) { errorCode_ = code; }
    // Renames the open file aside (suffix ".bad", never over another file) while it is
    // still held, so that nothing can replace it in between. Returns the new path.
    std::optional<std::string> MoveOpenFileAside();

private:
    bool ReadFailed(HRESULT code, const char* format, bool fatal = false);
    bool WriteFailed(HRESULT code, const char* format, bool fatal = false);

    HRESULT errorCode_ = S_OK;
    std::string keyText_;
    std::optional<std::string> data_;
    std::string fileName_;
    std::string openPath_;
    uint32_t openMode_ = 0;                                 // 0 while no file is open
    std::optional<qv::platform::File> file_;                // the held file, when it exists
    std::optional<qv::platform::AtomicFileWriter> writer_;  // the new file of a write
    bool base64_ = true;
    bool blowFish_ = true;
    bool privateFile_ = false;
};
