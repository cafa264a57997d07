#pragma once

#include "common/hresult.h"

// Error codes of the adapter control.
inline constexpr HRESULT ZRDRV_E_SYSTEM = 0x87030000;                 // a system step failed
inline constexpr HRESULT ZRDRV_E_NO_DEVICE = 0x87030001;              // no adapter with the hardware id
inline constexpr HRESULT ZRDRV_E_DUPLICATE = 0x87030003;              // an address or route collides
inline constexpr HRESULT ZRDRV_E_DEVICE_NOT_FOUND = 0x87030005;       // the device was not found
inline constexpr HRESULT ZRDRV_E_ALL_IN_USE = 0x87030006;             // every adapter is in use
inline constexpr HRESULT ZRDRV_E_ROUTE_MISMATCH = 0x87030008;         // address and routes do not match
inline constexpr HRESULT ZRDRV_E_NOT_STARTED = 0x8703000A;            // the adapter did not start
inline constexpr HRESULT ZRDRV_E_IPV6_NOT_ACTIVE = 0x8703000B;        // IPv6 installed, not active
inline constexpr HRESULT ZRDRV_E_IPV6_NOT_INSTALLED_XP = 0x8703000C;  // no IPv6 (XP, 2003)
inline constexpr HRESULT ZRDRV_E_IPV6_NOT_INSTALLED = 0x8703000D;     // no IPv6 (other systems)
