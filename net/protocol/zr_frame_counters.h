#pragma once

#include <cstddef>
#include <cstdint>

namespace Kvor::ZR::Protocol {

// What a client's frame phase has done since the client was made (the counts only grow),
// and how its buffers stand now.
struct ZRFrameCounters {
    // Data frames written whole, and their payload bytes.
    uint64_t framesSent = 0;
    uint64_t bytesSent = 0;
    // Data frames handed to the frame callback, and their payload bytes.
    uint64_t framesReceived = 0;
    uint64_t bytesReceived = 0;
    // SendPacket found the send queue full (64 frames waiting); reported as sent.
    uint64_t framesDropped = 0;
    // SendPacket refused: a length above 4095, no link, the close frame sent, or a buffer the
    // caller did not have.
    uint64_t framesRefused = 0;
    // Queued, or being written, when the link ended.
    uint64_t framesUnsent = 0;
    uint64_t keepAlivesSent = 0;
    uint64_t keepAliveRepliesSent = 0;
    uint64_t controlFramesReceived = 0;
    // System calls of the frame phase: gathered writes, and reads that brought data.
    uint64_t writeCalls = 0;
    uint64_t readCalls = 0;
    // Now: buffers in the pool, frames in the send queue.
    size_t freeBuffers = 0;
    size_t queuedFrames = 0;
};

}  // namespace Kvor::ZR::Protocol
