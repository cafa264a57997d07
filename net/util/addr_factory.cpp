// CAddr::Create: the one place that knows every kind of address, apart from the base
// class so that the base does not depend on the classes derived from it.

#include "net/util/addr.h"
#include "net/util/addr_text.h"
#include "net/util/ip_addr_v4.h"
#include "net/util/ip_addr_v6.h"
#include "net/util/mac_addr.h"

namespace Kvor::Util {

std::unique_ptr<CAddr> CAddr::Create(const std::string& text) {
    std::string address = text;
    std::optional<int> prefix = SplitPrefix(address);
    if (auto v4 = ParseIPv4Text(address)) return std::make_unique<CIpAddrV4>(*v4, prefix.value_or(32));
    if (auto v6 = ParseIPv6Text(address)) return std::make_unique<CIpAddrV6>(*v6, prefix.value_or(128));
    std::array<uint8_t, 6> mac;
    if (ParseMacText(address, mac)) return std::make_unique<CMacAddr>(mac);
    return nullptr;
}

}  // namespace Kvor::Util
