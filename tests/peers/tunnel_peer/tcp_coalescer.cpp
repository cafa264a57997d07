#include "tests/peers/tunnel_peer/tcp_coalescer.h"

#include <cstring>

namespace qvpeer {
namespace {

constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kFlagAck = 0x10, kFlagPsh = 0x08;
constexpr uint8_t kNeedsChecksum = 1;
constexpr uint8_t kGsoTcp4 = 1, kGsoTcp6 = 4;
constexpr size_t kMaxRun = 65535;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) { return uint32_t{Get16(p)} << 16 | Get16(p + 2); }
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// A TCP segment as far as joining goes.
struct Segment {
    const uint8_t* bytes = nullptr;
    bool ipv6 = false;
    size_t ipLength = 0;  // IP header
    size_t headers = 0;   // IP and TCP headers
    size_t payload = 0;
    uint32_t sequence = 0;
    uint8_t flags = 0;
};

// False for anything but a plain TCP segment with a payload.
bool Parse(std::string_view packet, Segment* s) {
    const auto* p = reinterpret_cast<const uint8_t*>(packet.data());
    const size_t n = packet.size();
    if (n < 1) return false;
    s->bytes = p;
    if ((p[0] >> 4) == 4) {
        if (n < 20 || (p[0] & 0x0F) != 5 || p[9] != kProtoTcp) return false;
        if ((Get16(p + 6) & 0x3FFF) != 0) return false;  // a fragment
        if (Get16(p + 2) != n) return false;
        s->ipv6 = false;
        s->ipLength = 20;
    } else if ((p[0] >> 4) == 6) {
        if (n < 40 || p[6] != kProtoTcp || Get16(p + 4) + 40u != n) return false;
        s->ipv6 = true;
        s->ipLength = 40;
    } else {
        return false;
    }
    if (n < s->ipLength + 20) return false;
    const uint8_t* tcp = p + s->ipLength;
    const size_t tcpLength = (tcp[12] >> 4) * 4u;
    if (tcpLength < 20 || n < s->ipLength + tcpLength) return false;
    s->headers = s->ipLength + tcpLength;
    s->payload = n - s->headers;
    s->sequence = Get32(tcp + 4);
    s->flags = tcp[13];
    return s->payload > 0 && (s->flags & ~kFlagPsh) == kFlagAck;
}

// Whether next continues the run that last ends (first began it).
bool Continues(const Segment& first, const Segment& last, const Segment& next, size_t runBytes) {
    if (next.ipv6 != first.ipv6 || next.headers != first.headers) return false;
    if ((last.flags & kFlagPsh) != 0 || last.payload != first.payload || next.payload > first.payload)
        return false;
    if (next.sequence != last.sequence + static_cast<uint32_t>(last.payload)) return false;
    if (runBytes + next.payload > kMaxRun) return false;
    const uint8_t* a = first.bytes;
    const uint8_t* b = next.bytes;
    if (first.ipv6) {
        // Version, class and flow; next header, hop limit and both addresses.
        if (std::memcmp(a, b, 4) != 0 || std::memcmp(a + 6, b + 6, 34) != 0) return false;
    } else {
        // Version and TOS; the flags; TTL, protocol and both addresses (not the id or checksum).
        if (std::memcmp(a, b, 2) != 0 || a[6] != b[6] || a[8] != b[8] || a[9] != b[9]) return false;
        if (std::memcmp(a + 12, b + 12, 8) != 0) return false;
    }
    const uint8_t* ta = a + first.ipLength;
    const uint8_t* tb = b + first.ipLength;
    // Ports; acknowledgement, data offset and window; options (not the sequence or checksum).
    if (std::memcmp(ta, tb, 4) != 0 || std::memcmp(ta + 8, tb + 8, 5) != 0) return false;
    if (std::memcmp(ta + 14, tb + 14, 2) != 0) return false;
    return std::memcmp(ta + 20, tb + 20, first.headers - first.ipLength - 20) == 0;
}

}  // namespace

std::span<const TcpCoalescer::Run> TcpCoalescer::Join(std::span<const std::string_view> packets) {
    used_ = 0;
    size_t i = 0;
    while (i < packets.size()) {
        if (used_ == runs_.size()) runs_.emplace_back();
        Run& run = runs_[used_++];
        run.first = i;
        run.count = 1;
        Segment first, last, next;
        size_t bytes = 0;
        if (Parse(packets[i], &first)) {
            last = first;
            bytes = packets[i].size();
            while (i + run.count < packets.size() && Parse(packets[i + run.count], &next) &&
                   Continues(first, last, next, bytes)) {
                bytes += next.payload;
                last = next;
                ++run.count;
            }
        }
        if (run.count > 1) {
            run.headers.assign(first.bytes, first.bytes + first.headers);
            uint8_t* h = run.headers.data();
            if (first.ipv6) {
                Put16(h + 4, static_cast<uint16_t>(bytes - 40));
            } else {
                Put16(h + 2, static_cast<uint16_t>(bytes));
                Put16(h + 10, 0);
                uint32_t sum = 0;
                for (size_t k = 0; k < 20; k += 2) sum += Get16(h + k);
                while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
                Put16(h + 10, static_cast<uint16_t>(~sum));
            }
            // The last segment's PSH goes with the run.
            h[first.ipLength + 13] = last.flags;
            // Flags, type, header length, segment size, checksum start and offset: the
            // stack takes the run as one received large segment, checksum to be trusted.
            uint8_t* v = run.vnet;
            std::memset(v, 0, kHeaderSize);
            v[0] = kNeedsChecksum;
            v[1] = first.ipv6 ? kGsoTcp6 : kGsoTcp4;
            const uint16_t fields[4] = {static_cast<uint16_t>(first.headers),
                                        static_cast<uint16_t>(first.payload),
                                        static_cast<uint16_t>(first.ipLength), 16};
            std::memcpy(v + 2, fields, sizeof(fields));
        } else {
            std::memset(run.vnet, 0, kHeaderSize);
        }
        i += run.count;
    }
    return std::span<const Run>(runs_.data(), used_);
}

}  // namespace qvpeer
