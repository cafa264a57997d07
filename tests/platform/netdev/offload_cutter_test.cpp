// Packets the stack hands over with offloads, cut into the frames a card would send:
// lengths, sequence numbers, flags and checksums of every frame.
#include "platform/netdev/offload_cutter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qv::platform;

namespace {

using Seg = OffloadInfo::Segmentation;

// Bits of the TCP flags byte, which is byte 13 of the TCP header.
constexpr uint8_t kFin = 0x01, kPsh = 0x08, kAck = 0x10, kCwr = 0x80;

// Network byte order, high byte first. Neither reader checks the size, so tests compare the
// frame's length before using them.
uint16_t Get16(const std::vector<uint8_t>& f, size_t at) { return uint16_t(f[at] << 8 | f[at + 1]); }
uint32_t Get32(const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}

// The checksum check as a receiver makes it, written apart from the cutter's own sums:
// the 16-bit ones' complement sum over everything, the checksum included, is all ones.
bool SumsToAllOnes(const std::vector<uint8_t>& words) {
    uint32_t sum = 0;
    for (size_t i = 0; i < words.size(); i += 2) {
        // An odd last byte counts as the high half of a word whose low half is zero.
        sum += uint32_t(words[i]) << 8 | (i + 1 < words.size() ? words[i + 1] : 0);
        // Folding the carry at each step keeps the sum within 16 bits: 0xFFFF + 0x0001 = 0x10000
        // becomes 0x0001.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum == 0xFFFF;
}

bool TcpChecksumHolds(const std::vector<uint8_t>& frame, bool v4) {
    // Fixed offsets: Ethernet 14 bytes, then an IPv4 header without options (20) or an IPv6 header
    // without extensions (40).
    const size_t ip = 14, tcp = v4 ? 14 + 20 : 14 + 40;
    std::vector<uint8_t> words;
    if (v4) {
        // Source and destination address, the start of the pseudo-header: bytes 12 to 19 of the
        // IPv4 header, or 8 to 39 of the IPv6 one below.
        words.insert(words.end(), frame.begin() + ip + 12, frame.begin() + ip + 20);
    } else {
        words.insert(words.end(), frame.begin() + ip + 8, frame.begin() + ip + 40);
    }
    const size_t length = frame.size() - tcp;
    // Laid out as in IPv6: a 32-bit length, three zero bytes, protocol 6. It serves IPv4 as well,
    // because the sum does not depend on word order and the extra words are zero. The length must
    // stay below 65536.
    const uint8_t tail[] = {0, 0, uint8_t(length >> 8), uint8_t(length), 0, 0, 0, 6};
    words.insert(words.end(), tail, tail + 8);
    words.insert(words.end(), frame.begin() + tcp, frame.end());
    return SumsToAllOnes(words);
}

// An Ethernet frame holding one TCP segment of the given payload, as a stack hands it to
// a card with segmentation offload: one header for all of it.
std::vector<uint8_t> LargeSegment(bool v4, size_t payload, uint8_t flags) {
    std::vector<uint8_t> f(14, 0);
    f[0] = 0x02;
    f[6] = 0x02;
    f[12] = v4 ? 0x08 : 0x86;
    f[13] = v4 ? 0x00 : 0xDD;
    if (v4) {
        // Total length and header checksum are left at 0 for the cutter to fill in. The
        // identification is 0x1234, which the frames count up from.
        const uint8_t ip[20] = {0x45, 0, 0, 0, 0x12, 0x34, 0x40, 0, 64, 6, 0, 0, 192, 0, 2, 1, 192, 0, 2, 2};
        f.insert(f.end(), ip, ip + 20);
    } else {
        std::vector<uint8_t> ip(40, 0);
        ip[0] = 0x60;
        ip[6] = 6;
        ip[7] = 64;
        const uint8_t src[] = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        const uint8_t dst[] = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
        std::copy(src, src + 16, ip.begin() + 8);
        std::copy(dst, dst + 16, ip.begin() + 24);
        f.insert(f.end(), ip.begin(), ip.end());
    }
    // The sequence number is 0xAABBCC00, and 0x50 means a header of five words, 20 bytes. Only 16
    // bytes are listed; the checksum and urgent pointer after them become zero.
    const uint8_t tcp[20] = {0x9C, 0x40, 0x14, 0x51, 0xAA, 0xBB,  0xCC, 0x00,
                             0,    0,    0,    1,    0x50, flags, 0xFF, 0xFF};
    f.insert(f.end(), tcp, tcp + 20);
    // The pattern repeats only every 256 bytes, so a payload copied from a slightly wrong offset
    // does not match.
    for (size_t i = 0; i < payload; ++i) f.push_back(uint8_t(i * 7 + 3));
    return f;
}

// Takes the packet by value: it stays in place through every Next, and the caller's copy remains
// untouched for comparison.
std::vector<std::vector<uint8_t>> Cut(const OffloadInfo& info, std::vector<uint8_t> packet,
                                      size_t room = 1514) {
    OffloadCutter cutter;
    std::vector<std::vector<uint8_t>> frames;
    // A refused Start and a cut that yields no frame both come back as an empty list.
    if (!cutter.Start(info, packet)) return frames;
    std::vector<uint8_t> out(room);
    while (size_t n = cutter.Next(out)) frames.emplace_back(out.begin(), out.begin() + n);
    return frames;
}

struct CutCase {
    const char* what;
    bool v4;
    size_t payload;
    uint16_t mss;
    // Payload bytes expected in each frame, in order; together they add up to payload.
    std::vector<size_t> payloads;
};

class CutTable : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTable, EveryFrameIsAWholeSegmentWithItsOwnHeadersAndChecksums) {
    const CutCase& c = GetParam();
    // Sets every flag the cutter has to treat specially, plus ACK, which each frame must keep.
    const uint8_t flags = kAck | kPsh | kFin | kCwr;
    const auto packet = LargeSegment(c.v4, c.payload, flags);
    OffloadInfo info;
    info.segmentation = c.v4 ? Seg::kTcp4 : Seg::kTcp6;
    info.needsChecksum = true;
    info.gsoSize = c.mss;
    const auto frames = Cut(info, packet);
    ASSERT_EQ(frames.size(), c.payloads.size());
    // 54 is 14 + 20 + 20 and 74 is 14 + 40 + 20; the TCP header is the last 20 of them.
    const size_t headers = c.v4 ? 54 : 74, tcp = headers - 20;
    // Payload bytes in the frames before this one: both the place to compare in the large packet
    // and the amount by which the sequence number has moved on.
    size_t offset = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        const bool first = i == 0, last = i + 1 == frames.size();
        ASSERT_EQ(f.size(), headers + c.payloads[i]) << i;
        EXPECT_TRUE(std::equal(f.begin() + headers, f.end(), packet.begin() + headers + offset)) << i;
        if (c.v4) {
            // The IPv4 total length includes the IP header: 1440, 1440 and 240 for v4_three.
            EXPECT_EQ(Get16(f, 16), f.size() - 14) << i;
            EXPECT_EQ(Get16(f, 18), 0x1234 + i) << i;
            EXPECT_TRUE(SumsToAllOnes(std::vector<uint8_t>(f.begin() + 14, f.begin() + 34))) << i;
        } else {
            // The IPv6 payload length leaves out its own 40-byte header: 1340 + 20 = 1360 for
            // v6_two.
            EXPECT_EQ(Get16(f, 18), f.size() - 54) << i;
        }
        // For v4_three: 0xAABBCC00, then 0xAABBD178 (+1400), then 0xAABBD6F0 (+2800).
        EXPECT_EQ(Get32(f, tcp + 4), 0xAABBCC00u + offset) << i;
        const uint8_t got = f[tcp + 13];
        // FIN on an earlier frame would end the stream before its data is complete. A single
        // frame, as in v4_one, is first and last at once and keeps all the flags.
        EXPECT_EQ(bool(got & kFin), last) << i;
        EXPECT_EQ(bool(got & kPsh), last) << i;
        EXPECT_EQ(bool(got & kCwr), first) << i;
        EXPECT_TRUE(got & kAck) << i;
        EXPECT_TRUE(TcpChecksumHolds(f, c.v4)) << i;
        offset += c.payloads[i];
    }
}

// v4_exact must not end in an empty frame, v4_odd leaves a last segment of one byte, and v6_big is
// 45 x 1420 = 63900 bytes, close to the 16-bit limit. The names become parts of test names, so
// they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Segments, CutTable,
                         ::testing::Values(CutCase{"v4_three", true, 3000, 1400, {1400, 1400, 200}},
                                           CutCase{"v4_exact", true, 2800, 1400, {1400, 1400}},
                                           CutCase{"v4_one", true, 100, 1400, {100}},
                                           CutCase{"v4_odd", true, 1001, 500, {500, 500, 1}},
                                           CutCase{"v6_two", false, 2680, 1340, {1340, 1340}},
                                           CutCase{"v6_big", false, 63900, 1420,
                                                   std::vector<size_t>(45, 1420)}),
                         [](const auto& info) { return info.param.what; });

TEST(OffloadCutterTest, AChecksumLeftOpenIsFilled) {
    // One segment, no segmentation: the TCP checksum field holds the pseudo-header's sum.
    auto packet = LargeSegment(true, 333, kAck);
    const size_t tcp = 34, length = packet.size() - tcp;
    uint32_t seed = 0;
    // Bytes 26 to 33 of the frame are the two IPv4 addresses.
    for (size_t i = 26; i < 34; i += 2) seed += Get16(packet, i);
    // Adds protocol 6 and the TCP length, 333 + 20 = 353.
    seed += 6 + uint32_t(length);
    while (seed >> 16) seed = (seed & 0xFFFF) + (seed >> 16);
    // The seed is stored without being complemented. Summing the segment with this field included
    // then covers the pseudo-header too, and only the final sum is complemented.
    packet[tcp + 16] = uint8_t(seed >> 8);
    packet[tcp + 17] = uint8_t(seed);
    OffloadInfo info;
    info.needsChecksum = true;
    info.checksumStart = uint16_t(tcp);
    // Counted from checksumStart, so the field lies at byte 34 + 16 = 50 of the frame.
    info.checksumOffset = 16;
    const auto frames = Cut(info, packet);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), packet.size());
    EXPECT_TRUE(TcpChecksumHolds(frames[0], true));
    // Without offloads the frame passes as it is.
    const auto plain = Cut(OffloadInfo{}, packet);
    ASSERT_EQ(plain.size(), 1u);
    // The seed is still in the checksum field, so equality shows that nothing is filled in unless
    // needsChecksum asks for it.
    EXPECT_EQ(plain[0], packet);
}

TEST(OffloadCutterTest, WhatCannotBeCutIsDropped) {
    struct Case {
        const char* what;
        OffloadInfo info;
        std::vector<uint8_t> packet;
        size_t room;
    };
    auto v4 = LargeSegment(true, 3000, kAck);
    auto udp = v4;
    // Byte 9 of the IPv4 header is the protocol; 17 is UDP.
    udp[14 + 9] = 17;
    auto v6asV4 = LargeSegment(false, 3000, kAck);
    auto shortTcp = LargeSegment(true, 0, kAck);
    // The 54 bytes of headers are cut to 40, which ends 6 bytes into the TCP header.
    shortTcp.resize(40);
    OffloadInfo tso4{false, Seg::kTcp4, 1400, 0, 0};
    OffloadInfo other{false, Seg::kOther, 1400, 0, 0};
    OffloadInfo noSize{false, Seg::kTcp4, 0, 0, 0};
    // The field would lie at 34 + 4000 = 4034, past the end of the 3054-byte packet. Its case has
    // a room of 4000, so lack of room cannot be why it is dropped.
    OffloadInfo farChecksum{true, Seg::kNone, 0, 34, 4000};
    const Case cases[] = {
        {"another segmentation", other, v4, 1514},
        {"no segment size", noSize, v4, 1514},
        {"not TCP", tso4, udp, 1514},
        {"not the IP version it says", tso4, v6asV4, 1514},
        {"headers cut short", tso4, shortTcp, 1514},
        {"a checksum beyond the end", farChecksum, v4, 4000},
        {"frames larger than the room", tso4, v4, 1000},
    };
    // The last case has good headers and a good segment size, but its first frame needs 1454 bytes
    // and the room is 1000. No shortened frame may come out.
    for (const Case& c : cases) EXPECT_TRUE(Cut(c.info, c.packet, c.room).empty()) << c.what;
}

}  // namespace
