#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/iphelper/ip_address.h"

namespace qv::platform {

// The DNS servers our adapters were given, per interface and family (IPv6 ones from
// netsh, IPv4 ones from the adapter's DHCP lease), kept in the runtime folder and
// applied to the machine's resolver after every change:
// - where systemd-resolved runs, as the link's servers (resolvectl dns, resolvectl revert);
// - otherwise in a managed block at the top of resolv.conf that holds exactly our
//   servers and goes away with the last of them, leaving the file as it was.
// QUVONET_RESOLV_CONF names another file and forces the file form (tests, a local demo).

// Inserts a server at a 1-based position of the interface's list for its family (at
// the end when the list is shorter); a server already in the list moves there.
Status InsertDnsServer(const std::string& interfaceName, const IpAddress& server, unsigned position);
// Replaces the interface's list of one family.
Status SetDnsServers(const std::string& interfaceName, IpAddress::Family family,
                     const std::vector<IpAddress>& servers);
// Empties the interface's list of one family.
Status ClearDnsServers(const std::string& interfaceName, IpAddress::Family family);
// The interface's servers of both families (IPv6 first).
std::vector<IpAddress> DnsServersOf(const std::string& interfaceName);

// The machine's own DNS servers (ours left out): the resolver's upstream servers.
std::vector<IpAddress> MachineDnsServers();

// The file the file form writes.
std::string ResolvConfPath();

// The resolv.conf text without our block (a begin marker without its end marker takes
// only the nameserver lines right after it).
std::string StripManagedBlock(std::string_view text);
// The text with our block for these servers in front (none: the stripped text).
std::string RenderResolvConf(std::string_view text, const std::vector<IpAddress>& servers);
// The nameserver addresses of a resolv.conf text (non-numeric ones and scoped ones left out).
std::vector<IpAddress> ParseNameservers(std::string_view text);
// resolvectl's arguments (after the program name) that give a link these servers.
std::vector<std::string> ResolvectlArguments(const std::string& interfaceName,
                                             const std::vector<IpAddress>& servers);

}  // namespace qv::platform
