#pragma once

#include <cstddef>
#include <cstdint>

namespace qvpeer {

// The payload of a test data frame: its first four bytes a sequence number (big endian),
// every later byte made from the number and its position, so that a byte out of place
// (part of another frame inside it) shows. Shared by the peer, the tests and the benchmarks.
inline uint8_t PatternByte(uint32_t sequence, size_t at) {
    if (at < 4) return static_cast<uint8_t>(sequence >> (24 - 8 * at));
    return static_cast<uint8_t>(sequence * 31u + at * 7u);
}

inline void FillPattern(uint8_t* payload, size_t size, uint32_t sequence) {
    for (size_t i = 0; i < size; ++i) payload[i] = PatternByte(sequence, i);
}

// True when the payload follows the pattern of the sequence number it begins with (a
// payload shorter than the number is taken as it is).
inline bool CheckPattern(const uint8_t* payload, size_t size) {
    if (size < 4) return true;
    uint32_t sequence = static_cast<uint32_t>(payload[0]) << 24 | static_cast<uint32_t>(payload[1]) << 16 |
                        static_cast<uint32_t>(payload[2]) << 8 | payload[3];
    for (size_t i = 4; i < size; ++i)
        if (payload[i] != PatternByte(sequence, i)) return false;
    return true;
}

}  // namespace qvpeer
