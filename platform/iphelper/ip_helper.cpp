/*
 * Builds adapter lists and route tables from the kernel's netlink dumps and answers a few
 * questions about IPv6 and sockets. GetAdapters joins links to their addresses by interface index
 * and to the device store by interface name. FindAdapter then searches such a list without asking
 * the kernel again, so its answer is as old as the list.
 */
#include "platform/iphelper/ip_helper.h"

#include <fcntl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "platform/base/text.h"
#include "platform/base/unique_fd.h"
#include "platform/iphelper/netlink_dump.h"
#include "platform/netdev/device_store.h"

namespace qv::platform {
namespace {

struct StoreIdentity {
    std::string netCfgInstanceId;
    std::string description;
};

// Our adapters by interface name, numbered as Windows numbers adapters of one description.
std::map<std::string, StoreIdentity> StoreIdentities() {
    std::map<std::string, StoreIdentity> identities;
    auto devices = DeviceStore().List();
    // A store that cannot be listed is no failure for GetAdapters: the adapters then go by their
    // interface names.
    if (!devices) return identities;
    std::map<std::string, int> seen;
    for (const NetDevice& device : *devices) {
        // Counting starts at 1 for each description and follows the store's order: three devices
        // of one description become "X", "X #2" and "X #3".
        int number = ++seen[device.description];
        std::string description = device.description;
        if (number > 1) description += " #" + std::to_string(number);
        identities[device.interfaceName] = {device.netCfgInstanceId, description};
    }
    return identities;
}

AdapterAddress MakeAddress(const AddressRecord& record) {
    AdapterAddress address;
    address.address = IpAddress::FromBytes(record.address);
    address.prefixLength = record.prefixLength;
    address.tentative = (record.flags & IFA_F_TENTATIVE) != 0;
    address.deprecated = (record.flags & IFA_F_DEPRECATED) != 0;
    address.temporary = (record.flags & IFA_F_TEMPORARY) != 0;
    // The scope is a value and not a set of bits, hence the plain comparison.
    address.hostScope = record.scope == RT_SCOPE_HOST;
    return address;
}

}  // namespace

Result<std::vector<NetAdapter>> GetAdapters() {
    auto links = DumpLinks();
    if (!links) return links.error();
    // AF_UNSPEC asks for both families in one dump. It is taken after the links, so an address of
    // an interface that appeared in between finds no link and is left out.
    auto addresses = DumpAddresses(AF_UNSPEC);
    if (!addresses) return addresses.error();
    auto identities = StoreIdentities();
    std::vector<NetAdapter> adapters;
    for (const LinkRecord& link : *links) {
        NetAdapter adapter;
        adapter.index = link.index;
        adapter.interfaceName = link.name;
        adapter.friendlyName = link.alias.empty() ? link.name : link.alias;
        adapter.physicalAddress = link.address;
        adapter.loopback = link.type == ARPHRD_LOOPBACK || (link.flags & IFF_LOOPBACK) != 0;
        // IFF_UP is the administrator's switch and IFF_RUNNING the state of the link itself; an
        // interface that is switched on but has no carrier is not operational.
        adapter.operational = (link.flags & IFF_UP) && (link.flags & IFF_RUNNING);
        adapter.mtu = link.mtu;
        auto identity = identities.find(link.name);
        // An empty instance id counts as no identity, so that adapterName is never left empty for
        // one of our devices.
        if (identity != identities.end() && !identity->second.netCfgInstanceId.empty()) {
            adapter.adapterName = identity->second.netCfgInstanceId;
            adapter.description = identity->second.description;
        } else {
            adapter.adapterName = link.name;
            adapter.description = link.name;
        }
        for (const AddressRecord& record : *addresses) {
            if (record.index == link.index) adapter.addresses.push_back(MakeAddress(record));
        }
        adapters.push_back(std::move(adapter));
    }
    // The kernel's order is not relied on; callers are promised index order.
    std::sort(adapters.begin(), adapters.end(),
              [](const auto& a, const auto& b) { return a.index < b.index; });
    return adapters;
}

std::optional<NetAdapter> FindAdapter(const std::vector<NetAdapter>& adapters, std::string_view nameOrIndex) {
    // A text that reads as a 32-bit number is taken as an index alone. With no such index the
    // search ends, and names made of digits are not tried.
    if (auto index = ParseDecimal(nameOrIndex, UINT32_MAX)) {
        for (const NetAdapter& adapter : adapters) {
            if (adapter.index == *index) return adapter;
        }
        return std::nullopt;
    }
    // Exact interface names are tried on the whole list before any alias, so an alias equal to
    // another adapter's interface name cannot hide that adapter.
    for (const NetAdapter& adapter : adapters) {
        if (adapter.interfaceName == nameOrIndex) return adapter;
    }
    // An adapter without an alias has its interface name here, so "ETH0" finds "eth0" in this
    // pass. Of several equal aliases the first in the list wins.
    for (const NetAdapter& adapter : adapters) {
        if (EqualsNoCase(adapter.friendlyName, nameOrIndex)) return adapter;
    }
    return std::nullopt;
}

Result<std::vector<RouteRow>> GetRouteTable(IpAddress::Family family) {
    auto routes = DumpRoutes(family == IpAddress::Family::kV4 ? AF_INET : AF_INET6);
    if (!routes) return routes.error();
    std::vector<RouteRow> rows;
    for (const RouteRecord& route : *routes) {
        // The kernel's dump also holds the local table and those of policy routing, which would
        // add rows for the machine's own addresses.
        if (route.table != RT_TABLE_MAIN) continue;
        RouteRow row;
        const size_t size = family == IpAddress::Family::kV4 ? 4 : 16;
        std::vector<uint8_t> destination = route.destination;
        destination.resize(size, 0);
        row.prefix = IpAddress::FromBytes(destination);
        row.prefixLength = route.prefixLength;
        row.interfaceIndex = route.outputIndex;
        // A directly connected route has no gateway and leaves the field unset.
        if (!route.gateway.empty()) row.gateway = IpAddress::FromBytes(route.gateway);
        row.metric = route.priority;
        rows.push_back(row);
    }
    return rows;
}

bool Ipv6Installed() {
    UniqueFd fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return fd.Valid();
}

bool Ipv6Enabled() {
    // Both are those of the calling thread's network namespace.
    if (::access("/proc/thread-self/net/if_inet6", F_OK) != 0) return false;
    UniqueFd fd(::open("/proc/sys/net/ipv6/conf/all/disable_ipv6", O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return false;
    char value = '0';
    // The first character is enough: "0" means that IPv6 is not disabled. A failed or empty read
    // counts as off.
    return ::read(fd.Get(), &value, 1) == 1 && value == '0';
}

std::string SocketLocalAddressText(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    char host[NI_MAXHOST] = {};
    // NI_NUMERICHOST keeps this a plain conversion, with no name look-up that could block.
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof(host), nullptr, 0,
                      NI_NUMERICHOST) != 0)
        return {};
    std::string text = host;
    // A scoped IPv6 address carries "%interface"; the adapter lists have none.
    if (size_t percent = text.find('%'); percent != std::string::npos) text.resize(percent);
    return text;
}

}  // namespace qv::platform
