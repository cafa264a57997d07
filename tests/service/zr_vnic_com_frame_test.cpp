// The frame pump's decisions on frames read from the adapter: what goes to the server,
// what is answered (with the answer's exact bytes) and what is dropped. Checksums are
// checked with a separate implementation written for the test.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "service/frame_path/zr_vnic_com.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kAdapterMac = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};  // the adapter's current address
const Bytes kPeerMac = {0x00, 0x00, 0x5E, 0x00, 0x53, 0x01};
const Bytes kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kAddress = {192, 0, 2, 7};  // the session's IPv4 address

// --- the test's own checksum: a plain sum of 16-bit words, folded at the end ---

uint32_t WordSum(const Bytes& data, size_t from, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += (i % 2 == 0) ? data[from + i] * 256u : data[from + i];
    return sum;
}
// Repeats because one pass can itself carry: 0x1FFFF becomes 0x10000 and only then 0x0001.
uint16_t Fold(uint32_t sum) {
    while (sum > 0xFFFF) sum = (sum >> 16) + (sum & 0xFFFF);
    return static_cast<uint16_t>(sum);
}
uint16_t At16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// A frame's IPv4 header checksum holds when its words add up to 0xFFFF.
bool IPv4HeaderChecksumHolds(const Bytes& frame) { return Fold(WordSum(frame, 14, 20)) == 0xFFFF; }
// For a 20-byte IPv4 header: UDP starts at 14 + 20 = 34 and the two addresses at 26. The
// pseudo-header adds the addresses, protocol 17 and the UDP length, so that length is counted
// twice, here and within the UDP header itself.
bool UDPChecksumHolds(const Bytes& frame) {
    const size_t udp = 34;
    const uint16_t length = At16(frame, udp + 4);
    uint32_t sum = WordSum(frame, 26, 8) + 17 + length + WordSum(frame, udp, length);
    return Fold(sum) == 0xFFFF;
}
// For an IPv6 frame without extension headers: the ICMPv6 message starts at 14 + 40 = 54. The
// pseudo-header is the 32 address bytes from 22, the payload length and the next header byte at
// 20.
bool ICMPv6ChecksumHolds(const Bytes& frame) {
    const uint16_t length = At16(frame, 18);
    uint32_t sum = WordSum(frame, 22, 32) + length + frame[20] + WordSum(frame, 54, length);
    return Fold(sum) == 0xFFFF;
}
// The checksum a field must carry: the complement of the sum with the field zero.
uint16_t Complement(uint32_t sum) { return static_cast<uint16_t>(~Fold(sum)); }

// Braced lists nested in a call become Bytes by their elements: {1, 1} is two bytes of value 1,
// not one element repeated.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
// Spaces may stand between byte pairs, for grouping only. A single digit left at the end is
// ignored, and text that is not hexadecimal makes std::stoi throw.
Bytes Hex(const std::string& text) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}
// Both addresses must be 6 bytes long, as the fixed offsets used throughout these tests count on a
// 14-byte header.
Bytes Ethernet(const Bytes& to, const Bytes& from, uint16_t type) {
    return Concat({to, from, {uint8_t(type >> 8), uint8_t(type)}});
}

// --- frames as the host sends them ---

Bytes ArpRequest(const Bytes& senderIp, const Bytes& targetIp, uint16_t operation = 1, uint8_t hlen = 6) {
    // Only the low byte of operation is written; 2 makes a reply. Another hlen changes just the
    // length field, the addresses stay 6 bytes, so a rejection can come from that field alone. The
    // message ends at byte 42 before padding.
    Bytes frame = Concat({Ethernet(kBroadcastMac, kAdapterMac, 0x0806),
                          {0, 1, 8, 0, hlen, 4, 0, uint8_t(operation)},
                          kAdapterMac,
                          senderIp,
                          {0, 0, 0, 0, 0, 0},
                          targetIp});
    frame.resize(60, 0);  // the padding of a minimal Ethernet frame
    return frame;
}

// Sets the first four and the last two bytes, the rest being zero: IPv6Address(1) is 2001:db8::1
// and IPv6Address(0x0201, 0xfe80, 0) is fe80::201.
Bytes IPv6Address(uint16_t last, uint16_t first = 0x2001, uint16_t second = 0x0db8) {
    Bytes a(16, 0);
    a[0] = uint8_t(first >> 8), a[1] = uint8_t(first), a[2] = uint8_t(second >> 8), a[3] = uint8_t(second);
    a[14] = uint8_t(last >> 8), a[15] = uint8_t(last);
    return a;
}

// The length field counts the payload without the 40-byte header. The hop limit is 255, which
// neighbor discovery requires. No upper-layer checksum is computed here; the payload goes in as
// given.
Bytes IPv6Frame(const Bytes& to, const Bytes& source, const Bytes& destination, uint8_t nextHeader,
                const Bytes& payload) {
    return Concat({Ethernet(to, kAdapterMac, 0x86DD),
                   {0x60, 0, 0, 0, uint8_t(payload.size() >> 8), uint8_t(payload.size()), nextHeader, 255},
                   source,
                   destination,
                   payload});
}

// The solicited-node group and its MAC both end in the target's last three bytes: for 2001:db8::1
// they are ff02::1:ff00:1 and 33:33:ff:00:00:01. The option {1, 1} gives the sender's MAC in one
// 8-byte unit, so the frame is 14 + 40 + 32 = 86 bytes. The ICMPv6 checksum stays zero, and the
// table still expects an answer.
Bytes NeighborSolicitation(const Bytes& source, const Bytes& target) {
    Bytes group = Hex("ff02 0000 0000 0000 0000 0001 ff00 0000");
    std::copy(target.end() - 3, target.end(), group.end() - 3);
    Bytes icmp = Concat({{135, 0, 0, 0, 0, 0, 0, 0}, target, {1, 1}, kAdapterMac});
    return IPv6Frame({0x33, 0x33, 0xFF, target[13], target[14], target[15]}, source, group, 58, icmp);
}

Bytes IPv4Frame(const Bytes& to, const Bytes& from, const Bytes& destination, uint8_t protocol,
                const Bytes& payload) {
    const uint16_t total = static_cast<uint16_t>(20 + payload.size());
    Bytes frame =
        Concat({Ethernet(to, kAdapterMac, 0x0800),
                {0x45, 0, uint8_t(total >> 8), uint8_t(total), 0x12, 0x34, 0, 0, 64, protocol, 0, 0},
                from,
                destination,
                payload});
    // The checksum field at 24 is still zero here, as the sum needs; it is filled in only
    // afterwards.
    const uint16_t sum = Complement(WordSum(frame, 14, 20));
    frame[24] = uint8_t(sum >> 8), frame[25] = uint8_t(sum);
    return frame;
}

// The checksum is left at zero, which over IPv4 means that none was computed.
Bytes Udp(uint16_t from, uint16_t to, const Bytes& data) {
    const uint16_t length = static_cast<uint16_t>(8 + data.size());
    return Concat({{uint8_t(from >> 8), uint8_t(from), uint8_t(to >> 8), uint8_t(to), uint8_t(length >> 8),
                    uint8_t(length), 0, 0},
                   data});
}

// The transaction id. DhcpAnswer copies it from the request, so an answer that lost it would not
// compare equal.
const Bytes kXid = {0xA1, 0xB2, 0xC3, 0xD4};

// A DHCP message of the host: the fixed BOOTP part with its chaddr, the cookie, the options.
Bytes DhcpRequest(const Bytes& options, const Bytes& ciaddr = {0, 0, 0, 0}) {
    // Offsets here are within the BOOTP part, which starts at byte 42 of the frame: ciaddr at 12
    // lands at 54 and chaddr at 28 lands at 70. The cookie follows at 42 + 236 = 278 and the
    // options at 282.
    Bytes bootp(236, 0);
    bootp[0] = 1, bootp[1] = 1, bootp[2] = 6;
    std::copy(kXid.begin(), kXid.end(), bootp.begin() + 4);
    bootp[8] = 0, bootp[9] = 3;  // secs
    bootp[10] = 0x80;            // the broadcast flag
    std::copy(ciaddr.begin(), ciaddr.end(), bootp.begin() + 12);
    std::copy(kAdapterMac.begin(), kAdapterMac.end(), bootp.begin() + 28);
    Bytes data = Concat({bootp, {99, 130, 83, 99}, options});
    return IPv4Frame(kBroadcastMac, {0, 0, 0, 0}, {255, 255, 255, 255}, 17, Udp(68, 67, data));
}

// The length is a single byte, so a value must not exceed 255 bytes.
Bytes Option(uint8_t code, const Bytes& value) { return Concat({{code, uint8_t(value.size())}, value}); }

// The answer the pump must give to a DHCP request: the request's own fields with the
// reply's, the given options, padding, fresh lengths and checksums.
Bytes DhcpAnswer(const Bytes& request, bool refused, const Bytes& options) {
    // Keeps everything up to and including the cookie: 14 + 20 + 8 + 236 + 4 = 282 bytes. The
    // transaction id, secs, chaddr, IP identification and TTL therefore come back as the host sent
    // them.
    Bytes answer(request.begin(), request.begin() + 282);
    std::copy(kAdapterMac.begin(), kAdapterMac.end(), answer.begin());
    std::copy(kPeerMac.begin(), kPeerMac.end(), answer.begin() + 6);
    // The source and the destination are both the session's address, which is also the server
    // identifier in option 54.
    std::copy(kAddress.begin(), kAddress.end(), answer.begin() + 26);
    std::copy(kAddress.begin(), kAddress.end(), answer.begin() + 30);
    answer[34] = 0, answer[35] = 67, answer[36] = 0, answer[37] = 68;
    answer[42] = 2;               // op
    answer[52] = answer[53] = 0;  // flags
    if (refused) {
        // A refusal carries no addresses: this clears ciaddr, yiaddr and siaddr, bytes 54 to 65.
        // In the other branch ciaddr stays as requested, which matters for a renewal.
        std::fill(answer.begin() + 54, answer.begin() + 66, 0);
    } else {
        std::copy(kAddress.begin(), kAddress.end(), answer.begin() + 58);  // yiaddr
    }
    answer.insert(answer.end(), options.begin(), options.end());
    // After the end option the part from the cookie on is padded to a multiple of 64. A refusal
    // has 4 + 3 + 6 + 1 = 14 bytes there, so it grows to 64 and the frame to 278 + 64 = 342, with
    // a UDP length of 308 and an IP length of 328.
    answer.push_back(255);
    while ((answer.size() - 278) % 64 != 0) answer.push_back(0);
    const uint16_t udpLength = static_cast<uint16_t>(answer.size() - 34);
    const uint16_t ipLength = static_cast<uint16_t>(answer.size() - 14);
    answer[16] = uint8_t(ipLength >> 8), answer[17] = uint8_t(ipLength);
    // Both checksum fields still hold the request's values and must be zero before summing. The
    // lengths must be in place by then too, since the sums cover them.
    answer[24] = answer[25] = 0;
    answer[38] = uint8_t(udpLength >> 8), answer[39] = uint8_t(udpLength);
    answer[40] = answer[41] = 0;
    uint16_t ip = Complement(WordSum(answer, 14, 20));
    answer[24] = uint8_t(ip >> 8), answer[25] = uint8_t(ip);
    uint16_t udp = Complement(WordSum(answer, 26, 8) + 17 + udpLength + WordSum(answer, 34, udpLength));
    answer[40] = uint8_t(udp >> 8), answer[41] = uint8_t(udp);
    return answer;
}

const Bytes kLeaseOptions = Concat({Option(51, Hex("12CC0300")), Option(58, Hex("09660180")),
                                    Option(59, Hex("107282A0")), Option(1, {255, 255, 255, 255})});
const Bytes kServerId = Option(54, kAddress);
// Only the two IPv4 servers of the four entries in Configure, in their given order; the IPv6 one
// and the unreadable one are left out.
const Bytes kDnsOption = Option(6, {192, 0, 2, 53, 198, 51, 100, 53});
// The host route first (SetAddress adds it), then the server's routes, the host bits of
// 198.51.100.129/25 cleared; routers 0.0.0.0.
const Bytes kRouteOption = Option(249, Hex("20 C0000207 00000000"
                                           "18 CB0071 00000000"
                                           "19 C6336480 00000000"));

// --- the fixture: the pump on two small lists, without a device ---

enum class Action { kDrop, kToServer, kAnswer };

// One thread plays every part: Feed puts a frame in through send_, then ToServer and Answers drain
// what the pump queued. A test has to drain both lists before it checks that all packets are back
// in their pools.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        vnic_.SetSendPacList(&send_);
        vnic_.SetRecvPacList(&recv_);
        // Without this the adapter's address would be all zeros, as PeerMacTest shows.
        vnic_.SetAdapterMAC(
            {kAdapterMac[0], kAdapterMac[1], kAdapterMac[2], kAdapterMac[3], kAdapterMac[4], kAdapterMac[5]});
        // Each pump starts with a peer address of its own; fixing it here lets answers be compared
        // byte for byte.
        vnic_.SetPeerMAC({kPeerMac[0], kPeerMac[1], kPeerMac[2], kPeerMac[3], kPeerMac[4], kPeerMac[5]});
    }
    // A failed ASSERT in here ends only this helper, not the test that called it.
    void Configure() {
        ASSERT_TRUE(vnic_.SetAddress("192.0.2.7"));
        vnic_.SetDNSList({"192.0.2.53", "2001:db8::53", "not an address", "198.51.100.53"});
        vnic_.SetRouteList({"203.0.113.0/24", "198.51.100.129/25", "10.0.0.0/40", "10.0.0.0/-1",
                            "2001:db8::/32", "192.0.2.7/0"});
    }

    // Hands the frame to the pump as a completed read; the result of HandleFrame.
    int Feed(const Bytes& frame) {
        // The packet belongs to the pump once HandleFrame has it: it ends up queued in send_ or
        // back in the pool, so it must not be touched or released here afterwards.
        CZRPacket* packet = send_.CreatePacket();
        EXPECT_NE(packet, nullptr);
        if (!packet) return -1;
        EXPECT_TRUE(packet->SetFrame(frame.data(), static_cast<uint32_t>(frame.size())));
        return vnic_.HandleFrame(packet);
    }
    // What went to the server: IP packets without their Ethernet header.
    std::vector<Bytes> ToServer() {
        std::vector<Bytes> packets;
        while (CZRPacket* packet = send_.GetHeadPacket()) {
            // The bytes are copied out before RemovePacket hands the packet back to the pool for
            // reuse.
            packets.emplace_back(packet->GetPayloadData(),
                                 packet->GetPayloadData() + packet->GetBufferSize());
            send_.RemovePacket(packet);
        }
        return packets;
    }
    // The answers as the writer puts them on the adapter.
    std::vector<Bytes> Answers() {
        std::vector<Bytes> frames;
        while (CZRPacket* packet = recv_.GetHeadPacket()) {
            // Must come before the copy: the Ethernet header is completed here, and GetBuffer is
            // read from that header on.
            EXPECT_TRUE(vnic_.PrepareFrameForWrite(packet));
            frames.emplace_back(packet->GetBuffer(), packet->GetBuffer() + packet->GetBufferSize());
            recv_.RemovePacket(packet);
        }
        return frames;
    }
    void ExpectNothingHeld() {
        // A packet kept by mistake would show here at once; with pools of eight, later cases would
        // otherwise run out of packets and fail for an unrelated reason.
        EXPECT_EQ(send_.GetFreeCount(), send_.GetPoolSize());
        EXPECT_EQ(recv_.GetFreeCount(), recv_.GetPoolSize());
    }

    CZRSendPacketList send_{8};
    CZRPacketList recv_{8};
    // Declared after the lists, so it is destroyed first, while the lists it points to still
    // exist.
    CZRVNICCom vnic_{nullptr};
};

// A frame sent on needs no expected bytes of its own: the test takes them from the frame less its
// 14-byte header.
struct FrameCase {
    const char* name;
    Bytes frame;
    Action action;
    Bytes answer;  // the expected frame on the adapter, for kAnswer
};

// The length must not exceed the frame's size.
Bytes Cut(const Bytes& frame, size_t length) { return Bytes(frame.begin(), frame.begin() + length); }

// Values count up from the seed and wrap at 256. The seed is also the first byte: 0x86 is ICMPv6
// type 134, which makes the router advertisement in the table.
Bytes Payload(size_t length, uint8_t seed) {
    Bytes data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(seed + i);
    return data;
}

std::vector<FrameCase> Cases() {
    const Bytes host = IPv6Address(2, 0x2001, 0x0db8);
    const Bytes peer = IPv6Address(1, 0x2001, 0x0db8);
    const Bytes linkLocal = IPv6Address(0x0201, 0xfe80, 0);
    const Bytes unspecified(16, 0);
    const Bytes allNodes = Hex("ff02 0000 0000 0000 0000 0000 0000 0001");
    const Bytes allRouters = Hex("ff02 0000 0000 0000 0000 0000 0000 0002");
    const Bytes mdnsMac = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};

    Bytes arpAnswer = Concat({Ethernet(kAdapterMac, kPeerMac, 0x0806),
                              {0, 1, 8, 0, 6, 4, 0, 2},
                              kPeerMac,
                              {198, 51, 100, 1},
                              kAdapterMac,
                              kAddress});
    // The 42 bytes of the message are padded to 60, so the padding is part of the comparison.
    arpAnswer.resize(60, 0);

    // The advertisement with its checksum as the test computes it.
    Bytes na = Concat({Ethernet(kAdapterMac, kPeerMac, 0x86DD),
                       Hex("6000 0000 0020 3A FF"),
                       peer,
                       linkLocal,
                       {136, 0, 0, 0, 0x60, 0, 0, 0},
                       peer,
                       {2, 1},
                       kPeerMac});
    // The checksum bytes at 56 are zero while this is summed. 32 is the length of the ICMPv6
    // message and 58 its next header value; flags 0x60 mark the advertisement as solicited and
    // overriding.
    uint16_t sum = Complement(WordSum(na, 22, 32) + 32 + 58 + WordSum(na, 54, 32));
    na[56] = uint8_t(sum >> 8), na[57] = uint8_t(sum);
    // 2001:db9::99 shares no /32 with the host, to show that a target need not be a neighbor to be
    // answered.
    const Bytes offLink = IPv6Address(0x99, 0x2001, 0x0db9);
    Bytes naOffLink = na;
    // The address asked for appears twice, as the IPv6 source at 22 and as the advertised target
    // at 54 + 8 = 62.
    std::copy(offLink.begin(), offLink.end(), naOffLink.begin() + 22);
    std::copy(offLink.begin(), offLink.end(), naOffLink.begin() + 62);
    // The copy still carries the checksum of na, which would otherwise be summed into the new one.
    naOffLink[56] = naOffLink[57] = 0;
    sum = Complement(WordSum(naOffLink, 22, 32) + 32 + 58 + WordSum(naOffLink, 54, 32));
    naOffLink[56] = uint8_t(sum >> 8), naOffLink[57] = uint8_t(sum);

    const Bytes discover = DhcpRequest(
        Concat({Option(53, {1}), Option(50, {192, 0, 2, 99}), {0, 0}, Option(55, {1, 3, 6, 249}), {255}}));
    const Bytes request =
        DhcpRequest(Concat({Option(53, {3}), Option(54, kAddress), Option(50, kAddress), {255}}));
    // Requesting an address other than the session's is refused with message type 6, whereas
    // naming another server, as the next request does, gets silence.
    const Bytes otherAddress = DhcpRequest(Concat({Option(53, {3}), Option(50, {192, 0, 2, 99}), {255}}));
    const Bytes otherServer = DhcpRequest(Concat({Option(53, {3}), Option(54, {192, 0, 2, 1}), {255}}));
    // A renewing client names its address in ciaddr and sends neither option 50 nor option 54.
    const Bytes renewal = DhcpRequest(Concat({Option(53, {3}), {255}}), kAddress);
    const Bytes inform = DhcpRequest(Concat({Option(53, {8}), {255}}), kAddress);
    // An offer (2) and an acknowledgement (5) differ in the message type alone. The order of the
    // options matters, as answers are compared byte for byte.
    const Bytes fullOptions = Concat({Option(53, {2}), kLeaseOptions, kServerId, kDnsOption, kRouteOption});
    const Bytes ackOptions = Concat({Option(53, {5}), kLeaseOptions, kServerId, kDnsOption, kRouteOption});

    Bytes noCookie = discover;
    // Byte 278 is the first of the four cookie bytes.
    noCookie[278] = 0;
    Bytes longHeader = discover;
    // Version 4 with a header of six words, 24 bytes, which would move UDP away from the fixed
    // offset 34.
    longHeader[14] = 0x46;
    // Option 12 claims 40 bytes where one follows, and there is no end option.
    Bytes overrun = DhcpRequest(Concat({Option(53, {1}), {12, 40, 'h'}}));
    Bytes fromServerPort = discover;
    // The low byte of the source port: 68 becomes 67.
    fromServerPort[35] = 67;

    Bytes unicast = IPv4Frame(kPeerMac, kAddress, {203, 0, 113, 9}, 17, Udp(40000, 53, Payload(40, 1)));
    // Type 128 goes to the server, unlike the router and neighbor discovery types 133 to 136,
    // which stay on this side.
    Bytes echo6 = IPv6Frame(kPeerMac, host, IPv6Address(0x99, 0x2001, 0x0db9), 58,
                            Concat({{128, 0, 0, 0}, Payload(16, 3)}));
    // IPv6 multicast such as this report is sent on, while the broadcast and multicast IPv4 frames
    // in the table are dropped.
    Bytes mld =
        IPv6Frame({0x33, 0x33, 0, 0, 0, 0x16}, linkLocal, Hex("ff02 0000 0000 0000 0000 0000 0000 0016"), 58,
                  Concat({{143, 0, 0, 0, 0, 0, 0, 1}, Payload(20, 5)}));
    Bytes tcp6 = IPv6Frame(kPeerMac, host, IPv6Address(0x99, 0x2001, 0x0db9), 6, Payload(20, 7));
    Bytes hopByHop = IPv6Frame({0x33, 0x33, 0, 0, 0, 0x16}, linkLocal, allRouters, 0, Payload(16, 9));

    // The cut frames sit below what the pump must be able to read: 41 of 42 bytes for ARP, 77 of
    // 78 for a solicitation, 281 of 282 for DHCP, and 13 of the 14 of an Ethernet header.
    return {
        {"ARP request for another address", ArpRequest(kAddress, {198, 51, 100, 1}), Action::kAnswer,
         arpAnswer},
        {"ARP request for the host's own address", ArpRequest(kAddress, kAddress), Action::kDrop, {}},
        {"ARP probe from 0.0.0.0", ArpRequest({0, 0, 0, 0}, {198, 51, 100, 1}), Action::kDrop, {}},
        {"ARP reply", ArpRequest(kAddress, {198, 51, 100, 1}, 2), Action::kDrop, {}},
        {"ARP with 8-byte hardware addresses",
         ArpRequest(kAddress, {198, 51, 100, 1}, 1, 8),
         Action::kDrop,
         {}},
        {"ARP under 42 bytes", Cut(ArpRequest(kAddress, {198, 51, 100, 1}), 41), Action::kDrop, {}},
        {"neighbor solicitation", NeighborSolicitation(linkLocal, peer), Action::kAnswer, na},
        {"neighbor solicitation for any target", NeighborSolicitation(linkLocal, offLink), Action::kAnswer,
         naOffLink},
        {"duplicate address probe from ::", NeighborSolicitation(unspecified, host), Action::kDrop, {}},
        {"neighbor solicitation under 78 bytes",
         Cut(NeighborSolicitation(linkLocal, peer), 77),
         Action::kDrop,
         {}},
        {"router solicitation",
         IPv6Frame({0x33, 0x33, 0, 0, 0, 2}, linkLocal, allRouters, 58, Hex("85000000 00000000")),
         Action::kDrop,
         {}},
        {"router advertisement",
         IPv6Frame({0x33, 0x33, 0, 0, 0, 1}, linkLocal, allNodes, 58, Payload(16, 0x86)),
         Action::kDrop,
         {}},
        {"neighbor advertisement",
         IPv6Frame({0x33, 0x33, 0, 0, 0, 1}, linkLocal, allNodes, 58,
                   Concat({{136, 0, 0, 0}, Payload(28, 1)})),
         Action::kDrop,
         {}},
        {"ICMPv6 echo request", echo6, Action::kToServer, {}},
        {"multicast listener report", mld, Action::kToServer, {}},
        {"IPv6 TCP", tcp6, Action::kToServer, {}},
        {"IPv6 with a hop-by-hop header", hopByHop, Action::kToServer, {}},
        {"IPv6 shorter than its header", Bytes(tcp6.begin(), tcp6.begin() + 50), Action::kDrop, {}},
        {"IPv4 unicast", unicast, Action::kToServer, {}},
        {"IPv4 shorter than its header", Bytes(unicast.begin(), unicast.begin() + 30), Action::kDrop, {}},
        {"DHCP discover", discover, Action::kAnswer, DhcpAnswer(discover, false, fullOptions)},
        {"DHCP request for the address", request, Action::kAnswer, DhcpAnswer(request, false, ackOptions)},
        {"DHCP request while renewing", renewal, Action::kAnswer, DhcpAnswer(renewal, false, ackOptions)},
        {"DHCP inform", inform, Action::kAnswer, DhcpAnswer(inform, false, ackOptions)},
        {"DHCP request for another address", otherAddress, Action::kAnswer,
         DhcpAnswer(otherAddress, true, Concat({Option(53, {6}), kServerId}))},
        {"DHCP request to another server", otherServer, Action::kDrop, {}},
        {"DHCP under 282 bytes", Bytes(discover.begin(), discover.begin() + 281), Action::kDrop, {}},
        {"DHCP without the magic cookie", noCookie, Action::kDrop, {}},
        {"DHCP with a 24-byte IP header", longHeader, Action::kDrop, {}},
        {"DHCP option running past the end", overrun, Action::kDrop, {}},
        {"DHCP from the server port", fromServerPort, Action::kDrop, {}},
        {"NetBIOS broadcast",
         IPv4Frame(kBroadcastMac, kAddress, {192, 0, 2, 255}, 17, Udp(137, 137, Payload(50, 2))),
         Action::kDrop,
         {}},
        {"mDNS",
         IPv4Frame(mdnsMac, kAddress, {224, 0, 0, 251}, 17, Udp(5353, 5353, Payload(30, 4))),
         Action::kDrop,
         {}},
        {"SSDP",
         IPv4Frame({0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFA}, kAddress, {239, 255, 255, 250}, 17,
                   Udp(1900, 1900, Payload(300, 6))),
         Action::kDrop,
         {}},
        {"LLDP",
         Concat({Ethernet({0x01, 0x80, 0xC2, 0, 0, 0x0E}, kAdapterMac, 0x88CC), Payload(46, 1)}),
         Action::kDrop,
         {}},
        {"13 bytes", Bytes(unicast.begin(), unicast.begin() + 13), Action::kDrop, {}},
        {"nothing", Bytes{}, Action::kDrop, {}},
    };
}

TEST_F(FrameTest, EachFrameIsAnsweredSentOnOrDropped) {
    Configure();
    for (const FrameCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // The result is 1 for dropped frames too, so it shows only that the session goes on; what
        // happened to the frame is read from the two lists.
        ASSERT_EQ(Feed(c.frame), 1);
        // Both lists are emptied whatever the case expects, so a stray packet counts against its
        // own case and not the next one.
        auto sent = ToServer();
        auto answers = Answers();
        switch (c.action) {
            case Action::kDrop:
                EXPECT_TRUE(sent.empty());
                EXPECT_TRUE(answers.empty());
                break;
            case Action::kToServer:
                ASSERT_EQ(sent.size(), 1u);
                EXPECT_EQ(sent[0], Bytes(c.frame.begin() + 14, c.frame.end()));
                EXPECT_TRUE(answers.empty());
                break;
            case Action::kAnswer:
                EXPECT_TRUE(sent.empty());
                ASSERT_EQ(answers.size(), 1u);
                EXPECT_EQ(answers[0], c.answer);
                break;
        }
        ExpectNothingHeld();
    }
}

// Sums the bytes actually produced, checksum included, rather than comparing them with a prepared
// frame.
TEST_F(FrameTest, TheAnswersChecksumsHold) {
    Configure();
    for (const FrameCase& c : Cases()) {
        // Other actions leave nothing to sum. ARP answers pass through as well but carry no
        // checksum, so neither branch below applies to them.
        if (c.action != Action::kAnswer) continue;
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Feed(c.frame), 1);
        auto answers = Answers();
        ASSERT_EQ(answers.size(), 1u);
        const Bytes& a = answers[0];
        if (At16(a, 12) == 0x0800) {
            EXPECT_TRUE(IPv4HeaderChecksumHolds(a));
            EXPECT_TRUE(UDPChecksumHolds(a));
            // The IP length covers the whole frame after the Ethernet header, so the DHCP padding
            // counts as part of the datagram.
            EXPECT_EQ(At16(a, 16), a.size() - 14);
        } else if (At16(a, 12) == 0x86DD) {
            EXPECT_TRUE(ICMPv6ChecksumHolds(a));
            // 14 + 40 + 32 bytes: one advertisement with one option.
            EXPECT_EQ(a.size(), 86u);
        }
    }
}

TEST_F(FrameTest, WithoutAnIPv4AddressEveryArpIsAnsweredAndNoDhcp) {
    vnic_.SetDNSList({"192.0.2.53"});
    // Sender and target are the same, which Configure's address would turn into a drop. With no
    // address set there is nothing to compare with, so even this request is answered.
    ASSERT_EQ(Feed(ArpRequest({198, 51, 100, 5}, {198, 51, 100, 5})), 1);
    EXPECT_EQ(Answers().size(), 1u);
    // A DNS list alone does not start DHCP answers: there is no address to offer.
    ASSERT_EQ(Feed(DhcpRequest(Concat({Option(53, {1}), {255}}))), 1);
    EXPECT_TRUE(Answers().empty());
    // An IPv6 address is taken but changes nothing of the IPv4 answers.
    ASSERT_TRUE(vnic_.SetAddress("2001:db8::2"));
    EXPECT_TRUE(vnic_.GetIPv4Address().empty());
    EXPECT_FALSE(vnic_.SetAddress("192.0.2.300"));
    // A leading zero is refused; some parsers read such a part as octal, which would turn 010 into
    // 8.
    EXPECT_FALSE(vnic_.SetAddress("010.0.0.1"));
    // Neither the IPv6 address nor the two refused ones left a host route behind.
    EXPECT_TRUE(vnic_.GetRouteList().empty());
    ExpectNothingHeld();
}

// With no DNS servers option 6 is absent altogether, not present with length zero. The one route
// takes 9 bytes: prefix length 32, four address bytes and four router bytes.
TEST_F(FrameTest, AnAnswerWithoutDnsOrOtherRoutesStillCarriesTheHostRoute) {
    ASSERT_TRUE(vnic_.SetAddress("192.0.2.7"));
    const Bytes discover = DhcpRequest(Concat({Option(53, {1}), {255}}));
    ASSERT_EQ(Feed(discover), 1);
    auto answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], DhcpAnswer(discover, false,
                                     Concat({Option(53, {2}), kLeaseOptions, kServerId,
                                             Option(249, Hex("20 C0000207 00000000"))})));
}

// Parses the options of an answer frame, checking that each lies within the frame.
std::vector<std::pair<uint8_t, Bytes>> AnswerOptions(const Bytes& frame) {
    std::vector<std::pair<uint8_t, Bytes>> options;
    // Starts just after the cookie. A pad option is one byte without a length, and 255 ends the
    // list, so the padding behind it is never parsed.
    for (size_t i = 282; i < frame.size();) {
        if (frame[i] == 0) {
            ++i;
            continue;
        }
        if (frame[i] == 255) break;
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void.
        EXPECT_LT(i + 1, frame.size());
        size_t length = frame[i + 1];
        EXPECT_LE(i + 2 + length, frame.size());
        options.emplace_back(frame[i], Bytes(frame.begin() + i + 2, frame.begin() + i + 2 + length));
        i += 2 + length;
    }
    return options;
}

TEST_F(FrameTest, LongListsAreCutToWhatTheClientTakes) {
    ASSERT_TRUE(vnic_.SetAddress("192.0.2.7"));
    std::vector<std::string> dns, routes;
    // Both lists are too long for one option, whose length byte ends at 255: 100 servers need 400
    // bytes and 200 routes need 1400.
    for (int i = 0; i < 100; ++i) dns.push_back("198.51.100." + std::to_string(i));
    for (int i = 0; i < 200; ++i) routes.push_back("10." + std::to_string(i) + ".0.0/16");
    vnic_.SetDNSList(dns);
    vnic_.SetRouteList(routes);
    // The limit applies to the IP datagram. An empty maxSizeOption adds no bytes, so option 57 is
    // then missing from the request; 0x0100 asks for 256 and 0x05DC for 1500.
    struct Case {
        const char* name;
        Bytes maxSizeOption;
        size_t limit;
    } cases[] = {
        {"no maximum size: 576", {}, 576},
        {"a maximum below 576 counts as 576", Option(57, {0x01, 0x00}), 576},
        {"a maximum of 1500", Option(57, {0x05, 0xDC}), 1500},
        {"a maximum beyond the buffer", Option(57, {0xFF, 0xFF}), 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes discover = DhcpRequest(Concat({Option(53, {1}), c.maxSizeOption, {255}}));
        ASSERT_EQ(Feed(discover), 1);
        auto answers = Answers();
        ASSERT_EQ(answers.size(), 1u);
        const Bytes& answer = answers[0];
        // The padding counts towards the limit as well, since it is part of the frame measured
        // here.
        EXPECT_LE(answer.size() - 14, c.limit);
        EXPECT_EQ(At16(answer, 16), answer.size() - 14);
        EXPECT_TRUE(IPv4HeaderChecksumHolds(answer));
        EXPECT_TRUE(UDPChecksumHolds(answer));
        auto options = AnswerOptions(answer);
        size_t dnsCount = 0, routeBytes = 0;
        for (const auto& [code, value] : options) {
            if (code == 6) dnsCount = value.size() / 4;
            if (code == 249) routeBytes = value.size();
        }
        // The options the client cannot do without are always there.
        ASSERT_GE(options.size(), 6u);
        // The type comes first, then the three times and the mask, then the server identifier at
        // index 5. DNS servers and routes follow, so shortening them leaves these six alone.
        EXPECT_EQ(options[0], (std::pair<uint8_t, Bytes>{53, {2}}));
        EXPECT_EQ(options[5], (std::pair<uint8_t, Bytes>{54, kAddress}));
        // Together with the check on the routes, this shows that neither list crowds the other
        // out, even at 576 bytes.
        EXPECT_GT(dnsCount, 0u);
        // 63 addresses take 252 bytes; a 64th would need 256.
        EXPECT_LE(dnsCount, 63u);
        EXPECT_GT(routeBytes, 0u);
        // A /16 route takes 1 + 2 + 4 = 7 bytes, so at most 35 fit beside the 9-byte host route: 9
        // + 245 = 254.
        EXPECT_LE(routeBytes, 255u);
        EXPECT_EQ((routeBytes - 9) % 7, 0u);  // the host route, then whole 7-byte routes
    }
}

TEST_F(FrameTest, AnEmptyReceivePoolDropsTheAnswerAndKeepsTheSession) {
    Configure();
    // Packets taken but never added exhaust the pool while the list itself stays empty, which is
    // why IsEmpty still holds below.
    std::vector<CZRPacket*> held;
    while (CZRPacket* packet = recv_.CreatePacket()) held.push_back(packet);
    // One request for each kind of answer; the result stays 1 although no packet is available to
    // hold the answer.
    EXPECT_EQ(Feed(ArpRequest(kAddress, {198, 51, 100, 1})), 1);
    EXPECT_EQ(Feed(NeighborSolicitation(IPv6Address(0x0201, 0xfe80, 0), IPv6Address(1))), 1);
    EXPECT_EQ(Feed(DhcpRequest(Concat({Option(53, {1}), {255}}))), 1);
    // The requests themselves went back to their pool even though their answers were lost.
    EXPECT_EQ(send_.GetFreeCount(), send_.GetPoolSize());
    EXPECT_TRUE(recv_.IsEmpty());
    // RemovePacket also takes back packets that were never added to the list.
    for (CZRPacket* packet : held) recv_.RemovePacket(packet);
}

TEST_F(FrameTest, AFrameInTheSparePacketIsLost) {
    Configure();
    CZRPacket* spare = vnic_.GetSparePacket();
    // Room for the largest payload and its header: 4096 + 14.
    EXPECT_EQ(spare->GetBufferCapacity(), 4110u);
    const Bytes arp = ArpRequest(kAddress, {198, 51, 100, 1});
    ASSERT_TRUE(spare->SetFrame(arp.data(), static_cast<uint32_t>(arp.size())));
    // This same ARP request is answered when it comes in a packet of send_. The spare packet
    // belongs to the pump, and its content goes neither to the server nor into an answer.
    EXPECT_EQ(vnic_.HandleFrame(spare), 1);
    EXPECT_TRUE(send_.IsEmpty());
    EXPECT_TRUE(recv_.IsEmpty());
    ExpectNothingHeld();
}

TEST_F(FrameTest, ServerPacketsGetTheirHeaderAndOnlyIPGoesOut) {
    // Type 0 leaves the packet without a call to SetDataLinkProtocol. The packets are not added to
    // the list, so each has to be removed by hand after its check.
    auto make = [&](const Bytes& payload, uint16_t type) {
        CZRPacket* packet = recv_.CreatePacket();
        EXPECT_TRUE(packet->SetPayload(payload.data(), static_cast<uint32_t>(payload.size())));
        if (type) packet->SetDataLinkProtocol(type);
        return packet;
    };
    // Built as a whole frame only to get a valid IPv4 packet; the header is cut off again, as
    // server packets come without one.
    const Bytes frame = IPv4Frame(kPeerMac, {203, 0, 113, 9}, kAddress, 1, Payload(12, 1));
    const Bytes ipv4(frame.begin() + 14, frame.end());
    CZRPacket* packet = make(ipv4, 0x0800);
    ASSERT_TRUE(vnic_.PrepareFrameForWrite(packet));
    EXPECT_EQ(Bytes(packet->GetBuffer(), packet->GetBuffer() + packet->GetBufferSize()),
              Concat({Ethernet(kAdapterMac, kPeerMac, 0x0800), ipv4}));
    recv_.RemovePacket(packet);

    packet = make(Payload(40, 0x20), 0);  // neither IPv4 nor IPv6: never typed
    EXPECT_FALSE(vnic_.PrepareFrameForWrite(packet));
    recv_.RemovePacket(packet);
    // Naming a type is not enough: one other than IPv4 or IPv6 is refused as well.
    packet = make(Payload(40, 0x20), 0x88CC);
    EXPECT_FALSE(vnic_.PrepareFrameForWrite(packet));
    recv_.RemovePacket(packet);
    packet = make(Payload(4096, 0x60), 0x86DD);  // the largest payload fits with its header
    EXPECT_TRUE(vnic_.PrepareFrameForWrite(packet));
    EXPECT_EQ(packet->GetBufferSize(), 4110u);
    recv_.RemovePacket(packet);
    packet = make(Payload(4096, 0x60), 0x86DD);
    // 4097 + 14 = 4111, one more than the buffer's 4110 bytes.
    packet->SetBufferSize(4097);  // with its header it would not fit
    EXPECT_FALSE(vnic_.PrepareFrameForWrite(packet));
    recv_.RemovePacket(packet);
}

TEST(CheckSumTest, TheInternetChecksumOfRfc1071) {
    const uint8_t data[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    // The words add up to 0x2DDF0, which folds to 0xDDF2, and its complement is 0x220D.
    EXPECT_EQ(CZRVNICCom::CheckSum(data, 8, 0), 0x220D);
    // The odd last byte F6 counts as 0xF600: the sum 0x2DCF9 folds to 0xDCFB, whose complement is
    // 0x2304.
    EXPECT_EQ(CZRVNICCom::CheckSum(data, 7, 0), 0x2304);
    // With no data the result is the complement of the starting sum, so a pseudo-header sum can be
    // passed in as the third argument.
    EXPECT_EQ(CZRVNICCom::CheckSum(data, 0, 0x1234), 0xEDCB);
    EXPECT_EQ(CZRVNICCom::CheckSum(data, 0, 0), 0xFFFF);
}

TEST(PeerMacTest, ThePeerIsAUnicastAddressStartingWithZero) {
    CZRVNICCom first(nullptr), second(nullptr);
    // A zero first byte has the multicast bit clear, so the address is unicast.
    EXPECT_EQ(first.GetPeerMAC()[0], 0);
    // Two pumps must not share a peer address, so it cannot be a constant.
    EXPECT_NE(first.GetPeerMAC(), second.GetPeerMAC());
    // With no device the adapter's address stays zero until it is set, no error is reported, and
    // setting the MTU still returns 0.
    EXPECT_EQ(first.GetAdapterMAC(), (std::array<uint8_t, 6>{}));
    EXPECT_EQ(first.GetAdapterErrorCode(), S_OK);
    EXPECT_EQ(first.SetMTUSize(1400), 0);
}

}  // namespace
