/*
 * Turns one event of the DHCP client into changes of an interface's IPv4 setup. RunDhcpEvent takes
 * the event name from its one argument, and the interface and lease values from the environment. A
 * "bound" or "renew" lease is parsed first, then DeconfigureDhcpInterface removes what the
 * interface had, and ApplyDhcpLease runs the commands that DhcpLeaseCommands built and hands the
 * DNS servers to the resolver code. Parsing and command building change nothing on the machine;
 * the other steps do.
 */
#include "platform/netconf/dhcp_event.h"

#include <cstdio>

#include "platform/netconf/iproute.h"
#include "platform/netconf/netsh_command.h"
#include "platform/netconf/resolver.h"
#include "platform/netdev/interface_name.h"

namespace qv::platform {
namespace {

// Caps the routers, the DNS servers and the routes of a lease separately; entries past it are
// dropped and the rest of the lease still counts.
constexpr size_t kMaxListed = 32;

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        // Trailing spaces leave an empty word, dropped here: for "a  b " the last round has pos
        // and end both at 5, so the list is {a, b}.
        if (end > pos) words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// A missing variable reads like an empty one, so callers have a single case to handle.
std::string Value(const std::map<std::string, std::string>& environment, const std::string& name) {
    auto found = environment.find(name);
    return found == environment.end() ? std::string() : found->second;
}

std::vector<IpAddress> V4List(const std::string& text) {
    std::vector<IpAddress> list;
    for (const std::string& word : Words(text)) {
        if (auto address = IpAddress::ParseV4(word); address && list.size() < kMaxListed)
            list.push_back(*address);
    }
    return list;
}

// A dotted subnet mask as a prefix length; nullopt for a mask that is not contiguous.
std::optional<uint8_t> MaskLength(const std::string& text) {
    auto mask = IpAddress::ParseV4(text);
    if (!mask) return std::nullopt;
    // The casts come before the shifts because a byte promotes to int, where 255 << 24 does not
    // fit.
    uint32_t bits = uint32_t(mask->bytes[0]) << 24 | uint32_t(mask->bytes[1]) << 16 |
                    uint32_t(mask->bytes[2]) << 8 | mask->bytes[3];
    uint8_t length = 0;
    while (length < 32 && (bits & (0x80000000u >> length))) ++length;
    if (length < 32 && (bits << length) != 0) return std::nullopt;
    return length;
}

}  // namespace

std::optional<DhcpLease> ParseDhcpLease(const std::map<std::string, std::string>& environment) {
    auto address = IpAddress::ParseV4(Value(environment, "ip"));
    if (!address) return std::nullopt;
    DhcpLease lease;
    lease.address = *address;
    // A decimal length in "mask" wins over the dotted "subnet"; if neither parses, the default of
    // 32 stays.
    if (auto mask = ParseDecimal(Value(environment, "mask"), 32)) {
        lease.prefixLength = static_cast<uint8_t>(*mask);
    } else if (auto length = MaskLength(Value(environment, "subnet"))) {
        lease.prefixLength = *length;
    }
    lease.routers = V4List(Value(environment, "router"));
    lease.dnsServers = V4List(Value(environment, "dns"));
    // Classless routes come as "prefix/length router" pairs; option 121 wins over 249.
    std::string routes = Value(environment, "staticroutes");
    if (routes.empty()) routes = Value(environment, "msstaticroutes");
    auto words = Words(routes);
    // Stepping by two keeps the pairs aligned when one of them does not parse, and a last word
    // without a partner is ignored.
    for (size_t i = 0; i + 1 < words.size() && lease.routes.size() < kMaxListed; i += 2) {
        auto prefix = IpPrefix::Parse(words[i]);
        auto router = IpAddress::ParseV4(words[i + 1]);
        if (prefix && prefix->address.IsV4() && router) lease.routes.emplace_back(*prefix, *router);
    }
    return lease;
}

std::vector<std::vector<std::string>> DhcpLeaseCommands(const std::string& dev, const DhcpLease& lease) {
    const std::string metric = std::to_string(kAdapterRouteMetric);
    std::vector<std::vector<std::string>> commands;
    // The address comes first: the kernel refuses a route through a router it cannot reach yet,
    // and the address brings the route to its own subnet.
    commands.push_back({"-4", "address", "add",
                        lease.address.ToString() + "/" + std::to_string(lease.prefixLength), "dev", dev});
    const IpAddress onLink = *IpAddress::ParseV4("0.0.0.0");
    for (const auto& [prefix, router] : lease.routes) {
        std::vector<std::string> command = {"-4", "route", "add", prefix.ToString()};
        if (router != onLink) {
            command.push_back("via");
            command.push_back(router.ToString());
        }
        command.insert(command.end(), {"dev", dev, "metric", metric});
        commands.push_back(std::move(command));
    }
    // A router counts only without classless routes (they carry their own routers).
    if (lease.routes.empty() && !lease.routers.empty())
        commands.push_back({"-4", "route", "add", "default", "via", lease.routers.front().ToString(), "dev",
                            dev, "metric", metric});
    return commands;
}

Status DeconfigureDhcpInterface(const std::string& dev) {
    if (!IsValidInterfaceName(dev)) return Error{win32::kInvalidName};
    // The address goes last: a release is over once the address is gone (ipconfig waits for
    // that), so the resolver entry and the routes must be gone by then.
    Status dns = ClearDnsServers(dev, IpAddress::Family::kV4);
    // Each step runs even when the one before failed, so as much as possible is taken back.
    Status routes = RunIp({"-4", "route", "flush", "dev", dev}, ChildOutput::kDiscard);
    Status addresses = RunIp({"-4", "address", "flush", "dev", dev}, ChildOutput::kDiscard);
    // With several failures the address error is reported first, then the routes', then the
    // resolver's.
    if (!addresses) return addresses;
    if (!routes) return routes;
    return dns;
}

Status ApplyDhcpLease(const std::string& dev, const DhcpLease& lease) {
    if (!IsValidInterfaceName(dev)) return Error{win32::kInvalidName};
    Status result;
    // A failing command does not stop the others; the first error is kept and outranks a later DNS
    // error.
    for (const auto& command : DhcpLeaseCommands(dev, lease)) {
        Status run = RunIp(command);
        if (!run && result) result = run;
    }
    Status dns = SetDnsServers(dev, IpAddress::Family::kV4, lease.dnsServers);
    return result ? dns : result;
}

int RunDhcpEvent(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& environment) {
    if (args.size() != 1) return 1;
    const std::string dev = Value(environment, "interface");
    if (!IsValidInterfaceName(dev)) return 1;
    const std::string& event = args[0];
    if (event == "deconfig" || event == "leasefail" || event == "nak")
        return DeconfigureDhcpInterface(dev) ? 0 : 1;
    if (event != "bound" && event != "renew") return 0;
    // Parsed before anything is removed, so a lease without a usable address leaves the interface
    // as it was.
    auto lease = ParseDhcpLease(environment);
    if (!lease) {
        std::fputs("qvdhcpevent: the lease has no usable address\n", stderr);
        return 1;
    }
    (void)DeconfigureDhcpInterface(dev);
    return ApplyDhcpLease(dev, *lease) ? 0 : 1;
}

}  // namespace qv::platform
