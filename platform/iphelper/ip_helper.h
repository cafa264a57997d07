#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/iphelper/ip_address.h"

namespace qv::platform {

// One address of an adapter.
struct AdapterAddress {
    IpAddress address;
    uint8_t prefixLength = 0;
    bool tentative = false;   // still in duplicate address detection
    bool deprecated = false;  // preferred lifetime over
    bool temporary = false;   // a privacy address (transient)
    bool hostScope = false;   // loopback-only
};

// One network adapter of this machine (this network namespace), as IP Helper's adapter
// lists name it. Our own adapters (the interfaces of the device store) carry the
// store's identity: their adapter name is the NetCfgInstanceId and their description
// the device's, with " #2", " #3" ... for the second and further ones, as Windows
// numbers adapters of one kind.
struct NetAdapter {
    uint32_t index = 0;         // the interface index (IPv4 and IPv6 alike)
    std::string interfaceName;  // "eth0", "qv0"
    std::string adapterName;    // NetCfgInstanceId for ours, else the interface name
    std::string description;    // "Quvo LAN Adapter" for ours, else the interface name
    std::string friendlyName;   // the interface alias (the connection name), else its name
    std::vector<uint8_t> physicalAddress;
    bool loopback = false;
    bool operational = false;  // up, with a carrier
    uint32_t mtu = 0;
    std::vector<AdapterAddress> addresses;
};

// Every adapter with its addresses, in index order.
Result<std::vector<NetAdapter>> GetAdapters();
// The adapter with this interface index, name or (without regard to case) alias.
std::optional<NetAdapter> FindAdapter(const std::vector<NetAdapter>& adapters, std::string_view nameOrIndex);

// One row of the routing table (the main table, as the one table a Windows system has).
struct RouteRow {
    IpAddress prefix;
    uint8_t prefixLength = 0;
    uint32_t interfaceIndex = 0;
    std::optional<IpAddress> gateway;
    uint32_t metric = 0;
};
Result<std::vector<RouteRow>> GetRouteTable(IpAddress::Family family);

// Whether the kernel has IPv6 at all (an IPv6 socket can be made).
bool Ipv6Installed();
// Whether IPv6 is on: the kernel keeps IPv6 addresses (it was not started without its
// IPv6 stack) and IPv6 is not switched off for every interface.
bool Ipv6Enabled();

// The numeric text of a socket's local address, without an IPv6 scope; empty when it
// cannot be read.
std::string SocketLocalAddressText(int socket);

}  // namespace qv::platform
