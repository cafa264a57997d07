#pragma once

#include <chrono>
#include <optional>
#include <span>

namespace qv::platform {

// One object of a multi-object wait: a manual-reset event, thread or readable
// descriptor (kReadable), an auto-reset event (kAutoEvent, consumed by the waiter that
// returns it), or a descriptor that must become writable.
struct WaitItem {
    enum class Kind { kReadable, kAutoEvent, kWritable };
    int fd = -1;
    Kind kind = Kind::kReadable;

    bool operator==(const WaitItem&) const = default;
};

inline constexpr int kWaitTimedOut = -1;
inline constexpr int kWaitFailed = -2;

// Waits until one item is ready and returns the lowest ready index; only that item
// is consumed. Without a time-out it waits for ever; a time-out of zero only looks.
int WaitForAny(std::span<const WaitItem> items, std::optional<std::chrono::milliseconds> timeout);

inline int WaitForOne(const WaitItem& item, std::optional<std::chrono::milliseconds> timeout) {
    return WaitForAny(std::span<const WaitItem>(&item, 1), timeout);
}

}  // namespace qv::platform
