#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qv::platform::ndis {

// A kernel spin lock. Holders never block on anything but other spin locks, so a
// mutex serves; it also meets the standard Lockable requirements for lock guards.
class SpinLock {
public:
    void Acquire() { mutex_.lock(); }
    void Release() { mutex_.unlock(); }

    void lock() { Acquire(); }
    void unlock() { Release(); }

private:
    std::mutex mutex_;
};

// Rundown protection: short-lived references to an object that its teardown waits out.
// Once the rundown has begun no new reference is granted.
class Rundown {
public:
    // False once the rundown has begun.
    bool Acquire();
    void Release();
    // Refuses new references, then waits until every granted one is released.
    void WaitForRundown();

private:
    std::mutex mutex_;
    std::condition_variable released_;
    uint32_t references_ = 0;
    bool runningDown_ = false;
};

}  // namespace qv::platform::ndis
