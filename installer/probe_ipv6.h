#pragma once

#include "installer/os_check_action.h"

// The answers of the IPv6 probe.
inline constexpr int PROBE_IPV6_USABLE = 0;
inline constexpr int PROBE_IPV6_NO_LINK_LOCAL = 1;
inline constexpr int PROBE_IPV6_NO_STACK = 2;
inline constexpr int PROBE_IPV6_NOT_APPLICABLE = 3;

// The numeric IPv6 address the probe reads, only to see that the system takes IPv6
// address texts.
inline constexpr const char* PROBE_IPV6_ADDRESS = "2001:db8::1";

// Whether IPv6 works on this system (the calling thread's network namespace).
int ProbeIPv6(const InstallerVersionRecord& record = GetInstallerVersionRecord());
