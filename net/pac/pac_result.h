#pragma once

#include <string_view>
#include <vector>

#include "net/proxy/proxy_entry.h"

namespace Kvor::Net::Proxy {

// The proxies of a FindProxyForURL answer, in its order: "DIRECT" gives a direct entry,
// "PROXY host:port" a proxy (an IPv6 literal in brackets), pieces separated by ";". Any
// other piece ("SOCKS ...", a proxy without a port or with a port that is not a decimal
// number from 1 to 65535, a host that cannot stand in a request) is skipped.
std::vector<ProxyEntry> ParsePacResult(std::string_view result);

}  // namespace Kvor::Net::Proxy
