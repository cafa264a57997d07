#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace qv::platform {

// One message of an rtnetlink answer: its type and the bytes after its header.
struct NetlinkMessage {
    uint16_t type = 0;
    uint32_t sequence = 0;
    std::span<const uint8_t> payload;
};

// Splits one datagram into its messages; kInvalidData when a length does not fit.
Result<std::vector<NetlinkMessage>> SplitNetlinkDatagram(std::span<const uint8_t> datagram);

// An interface as RTM_NEWLINK tells it.
struct LinkRecord {
    uint32_t index = 0;
    uint16_t type = 0;   // ARPHRD_*
    uint32_t flags = 0;  // IFF_*
    uint8_t operState = 0;
    uint32_t mtu = 0;
    std::string name;
    std::string alias;
    std::vector<uint8_t> address;
};

// An address as RTM_NEWADDR tells it.
struct AddressRecord {
    uint8_t family = 0;
    uint8_t prefixLength = 0;
    uint32_t flags = 0;  // IFA_F_*, the 32-bit attribute when there is one
    uint8_t scope = 0;
    uint32_t index = 0;
    std::vector<uint8_t> address;  // the local address (4 or 16 bytes)
};

// A route as RTM_NEWROUTE tells it.
struct RouteRecord {
    uint8_t family = 0;
    uint8_t prefixLength = 0;
    uint32_t table = 0;
    uint8_t type = 0;  // RTN_*
    uint8_t protocol = 0;
    uint32_t outputIndex = 0;
    uint32_t priority = 0;
    std::vector<uint8_t> destination;  // empty for a default route
    std::vector<uint8_t> gateway;
};

// Each parser reads one message's payload, checking every length first; nullopt when
// the payload is not such a message.
std::optional<LinkRecord> ParseLinkMessage(std::span<const uint8_t> payload);
std::optional<AddressRecord> ParseAddressMessage(std::span<const uint8_t> payload);
std::optional<RouteRecord> ParseRouteMessage(std::span<const uint8_t> payload);

// Dumps of this network namespace (bounded in time).
Result<std::vector<LinkRecord>> DumpLinks();
Result<std::vector<AddressRecord>> DumpAddresses(uint8_t family);  // AF_UNSPEC for both
Result<std::vector<RouteRecord>> DumpRoutes(uint8_t family);

}  // namespace qv::platform
