/*
 * Holds what the HTTP clients share: settings behind a lock, atomic progress and error values, the
 * cancel flag and one background download. StartDownload runs the derived class's GetToFile on a
 * thread and hands its result to the completion; StopDownload cancels and joins that thread. The
 * armed flag links StartDownload to BeginRequest, so that a cancel made between the two is not
 * lost.
 */
#include "net/http/http_base.h"

#include <algorithm>

#include "net/util/util_exception.h"

namespace Kvor::Util {
namespace {

// A value that may stand in a request header line.
bool IsHeaderValue(const std::string& value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // refused as control characters.
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
    });
}

}  // namespace

CHttpBase::CHttpBase(const std::string& proxyHost, uint16_t proxyPort, const std::string& proxyUser,
                     const std::string& proxyPassword) {
    settings_.proxyHost = proxyHost;
    settings_.proxyPort = proxyPort;
    settings_.proxyUser = proxyUser;
    settings_.proxyPassword = proxyPassword;
}

CHttpBase::~CHttpBase() { StopDownload(); }

CHttpBase::Settings CHttpBase::CopySettings() const {
    std::lock_guard guard(settingsLock_);
    return settings_;
}

bool CHttpBase::SetUserAgent(const std::string& value) {
    if (!IsHeaderValue(value)) return false;
    ChangeSettings([&](Settings& s) { s.userAgent = value; });
    return true;
}

bool CHttpBase::SetContentType(const std::string& value) {
    if (!IsHeaderValue(value)) return false;
    ChangeSettings([&](Settings& s) { s.contentType = value; });
    return true;
}

std::string CHttpBase::GetUserAgent() const { return CopySettings().userAgent; }
std::string CHttpBase::GetContentType() const { return CopySettings().contentType; }

void CHttpBase::BeginRequest() {
    SetError(HTTP_ERROR_NONE);
    receivedCount_ = 0;
    contentLength_ = 0;
    // exchange takes the mark, so it spares the cancel flag for one request only; the next one
    // clears it again.
    if (!downloadArmed_.exchange(false)) cancel_ = false;
}

void CHttpBase::CheckCancel() const {
    if (cancel_) throw CancelException();
}

bool CHttpBase::StartDownload(const std::string& url, const std::string& fileName, Completion completion,
                              void* user) {
    std::lock_guard guard(downloadLock_);
    if (downloadRunning_) return false;
    // The earlier thread has finished its work but may still be joinable, and assigning over a
    // joinable std::thread ends the program.
    JoinDownload();
    contentLength_ = 0;
    // Cleared here rather than on the thread: a Cancel right after the start must count.
    cancel_ = false;
    downloadArmed_ = true;
    downloadRunning_ = true;
    download_ = std::thread([this, url, fileName, completion = std::move(completion), user] {
        int result = RESULT_NO_STATUS;
        try {
            result = GetToFile(url, fileName);
        } catch (...) {
            // An exception leaving a thread function would end the program; here the result stays
            // RESULT_NO_STATUS.
            SetError(HTTP_ERROR_CONNECT);
        }
        try {
            if (completion) completion(result, user);
        } catch (...) {
            // the owner's function must not take the thread down
        }
        // Cleared after the completion, so a StartDownload made inside it cannot get as far as
        // joining its own thread.
        downloadRunning_ = false;
    });
    return true;
}

void CHttpBase::JoinDownload() {
    if (download_.joinable()) download_.join();
}

void CHttpBase::StopDownload() {
    std::lock_guard guard(downloadLock_);
    // Only a running download is cancelled; the join then waits under downloadLock_, so no new one
    // can start meanwhile.
    if (downloadRunning_) cancel_ = true;
    JoinDownload();
}

}  // namespace Kvor::Util
