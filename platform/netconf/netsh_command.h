#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/iphelper/ip_address.h"
#include "platform/iphelper/ip_helper.h"

namespace qv::platform {

// The netsh commands the system runs, and nothing else:
//   interface ipv6 add|delete address interface=IF address=ADDR
//   interface ipv6 add|delete route prefix=PREFIX/LEN interface=IF
//   interface ipv6 add dnsserver INDEX address=ADDR index=N [validate=no]
//   interface ipv6 delete dnsserver INDEX all
//   interface ipv6 add dns interface=IF address=ADDR index=N
//   interface ipv6 delete dns interface=IF address=all
// IF is an interface index or a connection name; words are matched without regard to
// case, tagged values may come in any order, each once.
struct NetshRequest {
    enum class Action { kAddAddress, kDeleteAddress, kAddRoute, kDeleteRoute, kAddDns, kDeleteDns };
    Action action = Action::kAddAddress;
    std::string interface;  // index or name, as given
    IpAddress address;      // address and DNS steps (not a DNS delete)
    IpPrefix prefix;        // route steps
    unsigned position = 0;  // DNS add: the 1-based place in the list
};

// The arguments after the program name; kInvalidParameter for anything else.
Result<NetshRequest> ParseNetshArguments(const std::vector<std::string>& args);

// What a request does to one interface: an iproute2 run (its arguments after the
// program name) or a change of the interface's DNS servers.
struct NetshPlan {
    std::string interfaceName;
    std::vector<std::string> ipArguments;
    enum class Dns { kNone, kInsert, kClear } dns = Dns::kNone;
    IpAddress dnsServer;
    unsigned dnsPosition = 0;
};

// The plan against the machine's adapters: kNotFound for an interface that is not
// there, or an address to delete that the interface does not hold.
Result<NetshPlan> PlanNetsh(const NetshRequest& request, const std::vector<NetAdapter>& adapters);

// The metric of the routes the system adds: apart from a route of the same prefix on
// the machine's own network, which the kernel's default metric would collide with.
inline constexpr unsigned kAdapterRouteMetric = 256;

// The whole program on its arguments: the exit code (0 success, 1 refused or failed);
// the reason on standard error.
int RunNetsh(const std::vector<std::string>& args);

}  // namespace qv::platform
