/*
 * Downloads the update package and reports on it through callback codes. CreateUpDater makes the
 * job, Download blocks its caller while the client transfers and reports its status, and
 * RaiseResult, called afterwards, turns that status into the final code. The status and the counts
 * are atomic, so other threads can read them during a download. DestroyUpDater ends the worker and
 * deletes the job, after which Get returns null.
 */
#include "updater/download/up_date.h"

#include <thread>

#include "net/http/ie_component.h"
#include "net/http/nw_http.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "updater/config/debug_trace.h"

namespace Kvor::ZR::UpDate {
namespace {

using Kvor::Util::CHttpBase;
using Clock = std::chrono::steady_clock;

std::unique_ptr<CUpDate>& Job() {
    static std::unique_ptr<CUpDate> job;
    return job;
}

// The package is code that runs as root: it comes only over TLS with the peer checked.
bool IsHttps(const std::string& url) { return qv::platform::ToLowerAscii(url.substr(0, 8)) == "https://"; }

// The client's error number as the job's failure code.
int FailureFromErrorNumber(int32_t number) {
    // Numbers 1 to 13 keep their value, so a refused URL, number 11, gives code 11. A number with
    // no code of its own gives 0, the value failureCode_ also has before a failure.
    if (number >= 1 && number <= 13) return number;
    if (number == CHttpBase::HTTP_ERROR_PROXY_AUTH) return 14;
    if (number == CHttpBase::HTTP_ERROR_INET) return 15;
    return 0;
}

}  // namespace

CUpDate::CUpDate(std::string proxyHost, std::string proxyUser, std::string proxyPassword)
    : proxyHost_(std::move(proxyHost)),
      proxyUser_(std::move(proxyUser)),
      proxyPassword_(std::move(proxyPassword)) {
    // Download uses the client whether or not Start was called; Start replaces it through
    // Initialize.
    client_ = MakeClient();
    workFolder_ = WorkFolderPath();
    (void)qv::platform::CreateDirectories(workFolder_, 0700);
}

std::string CUpDate::WorkFolderPath() {
    return qv::platform::JoinPath(qv::platform::DocumentsDir(), WORK_FOLDER) + "/";
}

CUpDate::~CUpDate() {
    // The worker has to be joined here, since it waits on wake_ and wakeLock_, which are gone by
    // the time the base destructor joins.
    running_ = false;
    Stop();
}

CUpDate* CUpDate::CreateUpDater(const std::string& proxyHost, const std::string& proxyUser,
                                const std::string& proxyPassword) {
    // While a job exists, the proxy values of a later call have no effect.
    if (!Job()) Job().reset(new CUpDate(proxyHost, proxyUser, proxyPassword));
    return Job().get();
}

CUpDate* CUpDate::Get() { return Job().get(); }

void CUpDate::DestroyUpDater() {
    DebugTrace(TRACE_UPDATER, "CUpDate::DestroyUpDater() started.");
    if (CUpDate* job = Job().get()) {
        // The flag must drop before Stop, because a woken worker tests it and would otherwise go
        // back to sleep, leaving Join waiting forever.
        job->running_ = false;
        job->Stop();
        Job().reset();
    }
    DebugTrace(TRACE_UPDATER, "CUpDate::DestroyUpDater() end.");
}

std::shared_ptr<CHttpBase> CUpDate::MakeClient() const {
    auto port = static_cast<uint16_t>(proxyPort_);
    if (useWinInet_)
        return std::make_shared<Kvor::Util::CIEComponent>(proxyHost_, port, proxyUser_, proxyPassword_);
    return std::make_shared<Kvor::Util::CNwHttp>(proxyHost_, port, proxyUser_, proxyPassword_);
}

void CUpDate::Initialize() { client_ = MakeClient(); }

void CUpDate::RunOnce() {
    // The worker has nothing to do: it sleeps until the job ends.
    std::unique_lock lock(wakeLock_);
    wake_.wait(lock, [this] { return !running_; });
}

// Taking the lock for a moment closes a gap: a worker that has just seen the flag still set holds
// the lock until it is really waiting. Without this step the notice could come in between and be
// lost.
void CUpDate::Stop() {
    { std::lock_guard lock(wakeLock_); }
    wake_.notify_all();
    Join();
}

void CUpDate::SetCallback(Callback callback, void* user) {
    callback_ = std::move(callback);
    user_ = user;
}

void CUpDate::Raise(UpDateCode code) {
    if (callback_) callback_(code, user_);
}

void CUpDate::Download(const std::string& url, const std::string& path, const std::string& userAgent) {
    status_ = STATUS_NONE;
    urlRefused_ = false;
    failureCode_ = 0;
    failureDetail_ = 0;
    received_ = 0;
    total_ = 0;
    client_->SetUserAgent(userAgent);
    if (!IsHttps(url) || !client_->StartDownload(
                             url, path, [this](int result, void*) { status_ = result; }, nullptr)) {
        // No transfer is under way, so RaiseResult must not ask the client for an error number;
        // this flag makes it use the URL error.
        urlRefused_ = true;
        status_ = -1;
        return;
    }
    uint64_t lastReceived = 0;
    auto lastProgress = Clock::now();
    bool cancelled = false;
    while (true) {
        // The status first: once it is set, the counts taken below are the final ones.
        int status = status_;
        // A failed reply's counts are those of its error page: not the package's.
        if (status == STATUS_NONE || status == 200) {
            // The length can stay 0 while it is unknown, so it is asked for again at each poll.
            // SIZE_KNOWN goes out at most once per download.
            if (total_ == 0) {
                total_ = client_->GetContentLength();
                if (total_ != 0) Raise(SIZE_KNOWN);
            }
            uint64_t received = client_->GetReceivedCount();
            received_ = received;
            // New bytes alone restart the idle time. With the default of 60000 ms and a poll every
            // 100 ms, the transfer is cancelled after about 600 polls without one.
            if (received != lastReceived) {
                lastReceived = received;
                lastProgress = Clock::now();
            }
            if (received != 0) Raise(PROGRESS);
        }
        if (status != STATUS_NONE) {
            // When the size is known, Received ends equal to Total after a 200 reply.
            if (status == 200 && total_ != 0) received_ = total_.load();
            break;
        }
        if (!cancelled && Clock::now() - lastProgress >= idleTimeout_) {
            // The loop goes on after the cancel until the client reports a status, because its
            // callback still writes into this job.
            client_->Cancel();
            cancelled = true;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

void CUpDate::RaiseResult() {
    int status = status_;
    if (status == -1) {
        // The failure code and detail are stored before the callback is raised, so the callback
        // can read them.
        int32_t number = urlRefused_ ? CHttpBase::HTTP_ERROR_URL : client_->GetErrorNumber();
        failureCode_ = FailureFromErrorNumber(number);
        if (number == CHttpBase::HTTP_ERROR_INET)
            failureDetail_ = static_cast<int>(client_->GetSystemError());
        Raise(CLIENT_FAILURE);
        return;
    }
    // Only a whole 200 reply is the package; any other status, or none, fails.
    Raise(status == 200 ? DOWNLOAD_COMPLETE : HTTP_FAILURE);
}

}  // namespace Kvor::ZR::UpDate
