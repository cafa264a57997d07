// The adapter's local answers: ARP replies, Neighbor Advertisements and DHCP offers and
// acknowledgements, as if a router sat at the other end of the cable; and the checksums
// they carry.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/log_output.h"
#include "net/util/addr_text.h"
#include "service/frame_path/zr_frame_fields.h"
#include "service/frame_path/zr_vnic_com.h"
#include "service/service_log_ids.h"

using namespace zr_frame;

namespace {

using namespace ServiceLog::VNICComAnswers;

// 20 IP + 8 UDP + 236 BOOTP + the 4-byte magic cookie.
constexpr uint32_t kDHCPOptions = 268;
constexpr uint32_t kMinDHCPFrame = kEthernet + kDHCPOptions;  // 282

// The Neighbor Advertisement: 40 bytes of IPv6 header and 32 of ICMPv6.
constexpr uint32_t kAdvertisementLength = 72;
constexpr uint32_t kAdvertisementICMPLength = 32;
constexpr uint8_t kAdvertisementFlags = 0x60;  // Solicited and Override

// DHCP.
constexpr uint8_t kMagicCookie[4] = {99, 130, 83, 99};
constexpr uint16_t kBootpServerPort = 67;
constexpr uint16_t kBootpClientPort = 68;
constexpr uint8_t kDHCPDiscover = 1;
constexpr uint8_t kDHCPOffer = 2;
constexpr uint8_t kDHCPRequest = 3;
constexpr uint8_t kDHCPAck = 5;
constexpr uint8_t kDHCPNak = 6;
constexpr uint8_t kOptionPad = 0;
constexpr uint8_t kOptionSubnetMask = 1;
constexpr uint8_t kOptionDNSServers = 6;
constexpr uint8_t kOptionRequestedAddress = 50;
constexpr uint8_t kOptionLeaseTime = 51;
constexpr uint8_t kOptionMessageType = 53;
constexpr uint8_t kOptionServerIdentifier = 54;
constexpr uint8_t kOptionMaxMessageSize = 57;
constexpr uint8_t kOptionRenewalTime = 58;
constexpr uint8_t kOptionRebindingTime = 59;
constexpr uint8_t kOptionClasslessRoutes = 249;
constexpr uint8_t kOptionEnd = 255;
constexpr uint8_t kLeaseTime[4] = {0x12, 0xCC, 0x03, 0x00};      // 315360000 s
constexpr uint8_t kRenewalTime[4] = {0x09, 0x66, 0x01, 0x80};    // 157680000 s
constexpr uint8_t kRebindingTime[4] = {0x10, 0x72, 0x82, 0xA0};  // 275940000 s
constexpr uint8_t kHostMask[4] = {255, 255, 255, 255};
// The smallest DHCP message every client takes (IP and UDP headers included), and the
// most one option holds.
constexpr uint32_t kMinMaxMessageSize = 576;
constexpr uint32_t kMaxOptionLength = 255;
// What comes before the options area (the cookie and the options): IP, UDP and BOOTP.
constexpr uint32_t kBeforeOptionsArea = 20 + 8 + 236;
constexpr uint32_t kOptionsAreaAlignment = 64;

template <class... Kinds, class... Args>
void Info(LogId<Kinds...> id, const Args&... args) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_DRV, id, args...);
}

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void Write16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// A writer of DHCP options that never passes the end it was given.
class OptionWriter {
public:
    OptionWriter(uint8_t* begin, uint8_t* end) : pos_(begin), end_(end) {}
    size_t Room() const { return static_cast<size_t>(end_ - pos_); }
    void Put(uint8_t code, const uint8_t* value, size_t length) {
        if (length > kMaxOptionLength || Room() < length + 2) return;
        *pos_++ = code;
        *pos_++ = static_cast<uint8_t>(length);
        std::memcpy(pos_, value, length);
        pos_ += length;
    }
    void End() {
        if (Room() >= 1) *pos_++ = kOptionEnd;
    }
    uint8_t* Position() const { return pos_; }

private:
    uint8_t* pos_;
    uint8_t* end_;
};

// One pass over the options of a request, bounded by its end.
struct DHCPRequestOptions {
    uint8_t messageType = 0;
    bool refused = false;
    bool hasServerId = false;
    std::array<uint8_t, 4> serverId{};
    uint32_t maxMessageSize = kMinMaxMessageSize;
};

// Nothing when an option runs past the end (a malformed request).
std::optional<DHCPRequestOptions> ScanDHCPOptions(const uint8_t* pos, const uint8_t* end,
                                                  const std::array<uint8_t, 4>& address) {
    DHCPRequestOptions options;
    while (pos < end) {
        uint8_t code = *pos;
        if (code == kOptionPad) {
            ++pos;
            continue;
        }
        if (code == kOptionEnd) break;
        if (end - pos < 2) return std::nullopt;
        uint8_t length = pos[1];
        const uint8_t* value = pos + 2;
        if (end - value < length) return std::nullopt;
        if (code == kOptionMessageType && length >= 1) {
            options.messageType = value[0];
        } else if (code == kOptionRequestedAddress && length == 4) {
            if (std::memcmp(value, address.data(), 4) != 0) options.refused = true;
        } else if (code == kOptionServerIdentifier && length == 4) {
            options.hasServerId = true;
            std::memcpy(options.serverId.data(), value, 4);
        } else if (code == kOptionMaxMessageSize && length == 2) {
            options.maxMessageSize = std::max<uint32_t>(Read16(value), kMinMaxMessageSize);
        }
        pos = value + length;
    }
    return options;
}

// "a.b.c.d" into a stack buffer, for the log.
struct DottedText {
    char text[16];
    explicit DottedText(const uint8_t* a) {
        std::snprintf(text, sizeof(text), "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    }
};

}  // namespace

int CZRVNICCom::ReplyARP(CZRPacket* packet) {
    Info(kLogReplyARP);
    const uint32_t size = packet->GetBufferSize();
    const uint8_t* request = packet->GetBuffer();
    if (size < kMinARPFrame) {
        Drop(packet);
        return 1;
    }
    const uint8_t* arp = request + kEthernet;
    const uint16_t hardwareType = Read16(arp), protocolType = Read16(arp + 2), operation = Read16(arp + 6);
    Info(kLogReplyARPFields, hardwareType, protocolType, arp[4], arp[5], operation);
    // Only an Ethernet/IPv4 request has the layout the answer is built on.
    if (hardwareType != 1 || protocolType != CZRPacket::ETHERTYPE_IPV4 || arp[4] != 6 || arp[5] != 4 ||
        operation != 1) {
        Drop(packet);
        return 1;
    }
    const uint8_t* senderIp = arp + 14;
    const uint8_t* targetIp = arp + 24;
    // A probe from 0.0.0.0 asks whether the address is free: it is, as far as the host may know.
    if (IsZero(senderIp, 4)) {
        Drop(packet);
        return 1;
    }
    if (g_pServiceLog && g_pServiceLog->WouldWrite(CLogOutput::Channel::kDebug, LOG_LEVEL_INFO, LOG_CAT_DRV))
        Info(kLogReplyARPAddress, static_cast<const char*>(DottedText(targetIp).text), "");
    if (m_ipv4Bytes && std::memcmp(targetIp, m_ipv4Bytes->data(), 4) == 0) {
        Drop(packet);
        return 1;
    }
    CZRPacket* answer = m_recvList ? m_recvList->CreatePacket() : nullptr;
    if (!answer) {
        // No answer this time; the host asks again.
        Drop(packet);
        return 1;
    }
    answer->SetFrame(request, size);
    Drop(packet);
    answer->SetEthernetHeader(m_adapterMac.data(), m_peerMac.data(), CZRPacket::ETHERTYPE_ARP);
    uint8_t* reply = answer->GetBuffer() + kEthernet;
    Write16(reply + 6, 2);
    uint8_t asker[10];
    std::memcpy(asker, reply + 8, 10);       // the sender pair: the host
    std::memcpy(reply + 14, reply + 24, 4);  // the asked address, now at the peer
    std::memcpy(reply + 8, m_peerMac.data(), 6);
    std::memcpy(reply + 18, asker, 10);
    if (!m_recvList->AddPacket(answer)) m_recvList->RemovePacket(answer);
    Info(kLogReplyARPFin);
    return 1;
}

int CZRVNICCom::NeighborAdvertisement(CZRPacket* packet, const std::array<uint8_t, 16>& source,
                                      const std::array<uint8_t, 16>& /*destination*/,
                                      const std::array<uint8_t, 16>& target) {
    CZRPacket* answer = m_recvList ? m_recvList->CreatePacket() : nullptr;
    Drop(packet);
    if (!answer) return 1;  // no answer this time; the host solicits again
    uint8_t* ip = answer->GetPayloadData();
    std::memset(ip, 0, kAdvertisementLength);
    ip[0] = 0x60;
    Write16(ip + 4, kAdvertisementICMPLength);
    ip[6] = CZRPacket::IPPROTO_ICMPV6_NUMBER;
    ip[7] = 255;
    std::memcpy(ip + 8, target.data(), 16);
    std::memcpy(ip + 24, source.data(), 16);
    uint8_t* icmp = ip + 40;
    icmp[0] = kNeighborAdvertisement;
    icmp[4] = kAdvertisementFlags;
    std::memcpy(icmp + 8, target.data(), 16);
    icmp[24] = 2;  // target link-layer address
    icmp[25] = 1;
    std::memcpy(icmp + 26, m_peerMac.data(), 6);
    // The pseudo-header: both addresses, the upper-layer length and the next header.
    uint32_t sum = 0;
    for (int i = 8; i < 40; i += 2) sum += Read16(ip + i);
    sum += kAdvertisementICMPLength + CZRPacket::IPPROTO_ICMPV6_NUMBER;
    Write16(icmp + 2, CheckSum(icmp, kAdvertisementICMPLength, sum));
    answer->SetDataLinkProtocol(CZRPacket::ETHERTYPE_IPV6);
    answer->SetBufferSize(kAdvertisementLength);
    if (!m_recvList->AddPacket(answer)) m_recvList->RemovePacket(answer);
    return 1;
}

int CZRVNICCom::ReplyDHCP(CZRPacket* packet) {
    const uint32_t size = packet->GetBufferSize();
    if (size < kMinDHCPFrame || !m_ipv4Bytes) return 0;
    const uint8_t* request = packet->GetBuffer();
    const uint8_t* ip = request + kEthernet;
    const uint8_t* udp = ip + 20;
    if (ip[0] != 0x45 || ip[9] != 17 || Read16(udp) != kBootpClientPort ||
        Read16(udp + 2) != kBootpServerPort || std::memcmp(ip + kDHCPOptions - 4, kMagicCookie, 4) != 0)
        return 0;
    // The options end with the IP packet (Ethernet padding is not part of it) or the frame.
    uint32_t end = size;
    const uint32_t total = Read16(ip + 2);
    if (total < kDHCPOptions) return 0;
    if (kEthernet + total < end) end = kEthernet + total;
    const std::array<uint8_t, 4>& address = *m_ipv4Bytes;
    auto options = ScanDHCPOptions(request + kMinDHCPFrame, request + end, address);
    if (!options) return 0;
    if (options->messageType == kDHCPRequest && options->hasServerId &&
        std::memcmp(options->serverId.data(), address.data(), 4) != 0)
        return 0;
    const bool refused = options->refused && options->messageType != kDHCPDiscover;

    CZRPacket* answer = m_recvList ? m_recvList->CreatePacket() : nullptr;
    if (!answer) return 0;
    uint8_t* out = answer->GetPayloadData();
    std::memcpy(out, ip, kDHCPOptions);
    std::memcpy(out + 12, address.data(), 4);
    std::memcpy(out + 16, address.data(), 4);
    Write16(out + 10, 0);
    Write16(out + 20, kBootpServerPort);
    Write16(out + 22, kBootpClientPort);
    Write16(out + 26, 0);
    if (refused) {
        std::memset(out + 40, 0, 12);
    } else {
        std::memcpy(out + 44, address.data(), 4);
    }
    out[28] = 2;  // BOOTREPLY
    Write16(out + 38, 0);

    // The whole reply stays within what the client takes and within the packet.
    const uint32_t limit = std::min(options->maxMessageSize, CZRPacket::MAX_PAYLOAD_SIZE);
    const uint32_t areaLimit = limit - kBeforeOptionsArea;
    uint8_t* area = out + kBeforeOptionsArea;
    OptionWriter writer(out + kDHCPOptions, area + areaLimit - 1);  // one byte kept for the end option
    const uint8_t type = refused ? kDHCPNak : options->messageType == kDHCPDiscover ? kDHCPOffer : kDHCPAck;
    writer.Put(kOptionMessageType, &type, 1);
    if (!refused) {
        writer.Put(kOptionLeaseTime, kLeaseTime, 4);
        writer.Put(kOptionRenewalTime, kRenewalTime, 4);
        writer.Put(kOptionRebindingTime, kRebindingTime, 4);
        writer.Put(kOptionSubnetMask, kHostMask, 4);
    }
    writer.Put(kOptionServerIdentifier, address.data(), 4);
    if (!refused) {
        uint8_t value[kMaxOptionLength];
        size_t length = 0;
        for (const std::string& text : m_dnsList) {
            auto server = Kvor::Util::ParseIPv4Text(text);
            if (!server) continue;
            if (length + 4 > kMaxOptionLength || length + 4 + 2 > writer.Room()) break;
            std::memcpy(value + length, server->data(), 4);
            length += 4;
        }
        if (length > 0) writer.Put(kOptionDNSServers, value, length);

        const bool oldSystem = m_driver && m_driver->IsOldSystem();
        length = 0;
        for (const std::string& text : m_routeList) {
            std::string prefixText = text;
            auto prefixLength = Kvor::Util::SplitPrefix(prefixText);
            auto prefix = Kvor::Util::ParseIPv4Text(prefixText);
            int bits = prefixLength.value_or(32);
            if (!prefix || bits < 0 || bits > 32) continue;
            if (bits == 0 && *prefix == address) continue;
            const size_t significant = static_cast<size_t>(bits + 7) / 8;
            const size_t entry = 1 + significant + 4;
            if (length + entry > kMaxOptionLength || length + entry + 2 > writer.Room()) break;
            value[length++] = static_cast<uint8_t>(bits);
            for (size_t i = 0; i < significant; ++i) {
                // The host bits of the last byte are cleared: a client takes the
                // significant bytes as the whole prefix.
                const int left = bits - static_cast<int>(i) * 8;
                const uint8_t mask = left >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - left));
                value[length++] = (*prefix)[i] & mask;
            }
            const uint8_t* router = oldSystem ? address.data() : nullptr;
            for (size_t i = 0; i < 4; ++i) value[length++] = router ? router[i] : 0;
        }
        if (length > 0) writer.Put(kOptionClasslessRoutes, value, length);
    }
    // The end option has its byte kept outside the writer's room.
    uint8_t* pos = writer.Position();
    *pos++ = kOptionEnd;

    // The area from the cookie on is padded to a multiple of 64 bytes, within the limit.
    uint32_t areaLength = static_cast<uint32_t>(pos - area);
    uint32_t padded =
        (areaLength + kOptionsAreaAlignment - 1) / kOptionsAreaAlignment * kOptionsAreaAlignment;
    padded = std::min(padded, areaLimit);
    std::memset(pos, 0, padded - areaLength);
    const uint16_t udpLength = static_cast<uint16_t>(8 + 236 + padded);
    Write16(out + 24, udpLength);
    const uint16_t ipLength = static_cast<uint16_t>((out[0] & 0x0F) * 4 + udpLength);
    Write16(out + 2, ipLength);
    Write16(out + 26, UDPCheckSum(out, out + 20));
    Write16(out + 10, CheckSum(out, 20, 0));
    answer->SetDataLinkProtocol(CZRPacket::ETHERTYPE_IPV4);
    answer->SetBufferSize(ipLength);
    if (!m_recvList->AddPacket(answer)) {
        m_recvList->RemovePacket(answer);
        return 0;
    }
    return 1;
}

uint16_t CZRVNICCom::CheckSum(const uint8_t* data, uint32_t length, uint32_t initialSum) {
    uint64_t sum = initialSum;
    uint32_t i = 0;
    for (; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (i < length) sum += static_cast<uint32_t>(data[i] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

uint16_t CZRVNICCom::UDPCheckSum(const uint8_t* ip, const uint8_t* udp) {
    uint32_t sum = 0;
    for (int i = 12; i < 20; i += 2) sum += Read16(ip + i);
    sum += ip[9];
    const uint16_t length = Read16(udp + 4);
    sum += length;
    uint16_t checksum = CheckSum(udp, length, sum);
    // A computed zero goes out as all ones: zero means "no checksum".
    return checksum == 0 ? 0xFFFF : checksum;
}
