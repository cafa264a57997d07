#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace qv::platform {
class WorkerProcess;
}

namespace Kvor::Net::Proxy {

// The service's side of a proxy auto-config engine: the script runs in the helper program
// qvpac, a confined process of its own, so that a script that loops, floods the heap or
// crashes V8 costs that process and nothing else. A helper that fails to answer in time,
// breaks the channel or ends is killed, and the engine is no longer loaded.
class CPacEngineClient {
public:
    // The helper's own limit for each run, and how much longer the service waits for an
    // answer before it kills the helper (name resolution in a native function may block).
    static constexpr std::chrono::milliseconds TIME_LIMIT{10000};
    static constexpr std::chrono::milliseconds GRACE{5000};

    // The helper program: by default "qvpac" in the running program's folder.
    static void SetHelperPath(const std::string& path);
    static std::string HelperPath();

    CPacEngineClient();
    ~CPacEngineClient();
    CPacEngineClient(const CPacEngineClient&) = delete;
    CPacEngineClient& operator=(const CPacEngineClient&) = delete;

    // A new helper with the script loaded: false when the helper could not start, the script
    // failed or defines no FindProxyForURL, or a limit was broken.
    bool Load(const std::string& scriptText);
    bool IsLoaded() const { return worker_ != nullptr; }
    // FindProxyForURL's answer; nullopt when the call failed.
    std::optional<std::string> FindProxyForURL(const std::string& url, const std::string& host);

    // The limits (tests shorten them).
    void SetLimits(std::chrono::milliseconds timeLimit, std::chrono::milliseconds grace);

private:
    enum class Answer { kLoaded, kFailed, kResult, kBroken };
    Answer Exchange(const std::string& frame, std::string* result);

    std::unique_ptr<qv::platform::WorkerProcess> worker_;
    std::chrono::milliseconds timeLimit_ = TIME_LIMIT;
    std::chrono::milliseconds grace_ = GRACE;
};

}  // namespace Kvor::Net::Proxy
