/*
 * Changes network interfaces by building an rtnetlink message in memory, sending it to the kernel
 * and decoding the acknowledgement. ChangeLink resolves the name to an index, appends the fixed
 * link header and then one attribute per set field, and hands the finished bytes to Exchange.
 * Exchange opens a socket for that one request and passes the datagram it receives to
 * ParseNetlinkAck, which ties it to the request by sequence number. Only the sequence counter is
 * shared between calls.
 */
#include "platform/netdev/link_control.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/base/wait.h"

namespace qv::platform {
namespace {

constexpr auto kAnswerLimit = std::chrono::seconds(5);

// A request being built: the header, then attributes, each aligned.
class NetlinkRequest {
public:
    NetlinkRequest(uint16_t type, uint16_t flags, uint32_t sequence) {
        // The length is 0 until Finish, as the attributes still to come are not known here.
        Append(nlmsghdr{0, type, flags, sequence, 0});
    }
    template <class T>
    void Append(const T& value) {
        Append(&value, sizeof(value));
    }
    void Append(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), bytes, bytes + size);
        // The next attribute must start on a 4-byte boundary, so the gap is filled with zeros.
        bytes_.resize(NLMSG_ALIGN(bytes_.size()), 0);
    }
    // The stored length counts the attribute header and data but not the padding: a 6-byte address
    // gives 4 + 6 = 10, while Append makes it take up 12 bytes.
    void Attribute(uint16_t type, const void* data, size_t size) {
        Append(rtattr{static_cast<uint16_t>(RTA_LENGTH(size)), type});
        Append(data, size);
    }
    // The total length is the first field of nlmsghdr, so it is copied over the first four bytes.
    // Call this after the last Append, or the kernel would not see what follows.
    std::vector<uint8_t>& Finish() {
        auto length = static_cast<uint32_t>(bytes_.size());
        std::memcpy(bytes_.data(), &length, sizeof(length));
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
};

std::atomic<uint32_t> g_sequence{1};

Status Exchange(std::vector<uint8_t>& request, uint32_t sequence) {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!fd.Valid()) return ErrorFromErrno(errno);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.Get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof(kernel)) < 0) {
        return ErrorFromErrno(errno);
    }
    std::vector<uint8_t> answer(8192);
    for (;;) {
        if (WaitForOne({fd.Get(), WaitItem::Kind::kReadable}, kAnswerLimit) != 0)
            return Error{win32::kSemTimeout};
        ssize_t n = ::recv(fd.Get(), answer.data(), answer.size(), MSG_DONTWAIT);
        if (n < 0) {
            // Interrupted or woken with nothing to read: wait again, with the full limit starting
            // anew.
            if (errno == EINTR || errno == EAGAIN) continue;
            return ErrorFromErrno(errno);
        }
        auto result = ParseNetlinkAck(std::span(answer).first(static_cast<size_t>(n)), sequence);
        if (!result) return result.error();
        // A positive value is the kernel's refusal as an errno; 0 is its acknowledgement.
        if (*result != 0) return ErrorFromErrno(*result);
        return {};
    }
}

}  // namespace

Result<uint32_t> LinkIndex(const std::string& name) {
    unsigned index = ::if_nametoindex(name.c_str());
    if (index == 0) return Error{win32::kFileNotFound};
    return static_cast<uint32_t>(index);
}

Status ChangeLink(const std::string& name, const LinkSettings& settings) {
    // Checked before the lookup, so an overlong alias is reported even when the interface does not
    // exist.
    if (settings.alias && settings.alias->size() > kMaxLinkAliasLength)
        return Error{win32::kInvalidParameter};
    auto index = LinkIndex(name);
    if (!index) return index.error();
    const uint32_t sequence = g_sequence++;
    NetlinkRequest request(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, sequence);
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_index = static_cast<int>(*index);
    // ifi_change is the mask of flags to touch. With only IFF_UP in it the other flags stay as
    // they are, and with up unset both fields stay 0.
    if (settings.up) {
        info.ifi_change = IFF_UP;
        info.ifi_flags = *settings.up ? IFF_UP : 0;
    }
    request.Append(info);
    if (settings.mtu) request.Attribute(IFLA_MTU, &*settings.mtu, sizeof(uint32_t));
    if (settings.address) request.Attribute(IFLA_ADDRESS, settings.address->data(), settings.address->size());
    // An empty alias clears it; the kernel takes the text without its terminator.
    if (settings.alias) request.Attribute(IFLA_IFALIAS, settings.alias->data(), settings.alias->size());
    return Exchange(request.Finish(), sequence);
}

Result<int> ParseNetlinkAck(std::span<const uint8_t> datagram, uint32_t sequence) {
    const Error invalid{win32::kInvalidData};
    if (datagram.size() < sizeof(nlmsghdr)) return invalid;
    nlmsghdr header;
    std::memcpy(&header, datagram.data(), sizeof(header));
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size()) return invalid;
    // The kernel acknowledges with an NLMSG_ERROR message too, one whose error is 0.
    if (header.nlmsg_type != NLMSG_ERROR || header.nlmsg_seq != sequence) return invalid;
    if (header.nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return invalid;
    nlmsgerr error;
    std::memcpy(&error, datagram.data() + NLMSG_HDRLEN, sizeof(error));
    // The kernel's errors are small negative errno values; anything else is not from it.
    constexpr int kMaxErrno = 4095;
    // The range check comes before the negation, so that cannot overflow: -19 is returned as 19,
    // while 5 or -5000 is invalid.
    if (error.error > 0 || error.error < -kMaxErrno) return invalid;
    return -error.error;
}

}  // namespace qv::platform
