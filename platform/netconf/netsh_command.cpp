/*
 * Translates a small set of "netsh interface ipv6" commands into iproute2 runs or changes of the
 * stored DNS servers. The work goes in three steps: ParseNetshArguments checks the words and
 * builds a request without looking at the machine, PlanNetsh resolves the interface against the
 * adapter list, and RunNetsh carries the plan out. Only the last step changes anything, so a
 * refused command has no effect.
 */
#include "platform/netconf/netsh_command.h"

#include <cstdio>
#include <map>

#include "platform/base/text.h"
#include "platform/netconf/iproute.h"
#include "platform/netconf/resolver.h"

namespace qv::platform {
namespace {

using Action = NetshRequest::Action;

constexpr size_t kMaxInterfaceText = 255;  // an alias's limit
// The same number as the resolver's limit of servers per family, so an accepted position lies
// within a full list.
constexpr unsigned kMaxDnsPosition = 32;

Error Refused() { return Error{win32::kInvalidParameter}; }

bool IsWord(const std::string& arg, std::string_view word) { return EqualsNoCase(arg, word); }

// The tagged values "name=value" of the arguments from the given one on; nullopt when an
// argument is untagged, a tag is not allowed or comes twice.
std::optional<std::map<std::string, std::string>> Tags(const std::vector<std::string>& args, size_t from,
                                                       std::initializer_list<std::string_view> allowed) {
    // Since tags are known and unique here, callers can prove that all required ones are present
    // by comparing the size alone.
    std::map<std::string, std::string> tags;
    for (size_t i = from; i < args.size(); ++i) {
        // Only the first "=" splits, so a value may contain more of them; "=x" has no name and is
        // refused.
        auto equals = args[i].find('=');
        if (equals == std::string::npos || equals == 0) return std::nullopt;
        // Lowered before the comparison, so the allowed names have to be given in lower case.
        std::string name = ToLowerAscii(args[i].substr(0, equals));
        bool known = false;
        for (std::string_view tag : allowed) known = known || name == tag;
        if (!known || tags.count(name)) return std::nullopt;
        tags[name] = args[i].substr(equals + 1);
    }
    return tags;
}

bool ValidInterface(const std::string& text) {
    if (text.empty() || text.size() > kMaxInterfaceText) return false;
    // Unsigned bytes let UTF-8 names through: 0xC3 stays 195 here, while as a signed char it would
    // be negative and fail the test against 0x20.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == '"') return false;
    }
    return true;
}

std::optional<IpAddress> V6(const std::string& text) { return IpAddress::ParseV6(text); }

Result<NetshRequest> ParseAddress(Action action, const std::vector<std::string>& args) {
    // The first four arguments are the command words, such as "interface ipv6 add address", so the
    // tags start at 4.
    auto tags = Tags(args, 4, {"interface", "address"});
    // Checked before the lookups below, because operator[] on the map would quietly create a
    // missing tag with an empty value.
    if (!tags || tags->size() != 2) return Refused();
    auto address = V6((*tags)["address"]);
    if (!address || !ValidInterface((*tags)["interface"])) return Refused();
    NetshRequest request;
    request.action = action;
    request.interface = (*tags)["interface"];
    request.address = *address;
    return request;
}

Result<NetshRequest> ParseRoute(Action action, const std::vector<std::string>& args) {
    auto tags = Tags(args, 4, {"prefix", "interface"});
    if (!tags || tags->size() != 2) return Refused();
    auto prefix = IpPrefix::Parse((*tags)["prefix"]);
    // IpPrefix::Parse alone does not settle the family, so an IPv4 prefix is turned away here.
    if (!prefix || !prefix->address.IsV6() || !ValidInterface((*tags)["interface"])) return Refused();
    NetshRequest request;
    request.action = action;
    request.interface = (*tags)["interface"];
    request.prefix = *prefix;
    return request;
}

// "add dnsserver INDEX address=A index=N [validate=no]", "delete dnsserver INDEX all".
Result<NetshRequest> ParseDnsServer(bool add, const std::vector<std::string>& args) {
    // The index is only checked as a number; its text is kept as given, and PlanNetsh looks the
    // adapter up by it. The size test comes first, so args[4] exists.
    if (args.size() < 5 || !ParseDecimal(args[4], INT32_MAX)) return Refused();
    NetshRequest request;
    request.interface = args[4];
    if (!add) {
        if (args.size() != 6 || !IsWord(args[5], "all")) return Refused();
        request.action = Action::kDeleteDns;
        return request;
    }
    auto tags = Tags(args, 5, {"address", "index", "validate"});
    // The optional "validate" rules out a size check, so each required tag is asked for by name.
    if (!tags || !tags->count("address") || !tags->count("index")) return Refused();
    if (tags->count("validate") && !IsWord((*tags)["validate"], "no")) return Refused();
    auto address = V6((*tags)["address"]);
    auto position = ParseDecimal((*tags)["index"], kMaxDnsPosition);
    // Positions count from 1, so 0 is refused although it parses.
    if (!address || !position || *position == 0) return Refused();
    request.action = Action::kAddDns;
    request.address = *address;
    request.position = *position;
    return request;
}

// "add dns interface=IF address=A index=N", "delete dns interface=IF address=all".
Result<NetshRequest> ParseDns(bool add, const std::vector<std::string>& args) {
    auto tags =
        add ? Tags(args, 4, {"interface", "address", "index"}) : Tags(args, 4, {"interface", "address"});
    // The expected count differs because a delete takes no index: "index=1" there is already
    // refused by Tags.
    if (!tags || tags->size() != (add ? 3u : 2u) || !ValidInterface((*tags)["interface"])) return Refused();
    NetshRequest request;
    request.interface = (*tags)["interface"];
    if (!add) {
        // Just the whole list can be deleted; a single address in this place is refused.
        if (!IsWord((*tags)["address"], "all")) return Refused();
        request.action = Action::kDeleteDns;
        return request;
    }
    auto address = V6((*tags)["address"]);
    auto position = ParseDecimal((*tags)["index"], kMaxDnsPosition);
    if (!address || !position || *position == 0) return Refused();
    request.action = Action::kAddDns;
    request.address = *address;
    request.position = *position;
    return request;
}

}  // namespace

Result<NetshRequest> ParseNetshArguments(const std::vector<std::string>& args) {
    // The count is tested first, so the words up to args[3] can be read without further checks.
    if (args.size() < 4 || !IsWord(args[0], "interface") || !IsWord(args[1], "ipv6")) return Refused();
    bool add = IsWord(args[2], "add");
    if (!add && !IsWord(args[2], "delete")) return Refused();
    const std::string& object = args[3];
    if (IsWord(object, "address"))
        return ParseAddress(add ? Action::kAddAddress : Action::kDeleteAddress, args);
    if (IsWord(object, "route")) return ParseRoute(add ? Action::kAddRoute : Action::kDeleteRoute, args);
    if (IsWord(object, "dnsserver")) return ParseDnsServer(add, args);
    if (IsWord(object, "dns")) return ParseDns(add, args);
    return Refused();
}

Result<NetshPlan> PlanNetsh(const NetshRequest& request, const std::vector<NetAdapter>& adapters) {
    auto adapter = FindAdapter(adapters, request.interface);
    // The interface may have gone since the command was written, so this is an ordinary failure
    // that RunNetsh reports as a missing element.
    if (!adapter) return Error{win32::kNotFound};
    NetshPlan plan;
    plan.interfaceName = adapter->interfaceName;
    const std::string& dev = plan.interfaceName;
    switch (request.action) {
        case Action::kAddAddress:
            // A host address: no prefix route of its own (the routes are the server's),
            // and no duplicate address detection (the server assigned it).
            plan.ipArguments = {"-6",  "address", "add",   request.address.ToString() + "/128",
                                "dev", dev,       "nodad", "noprefixroute"};
            break;
        case Action::kDeleteAddress: {
            // The kernel removes an IPv6 address only if the prefix length matches as well, so it
            // is taken from the address the adapter holds: one held as fd00::5/64 is deleted with
            // /64, not with the /128 that an add would use.
            const AdapterAddress* held = nullptr;
            for (const AdapterAddress& address : adapter->addresses) {
                if (address.address == request.address) held = &address;
            }
            if (!held) return Error{win32::kNotFound};
            plan.ipArguments = {"-6",  "address",
                                "del", request.address.ToString() + "/" + std::to_string(held->prefixLength),
                                "dev", dev};
            break;
        }
        case Action::kAddRoute:
            plan.ipArguments = {"-6",  "route", "add",    request.prefix.ToString(),
                                "dev", dev,     "metric", std::to_string(kAdapterRouteMetric)};
            break;
        case Action::kDeleteRoute:
            plan.ipArguments = {"-6", "route", "del", request.prefix.ToString(), "dev", dev};
            break;
        // DNS plans leave ipArguments empty; RunNetsh relies on that to tell them from iproute2
        // runs.
        case Action::kAddDns:
            plan.dns = NetshPlan::Dns::kInsert;
            plan.dnsServer = request.address;
            plan.dnsPosition = request.position;
            break;
        case Action::kDeleteDns:
            plan.dns = NetshPlan::Dns::kClear;
            break;
    }
    return plan;
}

int RunNetsh(const std::vector<std::string>& args) {
    auto request = ParseNetshArguments(args);
    if (!request) {
        std::fputs("netsh: the command is not one this system knows\n", stderr);
        return 1;
    }
    auto adapters = GetAdapters();
    if (!adapters) {
        std::fprintf(stderr, "netsh: the interfaces cannot be listed (error %u)\n", adapters.error().win32);
        return 1;
    }
    auto plan = PlanNetsh(*request, *adapters);
    if (!plan) {
        std::fputs("netsh: the element was not found\n", stderr);
        return 1;
    }
    // Starts as success; one of the branches below replaces it, as each action fills in either the
    // ip arguments or a DNS change.
    Status done;
    if (!plan->ipArguments.empty()) {
        done = RunIp(plan->ipArguments);
    } else if (plan->dns == NetshPlan::Dns::kInsert) {
        done = InsertDnsServer(plan->interfaceName, plan->dnsServer, plan->dnsPosition);
    } else if (plan->dns == NetshPlan::Dns::kClear) {
        // Clears the IPv6 list alone, so servers that a DHCP lease stored for the same interface
        // stay.
        done = ClearDnsServers(plan->interfaceName, IpAddress::Family::kV6);
    }
    if (!done) {
        std::fprintf(stderr, "netsh: the change failed (error %u)\n", done.error().win32);
        return 1;
    }
    return 0;
}

}  // namespace qv::platform
