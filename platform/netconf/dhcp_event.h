#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/iphelper/ip_address.h"

namespace qv::platform {

// A lease as the DHCP client hands it to its event program (its environment).
struct DhcpLease {
    IpAddress address;
    uint8_t prefixLength = 32;
    std::vector<IpAddress> routers;
    std::vector<IpAddress> dnsServers;
    // Classless routes (option 249, else 121): the prefix and its router (0.0.0.0 on-link).
    std::vector<std::pair<IpPrefix, IpAddress>> routes;
};

// The lease of a "bound" or "renew" event; nullopt when its address is missing or not a
// numeric IPv4 address. Other values that do not parse are left out.
std::optional<DhcpLease> ParseDhcpLease(const std::map<std::string, std::string>& environment);

// The iproute2 runs (arguments after the program name) that give an interface a lease,
// after DeconfigureDhcpInterface took the last one back.
std::vector<std::vector<std::string>> DhcpLeaseCommands(const std::string& interfaceName,
                                                        const DhcpLease& lease);

// Takes back every IPv4 address, route and DNS server of the interface.
Status DeconfigureDhcpInterface(const std::string& interfaceName);
Status ApplyDhcpLease(const std::string& interfaceName, const DhcpLease& lease);

// The event program: "deconfig", "leasefail" and "nak" take the lease back, "bound" and
// "renew" apply the new one; the interface comes from the environment. The exit code.
int RunDhcpEvent(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment);

}  // namespace qv::platform
