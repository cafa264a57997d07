#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace qv::platform::ndis {

// The resources a driver asks the kernel side for, each of which can be refused.
enum class Resource : uint8_t {
    kWrapper,         // the driver's registration with the network stack
    kMemory,          // tagged memory
    kConfiguration,   // opening an adapter's configuration
    kPacketPool,      // packet descriptor pools
    kBufferPool,      // buffer descriptor pools
    kLookasideEntry,  // entries of a lookaside list
    kDevice,          // registering a user-mode device
    kMapping,         // mapping a request's buffer into the driver's address space
};
inline constexpr size_t kResourceCount = 8;

// Which requests for a resource fail, so that tests can walk every failure path of a
// driver. Process-wide, like the kernel's own allocators; everything succeeds until a
// test arms a failure.
class FaultPlan {
public:
    static FaultPlan& Global();

    // The nth request for the resource from now on fails (1 = the next one), once.
    void FailNth(Resource resource, uint32_t n);
    // Every request for the resource fails until Reset.
    void FailAll(Resource resource);
    // Disarms every failure and zeroes the counts.
    void Reset();

    // Requests seen since the last Reset.
    uint32_t Requests(Resource resource) const;

    // Counts one request; true when it is to fail.
    bool ShouldFail(Resource resource);

private:
    struct Slot {
        uint32_t requests = 0;
        uint32_t failAt = 0;  // request number that fails; 0 none
        bool failAll = false;
    };

    mutable std::mutex mutex_;
    std::array<Slot, kResourceCount> slots_{};
};

}  // namespace qv::platform::ndis
