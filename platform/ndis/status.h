#pragma once

#include <cstdint>

namespace qv::platform::ndis {

// The 32-bit status a miniport handler or a dispatch routine reports. The layer itself
// only tells success, "completes later" and the error severity apart; every other
// value belongs to the driver and is passed through untouched.
using StatusCode = uint32_t;

inline constexpr StatusCode kStatusSuccess = 0;
inline constexpr StatusCode kStatusPending = 0x103;
inline constexpr StatusCode kStatusUnsuccessful = 0xC0000001;
// What a request gets when the device has no routine for it.
inline constexpr StatusCode kStatusInvalidDeviceRequest = 0xC0000010;

// The two top bits give the severity; 3 is an error.
constexpr bool IsErrorStatus(StatusCode status) { return (status >> 30) == 3; }

}  // namespace qv::platform::ndis
