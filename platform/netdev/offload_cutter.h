#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qv::platform {

// What the kernel says of a packet it hands over with offloads on (the virtio-net
// header of a TAP interface): a checksum left to fill, and whether it is one large TCP
// segment to be cut into frames of gsoSize payload bytes each.
struct OffloadInfo {
    enum class Segmentation : uint8_t { kNone, kTcp4, kTcp6, kOther };
    bool needsChecksum = false;  // the checksum at checksumStart + checksumOffset is to be filled
    Segmentation segmentation = Segmentation::kNone;
    uint16_t gsoSize = 0;  // payload bytes a frame
    uint16_t checksumStart = 0;
    uint16_t checksumOffset = 0;
};

// Cuts a packet that the stack handed over with offloads into the frames a network card
// would have put on the wire: a large TCP segment into segments of gsoSize payload bytes
// (each with its own IP length, IPv4 id and checksum, sequence number, flags and TCP
// checksum), and a frame whose checksum was left open with it filled. Works on one
// packet at a time, in place; allocates nothing.
class OffloadCutter {
public:
    // Takes the packet (an Ethernet frame, possibly larger than any MTU); false when it
    // cannot be cut (not what its header says, cut short, an unknown segmentation): it is
    // dropped, as a card drops what it cannot send.
    bool Start(const OffloadInfo& info, std::span<uint8_t> packet);
    // The next frame into out: its length, 0 when the packet is done (or the frame does
    // not fit out, which drops the rest).
    size_t Next(std::span<uint8_t> out);

private:
    bool StartSegmentation(const OffloadInfo& info);

    std::span<uint8_t> packet_;
    bool whole_ = false;     // one frame: the packet itself
    bool ipv4_ = false;
    size_t ipOffset_ = 0;    // of the IP header (after the Ethernet header)
    size_t tcpOffset_ = 0;   // of the TCP header
    size_t headers_ = 0;     // Ethernet, IP and TCP headers
    size_t mss_ = 0;
    size_t payloadDone_ = 0;
    size_t segment_ = 0;
};

// The Internet checksum's ones' complement sum of the bytes (as big-endian words, an odd
// last byte padded with zero), added to sum; not folded.
uint32_t OnesComplementSum(std::span<const uint8_t> bytes, uint32_t sum = 0);
// Folds a sum to 16 bits and complements it: the value a checksum field holds.
uint16_t FoldChecksum(uint32_t sum);

}  // namespace qv::platform
