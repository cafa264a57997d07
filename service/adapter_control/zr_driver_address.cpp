// The adapter's addresses, routes and DNS servers: the checks against what the machine
// has, the netsh steps with their undo list, and ipconfig.
#include <algorithm>
#include <mutex>

#include "common/log_output.h"
#include "common/zr32_reg.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "platform/netconf/resolver.h"
#include "service/adapter_control/zr_driver.h"
#include "service/adapter_control/zr_driver_checks.h"

using qv::platform::FormatArg;
using qv::platform::IpAddress;
using qv::platform::IpPrefix;
using qv::platform::RouteRow;

namespace {

// An adapter that still carries these bytes is passed over when GetIPV6DNSandMAC picks a MAC, just
// as one with six zero bytes is.
constexpr std::array<uint8_t, 6> kAdapterDefaultMac = {0x02, 0x3C, 0xA9, 0x00, 0x03, 0x00};

// The placeholder IPv6 address of the IPv4 mode: a setting, whose three %x fields take
// the MAC address's byte pairs. By default a unique local prefix, never routed.
constexpr const char* kPlaceholderKey = "SOFTWARE\\KES_TAM\\Quvonet";
// A missing or empty value falls back to the template below, and so does one that does not yield
// an IPv6 address.
constexpr const char* kPlaceholderValue = "DovraIPv6Template";
constexpr std::string_view kPlaceholderTemplate = "fd51:7576:6f00:0:0:%x:%x:%x";

// The four texts of one netsh step. The Old forms name the interface in quotes, the New forms take
// its index; an add and its removal take the same arguments in the same order, so one argument
// list serves both.
struct AddressSteps {
    const char* addOld;
    const char* addNew;
    const char* removeOld;
    const char* removeNew;
};
constexpr AddressSteps kAddressSteps = {
    "interface ipv6 add address interface=\"%s\" address=%s",
    "interface ipv6 add address interface=%d address=%s",
    "interface ipv6 delete address interface=\"%s\" address=%s",
    "interface ipv6 delete address interface=%d address=%s",
};
// Arguments run prefix, length, interface, unlike the address steps, where the interface comes
// first.
constexpr AddressSteps kRouteSteps = {
    "interface ipv6 add route prefix=\"%s/%d\" interface=\"%s\"",
    "interface ipv6 add route prefix=\"%s/%d\" interface=%d",
    "interface ipv6 delete route prefix=\"%s/%d\" interface=\"%s\"",
    "interface ipv6 delete route prefix=\"%s/%d\" interface=%d",
};
constexpr const char* kDnsAddOld = "interface ipv6 add dns interface=\"%s\" address=%s index=%d";
constexpr const char* kDnsAddVista = "interface ipv6 add dnsserver %d address=%s index=%d";
// validate=no keeps netsh from testing the server before it adds it; the first Vista gets the form
// without that switch.
constexpr const char* kDnsAddNew = "interface ipv6 add dnsserver %d address=%s index=%d validate=no";
constexpr const char* kDnsRemoveOld = "interface ipv6 delete dns interface=\"%s\" address=all";
constexpr const char* kDnsRemoveNew = "interface ipv6 delete dnsserver %d all";
// The two stale removals are run directly through NetshCommand and never enter the undo list, so
// what they delete is not put back.
constexpr const char* kStaleAddressRemoval = "interface ipv6 delete address interface=\"%s\" address=%s";
constexpr const char* kStaleRouteRemoval = "interface ipv6 delete route prefix=\"%s/%d\" interface=%d";

// The interface's name for the netsh commands that take one: the connection name the
// adapter was given, else the name Windows shows for it.
std::string InterfaceName() {
    std::string name = CZRDriver::GetConnectionName();
    return name.empty() ? CZRDriver::GetFriendlyName() : name;
}

std::string PlaceholderTemplate() {
    CZr32Reg reg;
    CZr32Reg::Key key;
    std::string text;
    // A key that cannot be opened leaves text empty, so it ends in the same default as an empty
    // value.
    if (reg.OpenKey(key, kPlaceholderKey)) {
        reg.ReadString(key, kPlaceholderValue, text);
        reg.CloseKey(key);
    }
    return text.empty() ? std::string(kPlaceholderTemplate) : text;
}

// The template with the MAC's byte pairs in its three %x fields; only those fields are
// filled, and the result must be an IPv6 address.
std::optional<std::string> PlaceholderAddress(const std::string& pattern, const std::array<uint8_t, 6>& mac) {
    std::string out;
    int field = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        // A lone "%", any other conversion and a fourth %x all refuse the template. The field
        // limit also keeps the index below within the six MAC bytes: field 2 reads bytes 4 and 5.
        if (i + 1 >= pattern.size() || pattern[i + 1] != 'x' || field == 3) return std::nullopt;
        // Each pair becomes one 16-bit group, high byte first, without leading zeros: bytes 0x02
        // and 0x3C make 0x023C, printed as "23c".
        out += *qv::platform::Format("%x", unsigned(mac[field * 2]) << 8 | mac[field * 2 + 1]);
        ++field;
        ++i;
    }
    // Fewer than three fields is refused as well, even when the text parses as an address.
    auto address = IpAddress::ParseV6(out);
    if (field != 3 || !address) return std::nullopt;
    return address->ToString();
}

}  // namespace

int CZRDriver::NetshCommand(const std::string& arguments) {
    // NetshText returns an empty text when it refuses a command, so an empty argument is reported
    // as a buffer error and nothing is run.
    if (arguments.empty()) {
        SetWin32Error(qv::platform::win32::kInsufficientBuffer);
        return 0;
    }
    return ExecCommand("netsh.exe " + arguments, 1);
}

int CZRDriver::RecordAndRun(const std::string& add, const std::string& removal) {
    // Both texts are tested before anything is recorded or run: a step whose removal cannot be
    // written is not carried out at all.
    if (add.empty() || removal.empty()) {
        SetWin32Error(qv::platform::win32::kInsufficientBuffer);
        LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::NetshCommand} [E%08x]Command too long",
                 GetErrorCode());
        return 0;
    }
    // The removal is recorded before the add runs and stays in the list when the add fails, so a
    // step that failed partway still has its undo.
    m_undoCommands.push_back(removal);
    return NetshCommand(add);
}

int CZRDriver::SetIPAddressV6(uint32_t ifIndex, const std::string& ifName, const std::string& text) {
    // The command gets the parsed address printed again, not the caller's text, so nothing but an
    // address reaches the command line. Text that does not parse ends with E_INVALIDARG before any
    // undo entry is made.
    auto address = IpAddress::ParseV6(text);
    if (!address) {
        SetErrorCode(E_INVALIDARG);
        return 0;
    }
    const std::string printed = address->ToString();
    // Callers pass both the name and the index because the choice of form is made here: old
    // systems use only the name, newer ones only the index.
    if (m_oldSystem)
        return RecordAndRun(NetshText(kAddressSteps.addOld, {ifName, printed}),
                            NetshText(kAddressSteps.removeOld, {ifName, printed}));
    return RecordAndRun(NetshText(kAddressSteps.addNew, {ifIndex, printed}),
                        NetshText(kAddressSteps.removeNew, {ifIndex, printed}));
}

int CZRDriver::AddRouteV6(const std::string& text, int prefixLength) {
    auto prefix = IpAddress::ParseV6(text);
    // A length of 0 is accepted and gives a default route. The address goes into the command as
    // given; bits beyond the prefix length are not cleared.
    if (!prefix || prefixLength < 0 || prefixLength > 128) {
        SetErrorCode(E_INVALIDARG);
        return 0;
    }
    const std::string printed = prefix->ToString();
    if (m_oldSystem) {
        const std::string name = InterfaceName();
        return RecordAndRun(NetshText(kRouteSteps.addOld, {printed, prefixLength, name}),
                            NetshText(kRouteSteps.removeOld, {printed, prefixLength, name}));
    }
    const uint32_t index = GetIfIndexV6();
    return RecordAndRun(NetshText(kRouteSteps.addNew, {printed, prefixLength, index}),
                        NetshText(kRouteSteps.removeNew, {printed, prefixLength, index}));
}

int CZRDriver::SetDNSV6(uint32_t ifIndex, const std::string& ifName, const std::string& text, int position) {
    auto server = IpAddress::ParseV6(text);
    // Positions count from 1. Position 1 must be the first call for an adapter, since it empties
    // the list; made later, it would drop the servers already added.
    if (!server || position < 1) {
        SetErrorCode(E_INVALIDARG);
        return 0;
    }
    const std::string printed = server->ToString();
    // The old system is tested first, so m_firstVista matters only when m_oldSystem is not set.
    std::string add = m_oldSystem    ? NetshText(kDnsAddOld, {ifName, printed, position})
                      : m_firstVista ? NetshText(kDnsAddVista, {ifIndex, printed, position})
                                     : NetshText(kDnsAddNew, {ifIndex, printed, position});
    // The adapter's list is emptied once, before its first server; the others follow it.
    if (position == 1) {
        std::string removal =
            m_oldSystem ? NetshText(kDnsRemoveOld, {ifName}) : NetshText(kDnsRemoveNew, {ifIndex});
        // Both texts are checked before the list is emptied, so a refused add leaves the present
        // servers in place. RecordAndRun, given at least one empty text, only sets the error and
        // returns 0.
        if (removal.empty() || add.empty()) return RecordAndRun(add, removal);
        // Emptying the list is also the undo for every server added afterwards, which is why later
        // positions record nothing.
        m_undoCommands.push_back(removal);
        // The result is not looked at: the add below is tried even when the delete fails, and its
        // result is the one returned.
        NetshCommand(removal);
    }
    // Only later positions can get here with an empty add. Passing it twice takes the refusal path
    // of RecordAndRun, so nothing is recorded or run.
    if (add.empty()) return RecordAndRun(add, add);
    return NetshCommand(add);
}

// --- checks ---

int CZRDriver::CheckIPV6() {
    // Returns 0 when IPv6 is usable, -1 when it is not installed, -2 when no fitting address is
    // found and -3 when the adapters cannot be read. SetIPAddress maps each failure to its own
    // error code.
    if (!qv::platform::Ipv6Installed()) return -1;
    auto adapters = qv::platform::GetAdapters();
    if (!adapters) return -3;
    for (const qv::platform::NetAdapter& adapter : *adapters) {
        for (const qv::platform::AdapterAddress& address : adapter.addresses) {
            // One address starting with byte 0xFE, such as the link-local fe80::1, on any adapter
            // is enough. A machine whose IPv6 addresses are only ::1 and 2001:db8::5 gets -2.
            if (address.address.IsV6() && address.address.bytes[0] == 0xFE) return 0;
        }
    }
    return -2;
}

int CZRDriver::CheckIFV6(const std::string& text) {
    std::optional<IpAddress> requested;
    // Empty text asks only for the lookup: the adapter's name and index are stored and 1 is
    // returned with no address checked or removed. SetPlaceholderIPv6 and ExecIpconfig call it
    // that way.
    if (!text.empty()) {
        requested = IpAddress::ParseV6(text);
        if (!requested) {
            SetErrorCode(ZRDRV_E_SYSTEM);
            return 0;
        }
    }
    auto adapters = qv::platform::GetAdapters();
    if (!adapters) {
        SetErrorCode(ZRDRV_E_SYSTEM);
        return 0;
    }
    const qv::platform::NetAdapter* own = nullptr;
    for (const qv::platform::NetAdapter& adapter : *adapters) {
        // The first adapter whose description matches is taken; own points into the adapters list,
        // which therefore has to outlive the loops below.
        if (IsAdapterDescription(adapter.description)) {
            own = &adapter;
            break;
        }
    }
    if (!own) {
        SetErrorCode(ZRDRV_E_DEVICE_NOT_FOUND);
        return 0;
    }
    // This has to come before the removals below, since InterfaceName falls back to the friendly
    // name when no connection name was given.
    SetFriendlyName(own->friendlyName, own->index);
    DebugLogInfo(g_pDriverLog, LOG_CAT_DRV,
                 "LIB_DRV:{CZRDriver::CheckIFV6} Virtual Interface FriendlyName = %s(index=%d)",
                 own->friendlyName, own->index);
    if (!requested) return 1;
    // Removing and checking share one pass, so addresses of our own adapter may already be gone
    // when a duplicate on a later adapter ends the call with 0.
    for (const qv::platform::NetAdapter& adapter : *adapters) {
        for (const qv::platform::AdapterAddress& address : adapter.addresses) {
            if (!address.address.IsV6()) continue;
            const std::string printed = address.address.ToString();
            if (adapter.index == own->index) {
                // What an earlier connection left on the adapter goes first.
                if (!printed.starts_with("fe80"))
                    NetshCommand(NetshText(kStaleAddressRemoval, {InterfaceName(), printed}));
            } else if (address.address == *requested) {
                SetErrorCode(ZRDRV_E_DUPLICATE);
                LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::CheckIFV6} duplicate Addr = %s ",
                         printed);
                return 0;
            }
        }
    }
    return 1;
}

int CZRDriver::GetIPV6DNSandMAC(std::array<uint8_t, 6>& mac, std::string& dnsServer) {
    auto adapters = qv::platform::GetAdapters();
    if (!adapters) return 0;
    const auto servers = qv::platform::MachineDnsServers();
    bool macFound = false;
    dnsServer.clear();
    for (const qv::platform::NetAdapter& adapter : *adapters) {
        // The DNS search sits inside this loop too, so it runs only if some adapter with a
        // physical address also has an address that passes the filter below.
        if (adapter.physicalAddress.empty() || adapter.loopback) continue;
        for (const qv::platform::AdapterAddress& address : adapter.addresses) {
            // An adapter counts only through a lasting address with more than link or host scope,
            // which leaves out adapters that are present but not connected to a network.
            if (address.temporary || address.hostScope || address.address.IsLinkLocal()) continue;
            const std::array<uint8_t, 6> zero{};
            // The size is tested first because the comparisons and the copy read exactly six
            // bytes.
            if (!macFound && adapter.physicalAddress.size() == 6 &&
                !std::equal(kAdapterDefaultMac.begin(), kAdapterDefaultMac.end(),
                            adapter.physicalAddress.begin()) &&
                !std::equal(zero.begin(), zero.end(), adapter.physicalAddress.begin())) {
                std::copy_n(adapter.physicalAddress.begin(), 6, mac.begin());
                macFound = true;
            }
            if (dnsServer.empty()) {
                for (const IpAddress& server : servers) {
                    std::string printed = server.ToString();
                    // A leading "f" rules out the unique local, link-local and multicast ranges:
                    // 2001:db8::53 is taken, fd00::53 and fe80::1 are not.
                    if (server.IsV6() && printed[0] != 'f' && printed[0] != 'F') {
                        dnsServer = printed;
                        break;
                    }
                }
            }
        }
    }
    // The result speaks for the MAC alone. dnsServer may be filled when 0 is returned, and may be
    // empty when 1 is.
    return macFound ? 1 : 0;
}

int CZRDriver::CheckRouteEntry(const std::vector<IpPrefix>& requested) {
    auto table = qv::platform::GetRouteTable(IpAddress::Family::kV4);
    if (!table) {
        SetErrorCode(ZRDRV_E_SYSTEM);
        return 0;
    }
    bool collided = false;
    for (const RouteRow& row : *table) {
        // A default route overlaps every address, so counting it would make each request a
        // collision.
        if (row.prefixLength == 0) continue;
        for (const IpPrefix& request : requested) {
            if (!CollidesV4({row}, request)) continue;
            // The loop goes on after a collision, so every colliding pair is logged before 0 is
            // returned.
            collided = true;
            SetErrorCode(ZRDRV_E_DUPLICATE);
            LogFatal(g_pDriverLog, LOG_CAT_DRV,
                     "LIB_DRV:{CZRDriver::CheckRouteEntry} duplicate Addr = %s idx = %d",
                     row.prefix.ToString(), row.interfaceIndex);
        }
    }
    return collided ? 0 : 1;
}

int CZRDriver::CheckRouteEntryV6(const std::vector<IpPrefix>& requested) {
    auto table = qv::platform::GetRouteTable(IpAddress::Family::kV6);
    if (!table) {
        SetErrorCode(ZRDRV_E_SYSTEM);
        return 0;
    }
    // Rows on our own adapter are cleared as leftovers instead of being compared; the IPv4 check
    // makes no such exception.
    const uint32_t own = GetIfIndexV6();
    for (const RouteRow& row : *table) {
        if (row.prefixLength == 0) continue;
        const std::string printed = row.prefix.ToString();
        if (row.interfaceIndex == own) {
            // Link-local and multicast routes belong to the interface itself and are kept.
            if (!printed.starts_with("fe80") && !printed.starts_with("ff00"))
                NetshCommand(NetshText(kStaleRouteRemoval, {printed, int(row.prefixLength), own}));
            continue;
        }
        for (const IpPrefix& request : requested) {
            // The shorter length decides, so overlap counts in both directions: a row
            // 2001:db8::/32 and a request 2001:db8:1::/48 agree in 32 bits and collide.
            if (CompIPAddrV6(printed, request.address.ToString(),
                             std::min(row.prefixLength, request.length)) != 0)
                continue;
            SetErrorCode(ZRDRV_E_DUPLICATE);
            LogFatal(g_pDriverLog, LOG_CAT_DRV,
                     "LIB_DRV:{CZRDriver::CheckRouteEntryV6} duplicate Addr = %s idx = %d", printed,
                     row.interfaceIndex);
            // Unlike the IPv4 check, this one stops at the first collision, so rows further down
            // are neither logged nor cleared.
            return 0;
        }
    }
    return 1;
}

int CZRDriver::CheckRoute(const std::vector<std::string>& prefixes, const std::vector<int>& lengths) {
    std::vector<IpPrefix> v4, v6;
    for (size_t i = 0; i < prefixes.size(); ++i) {
        auto address = IpAddress::Parse(prefixes[i]);
        // A prefix without a matching entry in lengths gets -1 and is refused by the range check,
        // as is a length above the maximum for its family.
        int length = i < lengths.size() ? lengths[i] : -1;
        if (!address || length < 0 || length > address->MaxPrefix()) {
            SetErrorCode(E_INVALIDARG);
            LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::CheckRoute} [E%08x]IP type error",
                     GetErrorCode());
            return 0;
        }
        (address->IsV4() ? v4 : v6).push_back({*address, static_cast<uint8_t>(length)});
    }
    // The code is reset so that the duplicate test below sees only what this check sets.
    SetErrorCode(S_OK);
    if (!v4.empty() && !v6.empty()) return 1;
    // An empty request goes to the IPv4 check, which then passes if the route table can be read. A
    // request holding both families has already returned without a table being read.
    int checked = v6.empty() ? CheckRouteEntry(v4) : CheckRouteEntryV6(v6);
    if (checked) return 1;
    // m_routeDuplicate lets collisions through but not an unreadable table. The error code remains
    // ZRDRV_E_DUPLICATE although 1 is returned.
    if (GetErrorCode() == ZRDRV_E_DUPLICATE && m_routeDuplicate) return 1;
    LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::CheckRoute} [E%08x]CheckRouteEntry error",
             GetErrorCode());
    return 0;
}

int CZRDriver::CompIPAddrV6(const std::string& a, const std::string& b, int bits) {
    auto first = IpAddress::ParseV6(a);
    auto second = IpAddress::ParseV6(b);
    // Returns 0 for the same prefix, -1 for different ones and -2 for text that does not parse.
    // CheckRouteEntryV6 treats both negatives as no collision.
    if (!first || !second) return -2;
    return first->SamePrefix(*second, static_cast<unsigned>(std::clamp(bits, 0, 128))) ? 0 : -1;
}

bool CZRDriver::IsIPv6Address(const std::string& text) {
    if (text.empty() || text.size() > 64) return false;
    auto doubleColon = text.find("::");
    // The second search starts one character on, so ":::" counts as two double colons and is
    // refused.
    if (doubleColon != std::string::npos && text.find("::", doubleColon + 1) != std::string::npos)
        return false;
    if (text.front() == ':' && !text.starts_with("::")) return false;
    if (text.back() == ':' && !text.ends_with("::")) return false;
    // Adds the colon-separated hex groups of one part to groups. An empty part is valid and adds
    // none, which is what allows "::1", "1::" and "::" itself.
    auto countGroups = [](std::string_view part, int& groups) {
        if (part.empty()) return true;
        size_t start = 0;
        for (;;) {
            size_t end = part.find(':', start);
            std::string_view group =
                part.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            // An empty group means a stray single colon, because the double colon has been cut out
            // before the parts get here.
            if (group.empty()) return false;
            unsigned value = 0;
            for (char c : group) {
                // Only hex digits pass, so forms with a dotted IPv4 tail or a zone suffix are
                // refused.
                if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
                value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                               ? c - '0'
                                                               : (std::tolower(c) - 'a' + 10));
                // The limit is tested after each digit, so value cannot overflow however long the
                // group is. Leading zeros are not limited: "00001" counts as 1.
                if (value > 0xFFFF) return false;
            }
            ++groups;
            if (end == std::string_view::npos) return true;
            start = end + 1;
        }
    };
    int groups = 0;
    // Without a double colon all eight groups must be written out.
    if (doubleColon == std::string::npos) return countGroups(text, groups) && groups == 8;
    std::string_view view(text);
    if (!countGroups(view.substr(0, doubleColon), groups) ||
        !countGroups(view.substr(doubleColon + 2), groups))
        return false;
    // The double colon has to stand for at least one group: "1:2:3:4:5:6:7::" has seven and
    // passes, while eight written groups plus "::" are refused.
    return groups <= 7;
}

// --- the address ---

int CZRDriver::SetIPAddress(const std::vector<std::string>& addresses, const std::vector<int>& prefixLengths,
                            const std::vector<std::string>& dnsServers) {
    // All input is parsed and sorted by family before any command runs, so a bad address or length
    // leaves the adapter untouched.
    std::vector<IpPrefix> v4Addresses, v6Addresses;
    std::vector<IpAddress> v4Dns, v6Dns;
    // IPv6 needs a usable stack; the reason it is not decides the error.
    auto classifyV6 = [&](const std::string& text) -> std::optional<IpAddress> {
        // The state of the stack is asked before the text is parsed, so on a machine without
        // usable IPv6 even malformed text reports the IPv6 error.
        switch (CheckIPV6()) {
            case 0:
                if (auto address = IpAddress::ParseV6(text)) return address;
                SetErrorCode(ZRDRV_E_SYSTEM);
                return std::nullopt;
            case -2:
                SetErrorCode(ZRDRV_E_IPV6_NOT_ACTIVE);
                LogFatal(g_pDriverLog, LOG_CAT_DRV,
                         "LIB_DRV:{CZRDriver::SetIPAddress} IPv6 isn't effective.");
                return std::nullopt;
            case -1: {
                LogFatal(g_pDriverLog, LOG_CAT_DRV,
                         "LIB_DRV:{CZRDriver::SetIPAddress} IPv6 isn't installed.");
                int os = GetOSType();
                if (os == 1 || os == 3) {
                    SetErrorCode(ZRDRV_E_IPV6_NOT_INSTALLED_XP);
                    LogFatal(g_pDriverLog, LOG_CAT_DRV,
                             "LIB_DRV:{CZRDriver::SetIPAddress} OS is XP or 2003.");
                } else {
                    SetErrorCode(ZRDRV_E_IPV6_NOT_INSTALLED);
                    LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::SetIPAddress} OS is 2000.");
                }
                return std::nullopt;
            }
            default:
                SetErrorCode(ZRDRV_E_SYSTEM);
                LogFatal(g_pDriverLog, LOG_CAT_DRV,
                         "LIB_DRV:{CZRDriver::SetIPAddress} Internal Error after CheckIPV6.");
                return std::nullopt;
        }
    };
    for (size_t i = 0; i < addresses.size(); ++i) {
        std::optional<IpAddress> address = IpAddress::ParseV4(addresses[i]);
        if (!address) address = classifyV6(addresses[i]);
        if (!address) return 0;
        int length = i < prefixLengths.size() ? prefixLengths[i] : -1;
        if (length < 0 || length > address->MaxPrefix()) {
            SetErrorCode(E_INVALIDARG);
            LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::SetIPAddress} [E%08x]Type error",
                     GetErrorCode());
            return 0;
        }
        (address->IsV4() ? v4Addresses : v6Addresses).push_back({*address, static_cast<uint8_t>(length)});
    }
    for (const std::string& text : dnsServers) {
        std::optional<IpAddress> server = IpAddress::ParseV4(text);
        // Here the text is parsed first, so a malformed server is not taken for a problem with the
        // IPv6 stack.
        if (!server) server = IpAddress::ParseV6(text) ? classifyV6(text) : std::nullopt;
        if (!server) {
            // An IPv6 code ends the call; with any other code the entry is skipped and the
            // remaining servers are still used. The code set for a skipped entry is overwritten by
            // S_OK on success.
            if (GetErrorCode() == ZRDRV_E_IPV6_NOT_ACTIVE || GetErrorCode() == ZRDRV_E_IPV6_NOT_INSTALLED ||
                GetErrorCode() == ZRDRV_E_IPV6_NOT_INSTALLED_XP)
                return 0;
            SetErrorCode(ZRDRV_E_SYSTEM);
            continue;
        }
        (server->IsV4() ? v4Dns : v6Dns).push_back(*server);
    }
    const bool hasV4 = !v4Addresses.empty() || !v4Dns.empty();
    const bool hasV6 = !v6Addresses.empty() || !v6Dns.empty();
    // Equal flags mean either nothing usable or both families at once. An IPv4 address with an
    // IPv6 DNS server, for example, is refused.
    if (hasV4 == hasV6) {
        SetErrorCode(E_INVALIDARG);
        LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::SetIPAddress} [E%08x]Type error",
                 GetErrorCode());
        return 0;
    }
    if (hasV4) {
        std::vector<IpPrefix> checks = v4Addresses;
        for (const IpAddress& server : v4Dns) checks.push_back({server, 32});
        for (const IpPrefix& check : checks) {
            if (!CheckRouteEntry({check})) {
                LogFatal(g_pDriverLog, LOG_CAT_DRV,
                         "LIB_DRV:{CZRDriver::SetIPAddress} [E%08x]CheckIPAddress error", GetErrorCode());
                return 0;
            }
        }
        // In IPv4 mode the addresses are only checked here and the servers only noted in
        // m_dnsList; the netsh steps that follow set the placeholder IPv6 address, not these.
        for (const IpAddress& server : v4Dns) m_dnsList.push_back(server.ToString());
        if (!v4Addresses.empty()) SetPlaceholderIPv6();
    } else {
        if (!v6Addresses.empty()) {
            // Only the first IPv6 address is set; further ones have merely been parsed and
            // range-checked.
            const std::string address = v6Addresses.front().address.ToString();
            if (!CheckIFV6(address)) {
                LogFatal(g_pDriverLog, LOG_CAT_DRV,
                         "LIB_DRV:{CZRDriver::SetIPAddress} [E%08x]CheckIFV6 error", GetErrorCode());
                return 0;
            }
            auto table = qv::platform::GetRouteTable(IpAddress::Family::kV4);
            if (!table) {
                SetErrorCode(ZRDRV_E_SYSTEM);
                return 0;
            }
            // The IPv4 companion address is chosen before the IPv6 address is set, so running out
            // of candidates leaves no new address to undo.
            auto second = ChooseSecondAddress(*table);
            if (!second) {
                SetErrorCode(ZRDRV_E_DUPLICATE);
                return 0;
            }
            if (!SetIPAddressV6(GetIfIndexV6(), InterfaceName(), address)) return 0;
            // Stored only once the netsh step has succeeded.
            m_secondAddress = *second;
        }
        DebugLogInfo(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::SetIPAddress} Received DNS is %d",
                     static_cast<int>(v6Dns.size()));
        for (size_t i = 0; i < v6Dns.size(); ++i) {
            // Positions start at 1, so the first server empties the old list and the others follow
            // in the order received.
            if (!SetDNSV6(GetIfIndexV6(), InterfaceName(), v6Dns[i].ToString(), static_cast<int>(i) + 1))
                return 0;
        }
    }
    SetErrorCode(S_OK);
    return 1;
}

// The IPv4 mode's placeholder IPv6 address and the machine's own IPv6 DNS server; what
// these steps come to does not change the result.
void CZRDriver::SetPlaceholderIPv6() {
    std::array<uint8_t, 6> mac{};
    std::string dns;
    if (!GetIPV6DNSandMAC(mac, dns)) {
        DebugLogInfo(g_pDriverLog, LOG_CAT_DRV,
                     "LIB_DRV:{CZRDriver::SetIPAddress} GetIPV6DNSandMAC() FAILED. Filled with dummy");
        // With zero bytes the three fields each become 0, so the default template still gives a
        // valid address. A DNS server found along the way is kept and used below.
        mac = {};
    }
    // Refreshes the stored adapter name and index before the netsh steps need them.
    CheckIFV6("");
    auto placeholder = PlaceholderAddress(PlaceholderTemplate(), mac);
    // The built-in template has exactly three fields and parses with any MAC, so placeholder holds
    // a value from here on.
    if (!placeholder) placeholder = PlaceholderAddress(std::string(kPlaceholderTemplate), mac);
    DebugLogInfo(g_pDriverLog, LOG_CAT_DRV,
                 "LIB_DRV:{CZRDriver::SetIPAddress} To Set DummyIPv6 %s on the Dovra mode", *placeholder);
    // Goes through RecordAndRun like a real address, so its removal joins the undo list.
    SetIPAddressV6(GetIfIndexV6(), InterfaceName(), *placeholder);
    if (!dns.empty()) {
        // Position 1 replaces whatever servers the adapter had.
        SetDNSV6(GetIfIndexV6(), InterfaceName(), dns, 1);
        DebugLogInfo(g_pDriverLog, LOG_CAT_DRV,
                     "LIB_DRV:{CZRDriver::SetIPAddress} Set Original DNS %s to VNIC", dns);
    } else {
        DebugLogInfo(g_pDriverLog, LOG_CAT_DRV,
                     "LIB_DRV:{CZRDriver::SetIPAddress} Proper v6 dns server not found");
    }
}

int CZRDriver::ExecIpconfig(const std::string& option) {
    // The name is looked up on demand, so this works even if no earlier step has found the
    // adapter.
    if (GetFriendlyName().empty()) CheckIFV6("");
    const std::string name = GetFriendlyName();
    // Only letters are allowed, since the option goes unquoted into the command line: "renew"
    // passes, "renew6" and "all /x" do not.
    bool word = !option.empty() && std::all_of(option.begin(), option.end(), [](char c) {
        return std::isalpha(static_cast<unsigned char>(c));
    });
    // The name is placed between double quotes, so one that holds a quote or a control character
    // is refused.
    if (!word || name.empty() || !IsSafeName(name)) {
        SetErrorCode(E_INVALIDARG);
        return 0;
    }
    return ExecCommand("ipconfig /" + option + " \"" + name + "\"", 1);
}
