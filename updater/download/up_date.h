#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/http/http_base.h"
#include "updater/download/common_thread.h"

namespace Kvor::ZR::UpDate {

// The download job: fetches the package over https into a file, polls the client every
// 100 ms, raises the callback codes on the polling thread and turns a failure into the
// job's failure code.
class CUpDate : public Kvor::Util::CCommonThread {
public:
    enum UpDateCode {
        SIZE_KNOWN = 2,
        PROGRESS = 3,
        DOWNLOAD_COMPLETE = 4,
        CLIENT_FAILURE = 11,
        HTTP_FAILURE = 12,
    };
    using Callback = std::function<void(UpDateCode code, void* user)>;

    static constexpr int STATUS_NONE = -999;
    static constexpr std::chrono::milliseconds POLL_INTERVAL{100};
    // How long the transfer may bring no byte before it is cancelled.
    static constexpr std::chrono::milliseconds IDLE_TIMEOUT{60000};
    static constexpr const char* WORK_FOLDER = "Plovax";

    // The process's one job; a second call gives the same job.
    static CUpDate* CreateUpDater(const std::string& proxyHost, const std::string& proxyUser,
                                  const std::string& proxyPassword);
    static CUpDate* Get();
    static void DestroyUpDater();

    ~CUpDate() override;

    void Initialize() override;
    void RunOnce() override;
    void Stop() override;

    void SetCallback(Callback callback, void* user);
    // Runs one download to its end. Only an https URL is fetched.
    void Download(const std::string& url, const std::string& path, const std::string& userAgent);
    void RaiseResult();

    // The work folder: common Documents + "/Plovax/"; the job makes it at construction.
    static std::string WorkFolderPath();
    const std::string& WorkFolder() const { return workFolder_; }
    uint64_t Total() const { return total_; }
    uint64_t Received() const { return received_; }
    int Status() const { return status_; }
    int FailureCode() const { return failureCode_; }
    int FailureDetail() const { return failureDetail_; }

    // Tests shorten the wait for a silent transfer.
    void SetIdleTimeout(std::chrono::milliseconds idle) { idleTimeout_ = idle; }

private:
    CUpDate(std::string proxyHost, std::string proxyUser, std::string proxyPassword);
    std::shared_ptr<Kvor::Util::CHttpBase> MakeClient() const;
    void Raise(UpDateCode code);

    std::string proxyHost_;
    int proxyPort_ = 0;
    std::string proxyUser_;
    std::string proxyPassword_;
    std::atomic<uint64_t> total_{0};
    std::atomic<uint64_t> received_{0};
    std::string workFolder_;
    std::atomic<int> status_{STATUS_NONE};
    std::atomic<int> failureCode_{0};
    std::atomic<int> failureDetail_{0};
    // Set when the URL was refused before any request: the client's error number 11.
    bool urlRefused_ = false;
    Callback callback_;
    void* user_ = nullptr;
    std::shared_ptr<Kvor::Util::CHttpBase> client_;
    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool useWinInet_ = false;
    std::chrono::milliseconds idleTimeout_ = IDLE_TIMEOUT;
};

}  // namespace Kvor::ZR::UpDate
