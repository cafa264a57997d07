#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "platform/base/clock.h"
#include "platform/ui/event_loop.h"

namespace qvtest {

// A user-interface thread with a loop of its own that runs one modal thing (a dialog,
// a box) while the test plays the person.
class ModalThread {
public:
    explicit ModalThread(std::function<intptr_t(qv::platform::EventLoop&)> body,
                         qv::platform::SteadyClock& clock = qv::platform::SteadyClock::System()) {
        thread_ = std::thread([this, body = std::move(body), &clock] {
            qv::platform::EventLoop loop(clock);
            loop_ = &loop;
            started_.set_value();
            result_.set_value(body(loop));
            // The test may still wake the loop after the run ended: it lives until the
            // result is taken.
            released_.get_future().wait();
        });
        started_.get_future().wait();
    }
    ~ModalThread() { Join(); }
    qv::platform::EventLoop& loop() { return *loop_; }
    // The result, once the modal run ended; nothing while it goes on.
    std::optional<intptr_t> Result(std::chrono::milliseconds wait) {
        if (future_.wait_for(wait) != std::future_status::ready) return std::nullopt;
        Join();
        return future_.get();
    }

private:
    void Join() {
        if (!thread_.joinable()) return;
        released_.set_value();
        thread_.join();
    }

    std::promise<void> started_;
    std::promise<void> released_;
    std::promise<intptr_t> result_;
    std::future<intptr_t> future_ = result_.get_future();
    qv::platform::EventLoop* loop_ = nullptr;
    std::thread thread_;
};

}  // namespace qvtest
