/*
 * Provides one process-wide monotonic clock on std::chrono::steady_clock, built at the first call
 * of System().
 */
#include "platform/base/clock.h"

namespace qv::platform {

namespace {
class SystemClock : public SteadyClock {
public:
    time_point Now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

SteadyClock& SteadyClock::System() {
    static SystemClock clock;
    return clock;
}

}  // namespace qv::platform
