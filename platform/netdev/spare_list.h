#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/clock.h"

namespace qv::platform {

// Things finished with and kept for the next use (request blocks, buffers, list entries),
// so that a path that carries frames allocates nothing per frame once it has grown. It
// keeps up to a bound, and lets go of all of it once a long idle period passed without a
// take or a give. Not locked: its owner's lock covers it.
template <typename T>
class SpareList {
public:
    explicit SpareList(size_t bound, const SteadyClock& clock = SteadyClock::System())
        : bound_(bound), clock_(&clock), lastUse_(clock.Now()) {}

    // A kept one, if there is any.
    std::optional<T> Take() {
        lastUse_ = clock_->Now();
        if (items_.empty()) return std::nullopt;
        std::optional<T> item(std::move(items_.back()));
        items_.pop_back();
        return item;
    }
    // Kept when there is room; false (and it goes) otherwise.
    bool Give(T&& item) {
        lastUse_ = clock_->Now();
        if (items_.size() >= bound_) return false;
        if (items_.capacity() == 0) items_.reserve(bound_);
        items_.push_back(std::move(item));
        return true;
    }
    // Lets go of everything kept, and of the list's own memory, when nothing was taken or
    // given for idle; true when it did.
    bool TrimIfIdle(std::chrono::nanoseconds idle) {
        if (items_.capacity() == 0 || clock_->Now() - lastUse_ < idle) return false;
        std::vector<T>().swap(items_);
        return true;
    }
    void Clear() { std::vector<T>().swap(items_); }
    size_t Size() const { return items_.size(); }

private:
    const size_t bound_;
    const SteadyClock* clock_;
    SteadyClock::time_point lastUse_;
    std::vector<T> items_;
};

}  // namespace qv::platform
