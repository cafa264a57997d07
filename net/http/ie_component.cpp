/*
 * Performs HTTP GET and POST requests through the platform's inet layer, trying up to three ways
 * of connecting until one gives a 2xx status. The calls for GET and POST meet in Request, which
 * takes the request lock and lets RunModes choose the routes. Each attempt builds a new request
 * and a new reply sink, and the sink stores the body in a file or in memory as it arrives. A
 * cancel travels as an exception from the attempt up to Request, which turns it into an error
 * number. The status is the return value, while error number and transfer counters go to the base
 * class.
 */
#include "net/http/ie_component.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "net/util/util_exception.h"
#include "platform/base/error.h"
#include "platform/base/paths.h"
#include "platform/base/unique_fd.h"
#include "platform/inet/inet_request.h"

namespace Kvor::Util {
namespace {

using qv::platform::InetProxyMode;
using qv::platform::UniqueFd;

// The largest body kept in memory.
constexpr size_t kMemoryBodyLimit = size_t{64} * 1024 * 1024;

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// The file of a download: its folders made where missing, the file created or emptied
// and held without sharing. Returns the Windows error on failure.
uint32_t OpenDownloadFile(const std::string& path, UniqueFd& file) {
    // Only the part before the last slash is created: "/d/e/f.bin" makes "/d/e", while "f.bin" and
    // "/f.bin" have no folder to make.
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        qv::platform::Status made = qv::platform::CreateDirectories(path.substr(0, slash));
        if (!made) return made.error().win32;
    }
    // O_NOFOLLOW refuses a path whose last part is a symbolic link; links among its folders are
    // still followed.
    file.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!file.Valid()) return qv::platform::Win32FromErrno(errno);
    // The lock is advisory: it holds off only those who also take it. With LOCK_NB a file already
    // held fails at once instead of blocking the request.
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
        file.Reset();
        return qv::platform::win32::kSharingViolation;
    }
    return 0;
}

}  // namespace

// The reply of one request: a 2xx body goes to the file or into memory; the body of any
// other status is not read.
class CIEComponent::Reply : public qv::platform::InetReplySink {
public:
    Reply(CIEComponent& owner, const std::string* fileName) : owner_(owner), fileName_(fileName) {}

    // A status outside 2xx returns before the file is opened, so an error reply neither creates
    // nor empties it. A missing length is passed on as 0.
    void OnHeader(int status, std::optional<uint64_t> contentLength) override {
        status_ = status;
        if (!IsSuccess(status)) return;
        owner_.SetContentLength(contentLength.value_or(0));
        // The guards let the file be opened once per attempt: a second open would empty a file
        // already being written, and a failed open keeps its first error.
        if (fileName_ && !file_.Valid() && fileError_ == 0) fileError_ = OpenDownloadFile(*fileName_, file_);
    }

    bool OnData(std::string_view bytes) override {
        if (!IsSuccess(status_)) {
            // Marks the stop as intended, so that Attempt returns the status and not an error
            // caused by breaking off the transfer.
            refused_ = true;
            return false;
        }
        if (owner_.Cancelled() || fileError_ != 0) return false;
        if (fileName_) {
            if (!WriteFile(bytes)) return false;
        } else {
            // A body of exactly the limit is still taken; the first piece that would go past it
            // ends the transfer.
            if (body_.size() + bytes.size() > kMemoryBodyLimit) return false;
            body_.append(bytes);
        }
        owner_.AddReceived(bytes.size());
        return true;
    }

    bool ShouldStop() override { return owner_.Cancelled(); }

    int status() const { return status_; }
    bool refused() const { return refused_; }
    uint32_t fileError() const { return fileError_; }
    std::string& body() { return body_; }

private:
    bool WriteFile(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(file_.Get(), bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write that returns 0 sets no errno, so it is reported as a full disk.
                fileError_ = qv::platform::Win32FromErrno(n < 0 ? errno : ENOSPC);
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    CIEComponent& owner_;
    const std::string* fileName_;
    int status_ = 0;
    bool refused_ = false;
    uint32_t fileError_ = 0;
    UniqueFd file_;
    std::string body_;
};

CIEComponent::CIEComponent(const std::string& proxyHost, uint16_t proxyPort, const std::string& proxyUser,
                           const std::string& proxyPassword)
    : CHttpBase(proxyHost, proxyPort, proxyUser, proxyPassword) {}

CIEComponent::~CIEComponent() { StopDownload(); }

int CIEComponent::GetToFile(const std::string& url, const std::string& fileName) {
    std::string scratch;
    return Request(url, nullptr, fileName.empty() ? nullptr : &fileName, scratch);
}

int CIEComponent::GetToString(const std::string& url, std::string& out) {
    return Request(url, nullptr, nullptr, out);
}

int CIEComponent::Post(const std::string& url, const std::string& body, std::string& out) {
    return Request(url, &body, nullptr, out);
}

int CIEComponent::Request(const std::string& url, const std::string* postBody, const std::string* fileName,
                          std::string& out) {
    std::lock_guard request(requestLock_);
    BeginRequest();
    // The split serves as a check and gives the scheme for the system proxy lookup; the attempts
    // get the url whole.
    std::optional<qv::platform::InetUrl> split = qv::platform::SplitInetUrl(url);
    if (!split) {
        SetError(HTTP_ERROR_URL);
        return RESULT_NO_STATUS;
    }
    int result = RESULT_NO_STATUS;
    try {
        result = RunModes(url, split->scheme, postBody, fileName, out);
    } catch (const CancelException&) {
        SetError(HTTP_ERROR_CANCELLED);
        return RESULT_NO_STATUS;
    }
    // Attempt hands back a 407 without an error number, so it is set here once, whichever mode
    // ended with it. The 407 is still returned.
    if (result == 407) SetError(HTTP_ERROR_PROXY_AUTH);
    return result;
}

int CIEComponent::RunModes(const std::string& url, const std::string& scheme, const std::string* postBody,
                           const std::string* fileName, std::string& out) {
    // Read once, so that a change of modes by another thread does not alter the sequence of a
    // running request.
    int modes = modes_;
    // Keeps MODE_DIRECT from repeating an attempt that already went out directly. With modes 1 and
    // 4 and no proxy host, the first attempt is direct and its 404 is returned. With a proxy host
    // the same 404 is followed by a direct attempt, whose result replaces it.
    bool directTried = false;
    int result = RESULT_NO_STATUS;
    if (modes & MODE_CONFIGURED_PROXY) {
        bool proxy = !CopySettings().proxyHost.empty();
        result = Attempt(proxy ? Via::kConfigured : Via::kDirect, url, postBody, fileName, out);
        if (proxy && result == 407) result = Attempt(Via::kConfigured, url, postBody, fileName, out);
        directTried = !proxy;
        if (IsSuccess(result)) return result;
    }
    if (modes & MODE_SYSTEM_PROXY) {
        bool proxy = qv::platform::SystemProxyConfigured(scheme);
        result = Attempt(Via::kSystem, url, postBody, fileName, out);
        // There is no credentials dialog here: one more try, then the 407 stands.
        if (proxy && result == 407) result = Attempt(Via::kSystem, url, postBody, fileName, out);
        directTried = directTried || !proxy;
        if (IsSuccess(result)) return result;
    }
    if ((modes & MODE_DIRECT) && !directTried) result = Attempt(Via::kDirect, url, postBody, fileName, out);
    return result;
}

int CIEComponent::Attempt(Via via, const std::string& url, const std::string* postBody,
                          const std::string* fileName, std::string& out) {
    CheckCancel();
    // Cleared for each attempt, so the number left at the end belongs to the last one made.
    SetError(HTTP_ERROR_NONE);
    Settings settings = CopySettings();
    qv::platform::InetRequest request;
    request.url = url;
    request.headers.push_back("User-Agent: " + settings.userAgent);
    if (postBody) {
        request.method = "POST";
        request.body = *postBody;
        request.headers.push_back("Content-Type: " + (settings.contentType.empty()
                                                          ? std::string(DEFAULT_POST_TYPE)
                                                          : settings.contentType));
    }
    request.proxyMode = via == Via::kConfigured ? InetProxyMode::kNamed
                        : via == Via::kSystem   ? InetProxyMode::kSystem
                                                : InetProxyMode::kDirect;
    request.proxyHost = settings.proxyHost;
    request.proxyPort = settings.proxyPort;
    request.proxyUser = settings.proxyUser;
    request.proxyPassword = settings.proxyPassword;
    request.ignoreCertErrors = ignoreCertErrors_;

    Reply reply(*this, fileName);
    qv::platform::InetOutcome outcome = qv::platform::PerformInetRequest(request, reply);
    // Comes before the other checks: a cancel ends the transfer through the sink, and its traces
    // would otherwise be reported as a file or component error.
    CheckCancel();
    if (reply.fileError() != 0) {
        SetError(HTTP_ERROR_FILE_WRITE, reply.fileError());
        return RESULT_NO_STATUS;
    }
    // An error may come together with a 407 from the proxy. The 407 has to win, because RunModes
    // repeats the attempt on it.
    if (outcome.error != 0 && !reply.refused()) {
        if (outcome.proxyStatus == 407) return 407;
        SetError(HTTP_ERROR_INET, static_cast<uint32_t>(outcome.error));
        return RESULT_NO_STATUS;
    }
    // Without a 2xx status out stays as it was. A POST adds to what the caller already has there,
    // a GET replaces it.
    if (IsSuccess(reply.status()) && !fileName) {
        if (postBody)
            out += reply.body();
        else
            out = std::move(reply.body());
    }
    return outcome.status != 0 ? outcome.status : reply.status();
}

}  // namespace Kvor::Util
