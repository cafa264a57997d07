#pragma once

#include <atomic>
#include <chrono>

namespace qv::platform {

// The monotonic clock that intervals are measured on; tests drive a ManualClock.
class SteadyClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~SteadyClock() = default;
    virtual time_point Now() const = 0;

    static SteadyClock& System();
};

class ManualClock : public SteadyClock {
public:
    time_point Now() const override { return time_point(std::chrono::nanoseconds(now_.load())); }
    void Advance(std::chrono::nanoseconds by) { now_ += by.count(); }
    void Set(time_point t) { now_ = t.time_since_epoch().count(); }

private:
    std::atomic<int64_t> now_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

}  // namespace qv::platform
