/*
 * Turns one packet with open offloads into finished Ethernet frames. Start checks the packet and
 * either fills its checksum in place, leaving one whole frame, or records where the headers end
 * and how much payload a frame takes. Next then copies frames out; for a segmented packet each
 * call copies the original headers, adds the next slice of payload and rewrites the fields that
 * differ between segments. The cutter holds a view of the caller's packet, not a copy, so the
 * bytes must stay valid and unchanged until the last Next.
 */
#include "platform/netdev/offload_cutter.h"

#include <cstring>

namespace qv::platform {
namespace {

constexpr size_t kEthernetHeader = 14;
constexpr uint16_t kEtherTypeIPv4 = 0x0800;
constexpr uint16_t kEtherTypeIPv6 = 0x86DD;
constexpr uint8_t kProtocolTcp = 6;
constexpr size_t kIPv6Header = 40;
constexpr size_t kMinTcpHeader = 20;
// TCP flags kept only on the last segment (FIN, PSH) and only on the first (CWR).
constexpr uint8_t kFlagsLastOnly = 0x01 | 0x08;
constexpr uint8_t kFlagsFirstOnly = 0x80;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

uint32_t OnesComplementSum(std::span<const uint8_t> bytes, uint32_t sum) {
    // Summed in 64 bits so no carry is lost; carries above 32 bits are then added back in at the
    // bottom, which ones' complement arithmetic allows.
    uint64_t total = sum;
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) total += Get16(bytes.data() + i);
    if (i < bytes.size()) total += uint32_t{bytes[i]} << 8;
    while (total >> 32) total = (total & 0xFFFFFFFF) + (total >> 32);
    return static_cast<uint32_t>(total);
}

// The loop repeats because adding the carry can itself carry. 0x2ABCD folds to 0xABCD + 2 = 0xABCF
// and is returned as 0x5430.
uint16_t FoldChecksum(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

bool OffloadCutter::Start(const OffloadInfo& info, std::span<uint8_t> packet) {
    packet_ = packet;
    whole_ = false;
    segment_ = 0;
    payloadDone_ = 0;
    if (info.segmentation != OffloadInfo::Segmentation::kNone) return StartSegmentation(info);
    if (info.needsChecksum) {
        // The field holds the sum of the pseudo-header; the sum over the rest completes it.
        const size_t start = info.checksumStart;
        const size_t field = start + size_t{info.checksumOffset};
        // Both offsets come from outside the packet, so the two bytes of the field are checked to
        // lie inside it before they are written.
        if (start >= packet.size() || field + 2 > packet.size()) return false;
        uint16_t checksum = FoldChecksum(OnesComplementSum(packet.subspan(start)));
        // A UDP checksum of zero says "none"; its ones' complement twin is sent instead.
        if (checksum == 0 && info.checksumOffset == 6) checksum = 0xFFFF;
        Put16(packet.data() + field, checksum);
    }
    whole_ = true;
    return true;
}

bool OffloadCutter::StartSegmentation(const OffloadInfo& info) {
    const auto kind = info.segmentation;
    if (kind != OffloadInfo::Segmentation::kTcp4 && kind != OffloadInfo::Segmentation::kTcp6) return false;
    if (info.gsoSize == 0 || packet_.size() < kEthernetHeader) return false;
    const uint8_t* p = packet_.data();
    const uint16_t etherType = Get16(p + 12);
    ipOffset_ = kEthernetHeader;
    ipv4_ = kind == OffloadInfo::Segmentation::kTcp4;
    if (ipv4_) {
        if (etherType != kEtherTypeIPv4 || packet_.size() < ipOffset_ + 20) return false;
        const uint8_t* ip = p + ipOffset_;
        // The low four bits count 32-bit words: 5 means a 20-byte header, more means that options
        // follow, which go into every segment with the rest of the headers.
        const size_t ihl = static_cast<size_t>(ip[0] & 0x0F) * 4;
        if ((ip[0] >> 4) != 4 || ihl < 20 || ip[9] != kProtocolTcp) return false;
        tcpOffset_ = ipOffset_ + ihl;
    } else {
        // Extension headers are not cut here: the stack sends TCP right after the header.
        if (etherType != kEtherTypeIPv6 || packet_.size() < ipOffset_ + kIPv6Header) return false;
        const uint8_t* ip = p + ipOffset_;
        if ((ip[0] >> 4) != 6 || ip[6] != kProtocolTcp) return false;
        tcpOffset_ = ipOffset_ + kIPv6Header;
    }
    if (packet_.size() < tcpOffset_ + kMinTcpHeader) return false;
    const size_t tcpHeader = static_cast<size_t>(p[tcpOffset_ + 12] >> 4) * 4;
    if (tcpHeader < kMinTcpHeader) return false;
    headers_ = tcpOffset_ + tcpHeader;
    // At least one payload byte is required, so the first Next always has something to cut.
    if (packet_.size() <= headers_) return false;
    mss_ = info.gsoSize;
    return true;
}

size_t OffloadCutter::Next(std::span<uint8_t> out) {
    if (whole_) {
        whole_ = false;
        if (packet_.size() > out.size()) return 0;
        std::memcpy(out.data(), packet_.data(), packet_.size());
        return packet_.size();
    }
    if (headers_ == 0 || headers_ + payloadDone_ >= packet_.size()) return 0;
    // With 54 header bytes, 3000 payload bytes and a gsoSize of 1460, the payloads are 1460, 1460
    // and 80, giving frames of 1514, 1514 and 134 bytes.
    const size_t payloadLeft = packet_.size() - headers_ - payloadDone_;
    const size_t payload = payloadLeft < mss_ ? payloadLeft : mss_;
    const size_t length = headers_ + payload;
    if (length > out.size()) {
        // Zero headers make the check above end every further call for this packet.
        headers_ = 0;
        return 0;
    }
    const bool first = segment_ == 0;
    const bool last = payload == payloadLeft;
    uint8_t* f = out.data();
    std::memcpy(f, packet_.data(), headers_);
    std::memcpy(f + headers_, packet_.data() + headers_ + payloadDone_, payload);

    uint8_t* ip = f + ipOffset_;
    uint8_t* tcp = f + tcpOffset_;
    const size_t tcpLength = length - tcpOffset_;
    uint32_t pseudo;
    if (ipv4_) {
        Put16(ip + 2, static_cast<uint16_t>(length - ipOffset_));
        // The copied header holds the original id, so adding the segment number gives consecutive
        // ids, wrapping at 16 bits.
        Put16(ip + 4, static_cast<uint16_t>(Get16(ip + 4) + segment_));
        // The field is part of the bytes summed, so it must be zero first.
        Put16(ip + 10, 0);
        Put16(ip + 10, FoldChecksum(OnesComplementSum(std::span<const uint8_t>(ip, tcpOffset_ - ipOffset_))));
        pseudo = OnesComplementSum(std::span<const uint8_t>(ip + 12, 8));
    } else {
        // IPv6 counts only what follows its 40-byte header, and that header has no checksum of its
        // own.
        Put16(ip + 4, static_cast<uint16_t>(length - tcpOffset_));
        pseudo = OnesComplementSum(std::span<const uint8_t>(ip + 8, 32));
    }
    // The pseudo-header is both addresses (8 bytes for IPv4, 32 for IPv6), the protocol and the
    // TCP length; it must use this segment's length, not the packet's.
    pseudo += kProtocolTcp + static_cast<uint32_t>(tcpLength);
    // Payload already sent moves the sequence number on, modulo 2^32: from 1000, the segments
    // above start at 1000, 2460 and 3920.
    Put32(tcp + 4, Get32(tcp + 4) + static_cast<uint32_t>(payloadDone_));
    // A middle segment loses both sets of flags; a lone segment is first and last and keeps them
    // all.
    if (!last) tcp[13] &= static_cast<uint8_t>(~kFlagsLastOnly);
    if (!first) tcp[13] &= static_cast<uint8_t>(~kFlagsFirstOnly);
    Put16(tcp + 16, 0);
    // Comes last, since it covers the sequence number and flags changed above.
    Put16(tcp + 16, FoldChecksum(OnesComplementSum(std::span<const uint8_t>(tcp, tcpLength), pseudo)));

    payloadDone_ += payload;
    ++segment_;
    return length;
}

}  // namespace qv::platform
