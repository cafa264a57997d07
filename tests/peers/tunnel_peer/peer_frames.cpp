/*
 * Parses and builds the tunnel's frames in both header layouts, and supplies the echo and sink
 * endpoints. Next looks at the start of a buffer and returns views into it, which lets the echo
 * join neighbouring frames and send them back without building them anew. Encode and WriteHeader
 * do the reverse for the peer's own frames.
 */
#include "tests/peers/tunnel_peer/peer_frames.h"

#include <cstdio>

namespace qvpeer {
namespace {

bool KnownType(uint8_t type) {
    return type == PeerFrameCodec::TYPE_DATA || type == PeerFrameCodec::TYPE_CLOSE ||
           type == PeerFrameCodec::TYPE_KEEPALIVE || type == PeerFrameCodec::TYPE_KEEPALIVE_REPLY;
}

std::string Hex(std::string_view bytes) {
    std::string out;
    char piece[4];
    // Unsigned, so that a byte of 0x80 or more prints as two digits instead of being
    // sign-extended.
    for (unsigned char c : bytes) {
        std::snprintf(piece, sizeof piece, "%02x", c);
        out += piece;
    }
    return out;
}

class EchoEndpoint : public FrameEndpoint {
public:
    void OnFrames(std::span<const PeerFrame> frames, FrameOut& out) override {
        size_t i = 0;
        while (i < frames.size()) {
            const char* start = frames[i].wire.data();
            const char* end = start + frames[i].wire.size();
            // Extends the run while the next frame starts where the last one ended. Data frames of
            // 104 and 54 wire bytes go out as one write of 158; a control frame between them
            // leaves a gap and makes it two writes.
            for (++i; i < frames.size() && frames[i].wire.data() == end; ++i) end += frames[i].wire.size();
            if (!out.SendWire(std::string_view(start, static_cast<size_t>(end - start)), true)) return;
        }
    }
};

class SinkEndpoint : public FrameEndpoint {
public:
    void OnFrames(std::span<const PeerFrame> /*frames*/, FrameOut& /*out*/) override {}
};

}  // namespace

PeerFrameCodec::Result PeerFrameCodec::Next(std::string_view bytes, PeerFrame* frame,
                                            std::string* why) const {
    size_t header = headerSize();
    if (bytes.size() < header) return Result::kNeedMore;
    auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    uint8_t type;
    size_t length;
    if (hub_) {
        // For example 0x05 0xDC is type 0 with length 1500, and 0x20 0x00 is type 2 without
        // payload.
        type = b(0) >> 4;
        length = static_cast<size_t>(b(0) & 0x0F) << 8 | b(1);
    } else {
        if (b(0) != static_cast<uint8_t>(version_) || (b(2) & 0xF0) != 0) {
            *why = "bad header " + Hex(bytes.substr(0, header));
            return Result::kBad;
        }
        type = b(1);
        length = static_cast<size_t>(b(2) & 0x0F) << 8 | b(3);
    }
    // Judged before the payload is awaited, so a bad header is reported at once.
    if (!KnownType(type) || (type != TYPE_DATA && length != 0)) {
        *why = "bad header " + Hex(bytes.substr(0, header));
        return Result::kBad;
    }
    if (bytes.size() < header + length) return Result::kNeedMore;
    frame->type = type;
    frame->payload = bytes.substr(header, length);
    frame->wire = bytes.substr(0, header + length);
    return Result::kFrame;
}

std::string PeerFrameCodec::Encode(uint8_t type, std::string_view payload) const {
    // Cut first, so the length in the header matches the bytes that follow.
    payload = payload.substr(0, LENGTH_MAX);
    std::string out(headerSize(), '\0');
    WriteHeader(type, payload.size(), out.data());
    out += payload;
    return out;
}

void PeerFrameCodec::WriteHeader(uint8_t type, size_t length, char* out) const {
    if (hub_) {
        // A length above 4095 would spill into the type: 4096 >> 8 is 16, which sets the lowest
        // type bit.
        out[0] = static_cast<char>((type & 0x0F) << 4 | length >> 8);
        out[1] = static_cast<char>(length & 0xFF);
        return;
    }
    out[0] = static_cast<char>(version_);
    out[1] = static_cast<char>(type);
    out[2] = static_cast<char>(length >> 8);
    out[3] = static_cast<char>(length & 0xFF);
}

std::unique_ptr<FrameEndpoint> MakeEchoEndpoint() { return std::make_unique<EchoEndpoint>(); }

std::unique_ptr<FrameEndpoint> MakeSinkEndpoint() { return std::make_unique<SinkEndpoint>(); }

}  // namespace qvpeer
