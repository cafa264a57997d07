#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qvpeer {

// Joins consecutive segments of one TCP flow, as a network card's receive offload does,
// so that a run of the client's packets goes to the TUN device in one write: a large
// segment behind a virtio-net header that tells the stack how it was made.
//
// Segments join while they continue each other exactly: one flow (addresses, ports,
// IPv4 without options or fragments, IPv6 without extension headers), the same
// acknowledgement, window and options, only ACK set (PSH may end a run), every segment
// but the last of the first one's length, and at most 64 KiB in all. Anything else is a
// run of its own, written as it came.
class TcpCoalescer {
public:
    // The virtio-net header's size and fields (the machine's byte order).
    static constexpr size_t kHeaderSize = 10;

    struct Run {
        size_t first = 0;  // index of the first packet
        size_t count = 0;
        // For a run of more than one: the header to write before it, and the first
        // packet's IP and TCP headers with the run's lengths (the payloads follow as they came).
        uint8_t vnet[kHeaderSize] = {};
        std::vector<uint8_t> headers;
    };

    // Cuts packets into runs (in order); a run of one needs only an all-zero header.
    // The runs' header buffers are reused from one call to the next.
    std::span<const Run> Join(std::span<const std::string_view> packets);

private:
    std::vector<Run> runs_;
    size_t used_ = 0;
};

}  // namespace qvpeer
