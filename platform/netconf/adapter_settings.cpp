#include "platform/netconf/adapter_settings.h"

#include "platform/netconf/dhcp_client.h"
#include "platform/netconf/dhcp_event.h"
#include "platform/netconf/iproute.h"
#include "platform/netconf/resolver.h"
#include "platform/netdev/interface_name.h"

namespace qv::platform {

Status RemoveAdapterSettings(const std::string& interfaceName) {
    if (!IsValidInterfaceName(interfaceName)) return Error{win32::kInvalidName};
    // The client first: a lease it renewed meanwhile would come back.
    Status client = EndDhcpClient(interfaceName);
    Status v4 = DeconfigureDhcpInterface(interfaceName);
    // Routes made with `ip route add` carry the protocol "boot"; the kernel's own are
    // "kernel" and stay, as do the link-local addresses.
    Status routes =
        RunIp({"-6", "route", "flush", "dev", interfaceName, "proto", "boot"}, ChildOutput::kDiscard);
    Status addresses =
        RunIp({"-6", "address", "flush", "dev", interfaceName, "scope", "global"}, ChildOutput::kDiscard);
    Status dns = ClearDnsServers(interfaceName, IpAddress::Family::kV6);
    for (const Status& step : {client, v4, routes, addresses, dns}) {
        if (!step) return step;
    }
    return {};
}

}  // namespace qv::platform
