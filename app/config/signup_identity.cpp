/*
 * Works out two facts for the sign-up request, a MAC address and a user name. The MAC search walks
 * the adapters in list order and puts them through two filters, one on the hardware address and
 * one on the IPv6 addresses; the name comes from the user database. Neither reports an error: a
 * failed lookup gives the zero address or an empty name.
 */
#include "app/config/signup_identity.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/base/format.h"
#include "platform/base/text.h"

namespace {

constexpr std::array<uint8_t, 6> VIRTUAL_ADAPTER_DEFAULT_MAC = {0x02, 0x3C, 0xA9, 0x00, 0x03, 0x00};
constexpr size_t MAX_USER_NAME_UNITS = 256;

bool DnsEligible(const qv::platform::AdapterAddress& entry) {
    const qv::platform::IpAddress& address = entry.address;
    if (!address.IsV6() || address.IsLinkLocal() || entry.hostScope) return false;
    static const qv::platform::IpAddress loopback = *qv::platform::IpAddress::ParseV6("::1");
    if (address == loopback) return false;
    return !entry.tentative && !entry.deprecated && !entry.temporary;
}

bool UsableMac(const std::vector<uint8_t>& mac) {
    // Must come first: std::equal reads as many default bytes as mac has.
    if (mac.size() != VIRTUAL_ADAPTER_DEFAULT_MAC.size()) return false;
    if (std::equal(mac.begin(), mac.end(), VIRTUAL_ADAPTER_DEFAULT_MAC.begin())) return false;
    return std::any_of(mac.begin(), mac.end(), [](uint8_t b) { return b != 0; });
}

}  // namespace

std::string SignUpMacText(const std::vector<qv::platform::NetAdapter>& adapters) {
    std::vector<uint8_t> mac(6, 0);
    for (const qv::platform::NetAdapter& adapter : adapters) {
        if (adapter.loopback || !UsableMac(adapter.physicalAddress)) continue;
        if (std::none_of(adapter.addresses.begin(), adapter.addresses.end(), DnsEligible)) continue;
        mac = adapter.physicalAddress;
        break;
    }
    // Decimal without padding: 02-3C-A9-00-03-01 becomes "2-60-169-0-3-1".
    auto b = [&](size_t i) { return static_cast<int>(mac[i]); };
    return qv::platform::Format("%d-%d-%d-%d-%d-%d", b(0), b(1), b(2), b(3), b(4), b(5)).value_or("");
}

std::string SignUpMacText() {
    auto adapters = qv::platform::GetAdapters();
    return SignUpMacText(adapters ? *adapters : std::vector<qv::platform::NetAdapter>());
}

std::string SignUpUserName() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no fixed limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    // pw_name points into buffer, so it is copied before the buffer goes.
    std::string name = found->pw_name;
    // Cut at a whole character within the limit, counted in UTF-16 units.
    while (qv::platform::Utf16Length(name) > MAX_USER_NAME_UNITS) {
        // Drops one character a pass: for a name ending in E3 81 82, cut steps back from 82 to E3
        // and all three bytes go. A character of two units may leave the name at 255.
        size_t cut = name.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name;
}
