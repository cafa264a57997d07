#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace qv::platform {

// Tells, from a count of uses that only grows, looked at now and then, when a long quiet
// period has passed: one at least `period` long in which the count grew by no more than
// `few` (a quiet link still carries a stray frame now and then). Each time it tells, the
// next period begins; a period in which nothing at all was used is not told. Not locked.
class IdleWindow {
public:
    using time_point = std::chrono::steady_clock::time_point;

    IdleWindow(std::chrono::nanoseconds period, uint64_t few) : period_(period), few_(few) {}

    bool Passed(uint64_t uses, time_point now) {
        if (!since_ || uses - startUses_ > few_) {
            Begin(uses, now);
            return false;
        }
        if (now - *since_ < period_) return false;
        const bool used = !told_ || uses != toldUses_;
        Begin(uses, now);
        told_ = true;
        toldUses_ = uses;
        return used;
    }

private:
    void Begin(uint64_t uses, time_point now) {
        since_ = now;
        startUses_ = uses;
    }

    const std::chrono::nanoseconds period_;
    const uint64_t few_;
    std::optional<time_point> since_;
    uint64_t startUses_ = 0;
    bool told_ = false;
    uint64_t toldUses_ = 0;
};

}  // namespace qv::platform
