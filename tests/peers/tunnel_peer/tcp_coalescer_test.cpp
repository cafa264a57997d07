// The test peer's joining of the client's TCP segments into runs for the TUN device.
#include "tests/peers/tunnel_peer/tcp_coalescer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qvpeer {
namespace {

// The defaults describe a segment that can join, so a test names only the fields that make its
// packet differ.
struct Spec {
    bool ipv6 = false;
    uint32_t sequence = 1000;
    size_t payload = 1400;
    uint8_t flags = 0x10;  // ACK
    uint16_t sourcePort = 40000;
    uint32_t timestamp = 7;  // in the timestamp option
    uint8_t protocol = 6;
};

void Put16(std::string& s, size_t at, uint16_t v) {
    s[at] = char(v >> 8);
    s[at + 1] = char(v);
}
void Put32(std::string& s, size_t at, uint32_t v) {
    Put16(s, at, uint16_t(v >> 16));
    Put16(s, at + 2, uint16_t(v));
}
uint16_t Get16(const std::vector<uint8_t>& s, size_t at) { return uint16_t(s[at] << 8 | s[at + 1]); }

// Both checksums stay zero, which does not matter to the joining: it neither verifies nor compares
// them.
std::string Packet(const Spec& spec) {
    const size_t ip = spec.ipv6 ? 40 : 20, tcp = 32;  // TCP with the 12 bytes of a timestamp option
    std::string p(ip + tcp + spec.payload, '\0');
    if (spec.ipv6) {
        p[0] = 0x60;
        Put16(p, 4, uint16_t(tcp + spec.payload));
        p[6] = char(spec.protocol);
        p[7] = 64;
        p[8] = 0x20, p[9] = 0x01, p[23] = 1;    // 2001:db8-ish source
        p[24] = 0x20, p[25] = 0x01, p[39] = 2;  // and destination
    } else {
        p[0] = 0x45;
        Put16(p, 2, uint16_t(p.size()));
        Put16(p, 4, uint16_t(spec.sequence));  // the id changes from packet to packet
        p[6] = 0x40;                           // don't fragment
        p[8] = 64;
        p[9] = char(spec.protocol);
        Put32(p, 12, 0xC0000201);
        Put32(p, 16, 0xC0000202);
    }
    Put16(p, ip, spec.sourcePort);
    Put16(p, ip + 2, 5201);
    Put32(p, ip + 4, spec.sequence);
    Put32(p, ip + 8, 99);
    // The data offset counts 32-bit words in the upper half of the byte: 32 / 4 = 8 gives 0x80.
    p[ip + 12] = char((tcp / 4) << 4);
    p[ip + 13] = char(spec.flags);
    Put16(p, ip + 14, 500);
    // Two one-byte no-ops and the ten-byte timestamp option (kind 8) fill the 12 option bytes.
    p[ip + 20] = 1, p[ip + 21] = 1, p[ip + 22] = 8, p[ip + 23] = 10;
    Put32(p, ip + 24, spec.timestamp);
    for (size_t i = 0; i < spec.payload; ++i) p[ip + tcp + i] = char(spec.sequence + i);
    return p;
}

// Segments following each other from sequence 1000, with the changes given.
std::vector<std::string> Stream(size_t count, const Spec& base = {}) {
    std::vector<std::string> packets;
    Spec spec = base;
    for (size_t i = 0; i < count; ++i) {
        packets.push_back(Packet(spec));
        // The next segment starts where this payload ends: 1000, 2400, 3800, 5200 with the default
        // size.
        spec.sequence += uint32_t(spec.payload);
    }
    return packets;
}

// The views point into packets, and the runs belong to the coalescer until its next Join, so only
// the counts are copied out.
std::vector<size_t> RunSizes(TcpCoalescer& coalescer, const std::vector<std::string>& packets) {
    std::vector<std::string_view> views(packets.begin(), packets.end());
    std::vector<size_t> sizes;
    for (const auto& run : coalescer.Join(views)) sizes.push_back(run.count);
    return sizes;
}

TEST(TcpCoalescerTest, SegmentsJoinOnlyWhileTheyContinueEachOtherExactly) {
    struct Case {
        const char* what;
        std::vector<std::string> packets;
        std::vector<size_t> runs;
    };
    auto gap = Stream(4);
    // One byte past the expected 3800. The fourth segment, at 5200, does not follow 3801 + 1400
    // either, so both stand alone.
    gap[2] = Packet({.sequence = 1000 + 2 * 1400 + 1});
    auto push = Stream(4);
    // 0x18 is ACK with PSH: the segment still joins the run before it, but nothing may follow it
    // there.
    push[1] = Packet({.sequence = 2400, .flags = 0x18});
    auto port = Stream(3);
    port[2] = Packet({.sequence = 3800, .sourcePort = 40001});
    auto stamp = Stream(3);
    // The second and third share the new timestamp, so they differ from the first yet join each
    // other.
    stamp[1] = Packet({.sequence = 2400, .timestamp = 8});
    stamp[2] = Packet({.sequence = 3800, .timestamp = 8});
    // The sequence numbers fit (1000 + 600 = 1600), but no segment may be longer than the first of
    // its run, so the second starts a new one.
    std::vector<std::string> shortFirst = {Packet({.payload = 600}), Packet({.sequence = 1600}),
                                           Packet({.sequence = 3000})};
    auto shortLast = Stream(3);
    // The 100 bytes at 5200 join as a shorter last segment. The one at 5300 continues the sequence
    // but cannot follow a short segment.
    shortLast.push_back(Packet({.sequence = 1000 + 3 * 1400, .payload = 100}));
    shortLast.push_back(Packet({.sequence = 1000 + 3 * 1400 + 100}));
    auto syn = Stream(3);
    syn[0] = Packet({.flags = 0x02});
    auto udp = Stream(2);
    // The two TCP segments still continue each other, but only neighbours join and the order is
    // kept, so the packet between them leaves three runs.
    udp.insert(udp.begin() + 1, Packet({.protocol = 17}));
    auto empty = Stream(2);
    empty.push_back(Packet({.sequence = 3800, .payload = 0}));
    // In the 64 KiB case the first packet counts 20 + 32 + 1400 = 1452 bytes and each further one
    // 1400. After 46 packets that is 64452, and one more would make 65852, above 65535, so the
    // other 4 form a second run.
    const Case cases[] = {
        {"a stream", Stream(5), {5}},
        {"IPv6", Stream(5, {.ipv6 = true}), {5}},
        {"one packet", Stream(1), {1}},
        {"a gap", gap, {2, 1, 1}},
        {"PSH ends a run", push, {2, 2}},
        {"another flow", port, {2, 1}},
        {"other options", stamp, {1, 2}},
        {"a short first segment", shortFirst, {1, 2}},
        {"a short segment ends a run", shortLast, {4, 1}},
        {"SYN", syn, {1, 2}},
        {"not TCP", udp, {1, 1, 1}},
        {"no payload", empty, {2, 1}},
        {"at most 64 KiB", Stream(50), {46, 4}},
    };
    // One coalescer serves all the cases, so runs left from a longer case must not show up in a
    // shorter one.
    TcpCoalescer coalescer;
    for (const Case& c : cases) EXPECT_EQ(RunSizes(coalescer, c.packets), c.runs) << c.what;
}

// The 16-bit fields start after the flags and type bytes and are in the machine's byte order,
// hence a plain copy instead of Get16.
uint16_t Field(const uint8_t* vnet, size_t index) {
    uint16_t value;
    std::memcpy(&value, vnet + 2 + 2 * index, 2);
    return value;
}

TEST(TcpCoalescerTest, ARunCarriesTheHeadersOfTheWholeAndHowItWasMade) {
    for (bool ipv6 : {false, true}) {
        auto packets = Stream(3, {.ipv6 = ipv6});
        // Sits at 5200, right after three full segments, and is both short and pushed: either is
        // allowed only at the end of a run.
        packets.push_back(Packet({.ipv6 = ipv6, .sequence = 1000 + 3 * 1400, .payload = 100, .flags = 0x18}));
        std::vector<std::string_view> views(packets.begin(), packets.end());
        TcpCoalescer coalescer;
        auto runs = coalescer.Join(views);
        ASSERT_EQ(runs.size(), 1u);
        const auto& run = runs[0];
        const size_t ip = ipv6 ? 40 : 20;
        ASSERT_EQ(run.headers.size(), ip + 32);
        EXPECT_EQ(std::memcmp(run.headers.data() + ip, packets[0].data() + ip, 4), 0);
        EXPECT_EQ(run.headers[ip + 13], 0x18) << "the last segment's PSH";
        // One set of headers and all the payloads: 20 + 32 + 4200 + 100 = 4352 for IPv4 and 4372
        // for IPv6. The IPv6 length field leaves out its own 40-byte header and so holds 4332.
        const size_t total = ip + 32 + 3 * 1400 + 100;
        if (ipv6) {
            EXPECT_EQ(Get16(run.headers, 4), total - 40);
        } else {
            EXPECT_EQ(Get16(run.headers, 2), total);
            uint32_t sum = 0;
            // The sum takes in the checksum field itself; with a correct checksum the folded ones'
            // complement sum is 0xFFFF.
            for (size_t k = 0; k < 20; k += 2) sum += Get16(run.headers, k);
            while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
            EXPECT_EQ(sum, 0xFFFFu) << "IPv4 header checksum";
        }
        EXPECT_EQ(run.vnet[0], 1) << "checksum to be trusted";
        EXPECT_EQ(run.vnet[1], ipv6 ? 4 : 1);
        // For IPv4 the four fields are 52, 1400, 20 and 16: the checksum starts at the TCP header
        // and is stored 16 bytes into it.
        EXPECT_EQ(Field(run.vnet, 0), ip + 32);  // header length
        EXPECT_EQ(Field(run.vnet, 1), 1400);     // segment size
        EXPECT_EQ(Field(run.vnet, 2), ip);       // checksum start
        EXPECT_EQ(Field(run.vnet, 3), 16);       // checksum offset
    }
}

}  // namespace
}  // namespace qvpeer
