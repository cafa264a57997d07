#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qv::platform {

// One socket of the kernel's IPv4 TCP table. Addresses are kept as the table prints
// them: the 32-bit word in the machine's own byte order, which is the in_addr's s_addr
// as it lies in memory; ports in host order.
struct TcpTableEntry {
    uint32_t localAddress = 0;
    uint16_t localPort = 0;
    uint32_t remoteAddress = 0;
    uint16_t remotePort = 0;
    uid_t uid = 0;
};

// One line of /proc/net/tcp ("  3: 0100007F:A1B2 0100007F:1F90 01 ... 1000 0 12345 ...");
// nothing for the heading or a line that does not hold the fields.
std::optional<TcpTableEntry> ParseTcpTableLine(std::string_view line);

// The user that owns the socket at the other end of an accepted loopback connection:
// the table entry whose local end is the peer's address and whose remote end is ours.
// kNotFound when the table has no such socket (it closed meanwhile).
Result<uid_t> TcpPeerOwner(const sockaddr_in& peer, const sockaddr_in& self,
                           const std::string& table = "/proc/net/tcp");

}  // namespace qv::platform
