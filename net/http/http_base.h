#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Kvor::Util {

// A small HTTP client for fetching files and posting forms. The base keeps the settings,
// the progress counters, the error number, the cancel flag and one background download;
// CNwHttp and CIEComponent do the requests.
//
// A request returns the HTTP status of its last attempt (2xx is success), RESULT_NO_STATUS
// when no status was obtained, or RESULT_HEADER_CUT when the reply ended inside its
// header. The request operations never throw: every failure is an error number.
class CHttpBase {
public:
    static constexpr int RESULT_NO_STATUS = -1;
    static constexpr int RESULT_HEADER_CUT = -100;

    // Error numbers.
    static constexpr int32_t HTTP_ERROR_NONE = 0;
    static constexpr int32_t HTTP_ERROR_CONNECT = 1;  // name resolution, connection or transfer
    static constexpr int32_t HTTP_ERROR_SSL_SOCKET = 2;
    static constexpr int32_t HTTP_ERROR_PROXY_RETURN = 3;
    static constexpr int32_t HTTP_ERROR_SSL_UNKNOWN_CA = 4;
    static constexpr int32_t HTTP_ERROR_SSL_HANDSHAKE = 5;
    static constexpr int32_t HTTP_ERROR_SSL_NO_CIPHERS = 6;
    static constexpr int32_t HTTP_ERROR_SSL_CERT = 7;
    static constexpr int32_t HTTP_ERROR_SET_CERT = 8;
    static constexpr int32_t HTTP_ERROR_SET_CERT_KEY = 9;
    static constexpr int32_t HTTP_ERROR_SET_SSL = 10;
    static constexpr int32_t HTTP_ERROR_URL = 11;
    static constexpr int32_t HTTP_ERROR_FILE_OPEN = 12;
    static constexpr int32_t HTTP_ERROR_FILE_WRITE = 13;
    static constexpr int32_t HTTP_ERROR_CANCELLED = 14;
    static constexpr int32_t HTTP_ERROR_PROXY_AUTH = 15;
    static constexpr int32_t HTTP_ERROR_INET = 16;

    static constexpr const char* DEFAULT_USER_AGENT = "User-Agent";
    static constexpr const char* DEFAULT_CIPHER = "AES128-SHA";

    // Called on the download's thread when it ends, with its result and the user pointer.
    using Completion = std::function<void(int result, void* user)>;

    virtual ~CHttpBase();
    CHttpBase(const CHttpBase&) = delete;
    CHttpBase& operator=(const CHttpBase&) = delete;

    // GET into a file (created or emptied); an empty file name collects the body in memory
    // and drops it.
    virtual int GetToFile(const std::string& url, const std::string& fileName) = 0;
    // GET into the text (replacing it).
    virtual int GetToString(const std::string& url, std::string& out) = 0;
    // POST of the body; the reply body is appended to the text.
    virtual int Post(const std::string& url, const std::string& body, std::string& out) = 0;

    virtual void SetProxy(const std::string& /*host*/, uint16_t /*port*/, const std::string& /*user*/,
                          const std::string& /*password*/) {}
    virtual void SetSkipCertCheck(bool /*skip*/) {}
    virtual void SetReservedCertFlag(bool /*flag*/) {}
    virtual void SetAcceptTimeErrors(bool /*accept*/) {}
    virtual void SetCipher(const std::string& /*cipherList*/) {}
    virtual void SetCACertString(const std::string& /*caCerts*/) {}
    virtual void SetCertString(const std::string& /*cert*/) {}
    virtual void SetKeyString(const std::string& /*key*/) {}

    // Starts GetToFile on a thread of the object's own; the completion gets its result.
    // False, and nothing started, while an earlier download still runs.
    bool StartDownload(const std::string& url, const std::string& fileName, Completion completion,
                       void* user);
    // Asks the running request to stop: it ends with HTTP_ERROR_CANCELLED at its next check.
    void Cancel() { cancel_ = true; }

    // Request header values, set before a request. A value with a line break or another
    // control character is refused (false) and the old value kept.
    bool SetUserAgent(const std::string& value);
    bool SetContentType(const std::string& value);
    std::string GetUserAgent() const;
    std::string GetContentType() const;

    // Readable from any thread while a request runs.
    uint64_t GetReceivedCount() const { return receivedCount_; }
    uint64_t GetContentLength() const { return contentLength_; }
    int32_t GetErrorNumber() const { return errorNumber_; }
    uint32_t GetSystemError() const { return systemError_; }

protected:
    // The settings a request works with, copied at its start.
    struct Settings {
        std::string proxyHost;
        uint16_t proxyPort = 0;
        std::string proxyUser;
        std::string proxyPassword;
        bool skipCertCheck = false;
        bool reservedCertFlag = true;
        bool acceptTimeErrors = false;
        std::string cipher = DEFAULT_CIPHER;
        std::string caCert;
        std::string cert;
        std::string key;
        std::string userAgent = DEFAULT_USER_AGENT;
        std::string contentType;
    };

    CHttpBase(const std::string& proxyHost, uint16_t proxyPort, const std::string& proxyUser,
              const std::string& proxyPassword);

    Settings CopySettings() const;
    template <class Change>
    void ChangeSettings(Change change) {
        std::lock_guard guard(settingsLock_);
        change(settings_);
    }

    // The start of every request: clears the error, the counters and the cancel flag (unless
    // StartDownload cleared the flag for this request already).
    void BeginRequest();
    // Throws CancelException once Cancel was called.
    void CheckCancel() const;
    bool Cancelled() const { return cancel_; }
    void SetError(int32_t number, uint32_t systemError = 0) {
        errorNumber_ = number;
        systemError_ = systemError;
    }
    void AddReceived(uint64_t count) { receivedCount_ += count; }
    void SetContentLength(uint64_t length) { contentLength_ = length; }

    // Ends the download thread, if any: asks it to stop and waits. The most derived class
    // calls it first thing in its destructor, while the object is still whole.
    void StopDownload();

    // One request of the object at a time.
    std::mutex requestLock_;

private:
    void JoinDownload();

    mutable std::mutex settingsLock_;
    Settings settings_;
    std::atomic<uint64_t> receivedCount_ = 0;
    std::atomic<uint64_t> contentLength_ = 0;
    std::atomic<int32_t> errorNumber_ = HTTP_ERROR_NONE;
    std::atomic<uint32_t> systemError_ = 0;
    std::atomic<bool> cancel_ = false;
    // Set by StartDownload, taken by the download's GET, which then keeps the cancel flag.
    std::atomic<bool> downloadArmed_ = false;

    std::mutex downloadLock_;
    std::thread download_;
    std::atomic<bool> downloadRunning_ = false;
};

}  // namespace Kvor::Util
