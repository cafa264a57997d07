#pragma once

#include <string>

#include "platform/base/result.h"

namespace qv::platform {

// Takes back from an adapter's interface what its connections gave the machine, for an
// adapter that is not connected: after a service that ended without its own clean-up
// (killed, crashed, the power gone) the next start finds the interface as the driver
// made it. A DHCP client of ours still running on it is ended; its IPv4 addresses and
// routes, its global IPv6 addresses (the kernel's link-local ones stay) and the IPv6
// routes the kernel did not make go; its DNS servers of both families leave the
// resolver. Every step is tried; the first failure is the result.
Status RemoveAdapterSettings(const std::string& interfaceName);

}  // namespace qv::platform
