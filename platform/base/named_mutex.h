#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"

namespace qv::platform {

// A mutex shared by every process of the machine that uses the same name: an flock
// on a lock file in the runtime folder. Each acquisition opens its own descriptor,
// since flock on a shared descriptor would not keep threads apart. A holder that
// dies releases it.
class NamedMutex {
public:
    class Lock {
    public:
        Lock() = default;
        explicit Lock(UniqueFd fd) : fd_(std::move(fd)) {}
        bool Held() const { return fd_.Valid(); }
        void Release() { fd_.Reset(); }

    private:
        UniqueFd fd_;
    };

    explicit NamedMutex(std::string name);

    // Waits up to the time-out (for ever without one); kWaitTimeout when it runs out.
    Result<Lock> Acquire(std::optional<std::chrono::milliseconds> timeout) const;
    Result<Lock> TryAcquire() const { return Acquire(std::chrono::milliseconds(0)); }

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace qv::platform
