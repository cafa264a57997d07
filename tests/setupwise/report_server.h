#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/unique_fd.h"

namespace setupwisetest {

// A control server on 127.0.0.1 that keeps the head of every request it gets and
// answers "200", or, stalled, answers nothing and keeps the connection open.
class ReportServer {
public:
    explicit ReportServer(bool stalled = false);
    ~ReportServer();

    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ctl"; }
    // Waits until a request came: its head (request line and headers) and any body bytes
    // that came with it; empty when none came in time.
    std::string WaitRequest(std::chrono::milliseconds timeout);
    size_t Requests() const;

private:
    void Serve();

    bool stalled_;
    uint16_t port_ = 0;
    qv::platform::UniqueFd listener_;
    qv::platform::UniqueFd wake_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> requests_;
    std::vector<qv::platform::UniqueFd> held_;
    std::thread thread_;
};

}  // namespace setupwisetest
