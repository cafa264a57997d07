/*
 * Asks the kernel for its links, addresses and routes over rtnetlink and turns the answers into
 * records. A DumpLinks, DumpAddresses or DumpRoutes call fills in the fixed header of its request
 * and hands it to Dump, which opens a socket of its own, splits the datagrams and passes matching
 * messages back. A parser for each kind then reads the fixed header and walks the attributes after
 * it. Messages that do not parse are left out, while a failure of the dump itself discards what
 * was gathered.
 */
#include "platform/iphelper/netlink_dump.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/base/unique_fd.h"
#include "platform/base/wait.h"

namespace qv::platform {
namespace {

// This limits each wait for a datagram and not the whole dump, which may take longer as long as
// data keeps coming.
constexpr auto kAnswerLimit = std::chrono::seconds(5);
constexpr size_t kDatagramSize = 65536;
// Shared by all dumps of the process; being atomic, it gives threads that dump at the same time
// different numbers.
std::atomic<uint32_t> g_dumpSequence{1};

// Copies the bytes out instead of casting the pointer, as the payload may not be aligned for T. A
// payload shorter than T gives nothing.
template <class T>
std::optional<T> ReadHeader(std::span<const uint8_t> payload) {
    if (payload.size() < sizeof(T)) return std::nullopt;
    T header;
    std::memcpy(&header, payload.data(), sizeof(T));
    return header;
}

// Calls visit(type, value) for each attribute after a fixed header of the given size.
bool ForEachAttribute(std::span<const uint8_t> payload, size_t headerSize,
                      const std::function<void(uint16_t, std::span<const uint8_t>)>& visit) {
    // Attributes start at a multiple of four, so the header's size is rounded up before the first
    // one is read.
    size_t offset = NLMSG_ALIGN(headerSize);
    while (offset + sizeof(rtattr) <= payload.size()) {
        rtattr attribute;
        std::memcpy(&attribute, payload.data() + offset, sizeof(attribute));
        // The lower bound also keeps the loop moving, since a length of 0 would never advance the
        // offset. The upper bound keeps subspan inside the payload.
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > payload.size() - offset) return false;
        // The mask takes off the flag bits that netlink keeps in the top of the type, so that
        // visitors can compare plain numbers.
        visit(attribute.rta_type & NLA_TYPE_MASK,
              payload.subspan(offset + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0)));
        // The step includes padding that the length leaves out: a length of 7 holds a 3-byte value
        // and moves on by 8.
        offset += RTA_ALIGN(attribute.rta_len);
    }
    return true;
}

// Kernel strings end in a zero byte that counts towards the attribute's length; the text is cut
// there, or kept whole when there is none.
std::string Text(std::span<const uint8_t> value) {
    std::string text(value.begin(), value.end());
    auto end = text.find('\0');
    if (end != std::string::npos) text.resize(end);
    return text;
}

std::optional<uint32_t> U32(std::span<const uint8_t> value) {
    if (value.size() < 4) return std::nullopt;
    uint32_t n;
    std::memcpy(&n, value.data(), 4);
    return n;
}

// 0 stands for a family other than IPv4 and IPv6, and the address and route parsers refuse such
// messages.
size_t AddressSize(uint8_t family) { return family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0; }

// One dump: the request, then every message up to NLMSG_DONE.
template <class Header>
Status Dump(uint16_t type, const Header& header, const std::function<void(const NetlinkMessage&)>& visit) {
    // A socket for each dump keeps the answers of two callers apart. It does not block, so the
    // only waiting is the limited one below.
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!fd.Valid()) return ErrorFromErrno(errno);
    const uint32_t sequence = g_dumpSequence++;
    struct {
        nlmsghdr nl;
        Header body;
    } request{};
    // The length covers the 16-byte message header and the body: a request with the 12-byte rtmsg
    // is 28 bytes long.
    request.nl.nlmsg_len = NLMSG_LENGTH(sizeof(Header));
    request.nl.nlmsg_type = type;
    request.nl.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.nl.nlmsg_seq = sequence;
    request.body = header;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.Get(), &request, request.nl.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof(kernel)) < 0)
        return ErrorFromErrno(errno);
    std::vector<uint8_t> buffer(kDatagramSize);
    for (;;) {
        if (WaitForOne({fd.Get(), WaitItem::Kind::kReadable}, kAnswerLimit) != 0)
            return Error{win32::kSemTimeout};
        // MSG_TRUNC makes recv return the datagram's real length even when the buffer was too
        // small, which is what the size check below depends on.
        ssize_t n = ::recv(fd.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            // Neither case is an error: the loop goes back to waiting.
            if (errno == EINTR || errno == EAGAIN) continue;
            return ErrorFromErrno(errno);
        }
        if (static_cast<size_t>(n) > buffer.size()) return Error{win32::kInsufficientBuffer};
        auto messages = SplitNetlinkDatagram(std::span(buffer).first(static_cast<size_t>(n)));
        if (!messages) return messages.error();
        for (const NetlinkMessage& message : *messages) {
            // Only answers to this request count; the kernel repeats the request's sequence number
            // in them.
            if (message.sequence != sequence) continue;
            if (message.type == NLMSG_DONE) return {};
            if (message.type == NLMSG_ERROR) {
                auto error = ReadHeader<nlmsgerr>(message.payload);
                // The kernel reports errors as negative errno values, so a positive one is
                // malformed. Zero is an acknowledgement and ends the dump as a success.
                if (!error || error->error > 0) return Error{win32::kInvalidData};
                return error->error == 0 ? Status{} : ErrorFromErrno(-error->error);
            }
            // Messages are visited before the next recv overwrites the buffer, and the parsers
            // copy what they keep.
            visit(message);
        }
    }
}

}  // namespace

// Cuts a datagram into its messages. One bad length fails the whole datagram, as the start of the
// next message could no longer be known.
Result<std::vector<NetlinkMessage>> SplitNetlinkDatagram(std::span<const uint8_t> datagram) {
    std::vector<NetlinkMessage> messages;
    size_t offset = 0;
    while (offset < datagram.size()) {
        if (datagram.size() - offset < sizeof(nlmsghdr)) return Error{win32::kInvalidData};
        nlmsghdr header;
        std::memcpy(&header, datagram.data() + offset, sizeof(header));
        // A length below the header's own size would make the payload size wrap around, and one
        // past the end would read beyond the datagram.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size() - offset)
            return Error{win32::kInvalidData};
        messages.push_back({header.nlmsg_type, header.nlmsg_seq,
                            datagram.subspan(offset + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN)});
        // Messages start at multiples of four: one of 61 bytes is followed by the next at 64.
        // After the last, the offset may pass the end, which also ends the loop.
        offset += NLMSG_ALIGN(header.nlmsg_len);
    }
    return messages;
}

std::optional<LinkRecord> ParseLinkMessage(std::span<const uint8_t> payload) {
    auto info = ReadHeader<ifinfomsg>(payload);
    // The index is signed in the message; zero and negative values are refused before the cast
    // could turn them into large numbers.
    if (!info || info->ifi_index <= 0) return std::nullopt;
    LinkRecord link;
    link.index = static_cast<uint32_t>(info->ifi_index);
    link.type = info->ifi_type;
    link.flags = info->ifi_flags;
    bool ok =
        ForEachAttribute(payload, sizeof(ifinfomsg), [&](uint16_t type, std::span<const uint8_t> value) {
            switch (type) {
                case IFLA_IFNAME:
                    link.name = Text(value);
                    break;
                case IFLA_IFALIAS:
                    link.alias = Text(value);
                    break;
                case IFLA_ADDRESS:
                    link.address.assign(value.begin(), value.end());
                    break;
                case IFLA_MTU:
                    link.mtu = U32(value).value_or(0);
                    break;
                case IFLA_OPERSTATE:
                    if (!value.empty()) link.operState = value[0];
                    break;
                default:
                    break;
            }
        });
    // A link without a name is dropped, since the name is what its adapter is known by.
    if (!ok || link.name.empty()) return std::nullopt;
    return link;
}

std::optional<AddressRecord> ParseAddressMessage(std::span<const uint8_t> payload) {
    auto info = ReadHeader<ifaddrmsg>(payload);
    if (!info) return std::nullopt;
    const size_t size = AddressSize(info->ifa_family);
    if (size == 0) return std::nullopt;
    AddressRecord record;
    record.family = info->ifa_family;
    record.prefixLength = info->ifa_prefixlen;
    record.flags = info->ifa_flags;
    record.scope = info->ifa_scope;
    record.index = info->ifa_index;
    std::vector<uint8_t> local, address;
    bool ok =
        ForEachAttribute(payload, sizeof(ifaddrmsg), [&](uint16_t type, std::span<const uint8_t> value) {
            // An address of the wrong length is skipped as if it were not there; the record is
            // lost only if no other address remains.
            if ((type == IFA_LOCAL || type == IFA_ADDRESS) && value.size() != size) return;
            if (type == IFA_LOCAL) local.assign(value.begin(), value.end());
            if (type == IFA_ADDRESS) address.assign(value.begin(), value.end());
            // The header has just eight bits for flags. IFA_FLAGS carries all 32 and replaces them
            // when present.
            if (type == IFA_FLAGS) record.flags = U32(value).value_or(record.flags);
        });
    if (!ok || record.prefixLength > size * 8) return std::nullopt;
    // IFA_ADDRESS is the peer's on a point-to-point link; IFA_LOCAL is always ours.
    record.address = !local.empty() ? local : address;
    if (record.address.empty()) return std::nullopt;
    return record;
}

std::optional<RouteRecord> ParseRouteMessage(std::span<const uint8_t> payload) {
    auto info = ReadHeader<rtmsg>(payload);
    if (!info) return std::nullopt;
    const size_t size = AddressSize(info->rtm_family);
    // Refuses a prefix longer than the family's address, so 33 is too long for IPv4, whose limit
    // is 4 * 8 = 32.
    if (size == 0 || info->rtm_dst_len > size * 8) return std::nullopt;
    RouteRecord route;
    route.family = info->rtm_family;
    route.prefixLength = info->rtm_dst_len;
    route.table = info->rtm_table;
    route.type = info->rtm_type;
    route.protocol = info->rtm_protocol;
    // A return inside the lambda ends only the visit of one attribute, so a wrong size is
    // remembered here and the route refused afterwards.
    bool badSize = false;
    bool ok = ForEachAttribute(payload, sizeof(rtmsg), [&](uint16_t type, std::span<const uint8_t> value) {
        switch (type) {
            case RTA_DST:
            case RTA_GATEWAY:
                if (value.size() != size) {
                    badSize = true;
                    return;
                }
                (type == RTA_DST ? route.destination : route.gateway).assign(value.begin(), value.end());
                break;
            case RTA_OIF:
                route.outputIndex = U32(value).value_or(0);
                break;
            case RTA_PRIORITY:
                route.priority = U32(value).value_or(0);
                break;
            case RTA_TABLE:
                // The header's table number has eight bits; larger ones arrive in this attribute,
                // which therefore takes precedence.
                route.table = U32(value).value_or(route.table);
                break;
            default:
                break;
        }
    });
    if (!ok || badSize) return std::nullopt;
    // Only a default route may come without a destination. For any other length the missing
    // address would look like zeros.
    if (route.destination.empty() && route.prefixLength != 0) return std::nullopt;
    return route;
}

Result<std::vector<LinkRecord>> DumpLinks() {
    std::vector<LinkRecord> links;
    ifinfomsg header{};
    header.ifi_family = AF_UNSPEC;
    Status dumped = Dump(RTM_GETLINK, header, [&](const NetlinkMessage& message) {
        // Other message types are passed over before parsing, as their payload need not start with
        // the same header.
        if (message.type != RTM_NEWLINK) return;
        if (auto link = ParseLinkMessage(message.payload)) links.push_back(std::move(*link));
    });
    if (!dumped) return dumped.error();
    return links;
}

Result<std::vector<AddressRecord>> DumpAddresses(uint8_t family) {
    std::vector<AddressRecord> addresses;
    ifaddrmsg header{};
    // AF_UNSPEC asks for the addresses of all families; the parser keeps IPv4 and IPv6.
    header.ifa_family = family;
    Status dumped = Dump(RTM_GETADDR, header, [&](const NetlinkMessage& message) {
        if (message.type != RTM_NEWADDR) return;
        if (auto address = ParseAddressMessage(message.payload)) addresses.push_back(std::move(*address));
    });
    if (!dumped) return dumped.error();
    return addresses;
}

Result<std::vector<RouteRecord>> DumpRoutes(uint8_t family) {
    std::vector<RouteRecord> routes;
    rtmsg header{};
    header.rtm_family = family;
    Status dumped = Dump(RTM_GETROUTE, header, [&](const NetlinkMessage& message) {
        if (message.type != RTM_NEWROUTE) return;
        if (auto route = ParseRouteMessage(message.payload)) routes.push_back(std::move(*route));
    });
    // A dump that broke off gives its error and not the routes read so far, so a caller never
    // takes a partial table for the whole.
    if (!dumped) return dumped.error();
    return routes;
}

}  // namespace qv::platform
