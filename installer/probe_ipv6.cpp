/*
 * Answers in steps, each of which can end the probe: the system's version, the IPv6 stack, then a
 * link-local address on some adapter.
 */
#include "installer/probe_ipv6.h"

#include "platform/iphelper/ip_address.h"
#include "platform/iphelper/ip_helper.h"

int ProbeIPv6(const InstallerVersionRecord& record) {
    using R = InstallerVersionRecord;
    if (!record.known || record.platformId != R::PLATFORM_NT) return PROBE_IPV6_NOT_APPLICABLE;
    if (record.major < 5 || (record.major == 5 && record.minor == 0)) return PROBE_IPV6_NOT_APPLICABLE;
    // 5.0 has been turned away, so this means 5.1 or a later 5.x; for those a working stack is
    // enough.
    bool xp = record.major == 5;

    // Without its stack, or with IPv6 switched off, the system has no IPv6.
    if (!qv::platform::IpAddress::ParseV6(PROBE_IPV6_ADDRESS) || !qv::platform::Ipv6Enabled())
        return PROBE_IPV6_NO_STACK;
    if (xp) return PROBE_IPV6_USABLE;

    auto adapters = qv::platform::GetAdapters();
    // An adapter list that cannot be read gives the same answer as one without a link-local
    // address.
    if (!adapters) return PROBE_IPV6_NO_LINK_LOCAL;
    for (const qv::platform::NetAdapter& adapter : *adapters)
        for (const qv::platform::AdapterAddress& address : adapter.addresses)
            if (address.address.IsV6() && address.address.IsLinkLocal()) return PROBE_IPV6_USABLE;
    return PROBE_IPV6_NO_LINK_LOCAL;
}
