#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qvpeer {

// The peer's own reading of the tunnel's frames, apart from the library's:
//   hub (2 bytes): type in bits 15-12, payload length in bits 11-0;
//   PPP (4 bytes): version, type, then bits 15-12 zero and the length in bits 11-0.
// A client's frame must be exact: a known type (0 data; 1 close, 2 keep-alive, 4 reply),
// a control type without payload, and for PPP the negotiated version and zero bits. A
// frame that is not (bytes of two frames mixed, for one) puts the reader out of step.
struct PeerFrame {
    uint8_t type = 0;
    std::string_view payload;
    // The whole frame as it came: header and payload.
    std::string_view wire;
};

class PeerFrameCodec {
public:
    static constexpr uint8_t TYPE_DATA = 0;
    static constexpr uint8_t TYPE_CLOSE = 1;
    static constexpr uint8_t TYPE_KEEPALIVE = 2;
    static constexpr uint8_t TYPE_KEEPALIVE_REPLY = 4;
    static constexpr size_t LENGTH_MAX = 4095;

    PeerFrameCodec(bool hub, int version) : hub_(hub), version_(version) {}

    enum class Result { kFrame, kNeedMore, kBad };
    // The frame at the start of bytes; for kBad, why says what was wrong.
    Result Next(std::string_view bytes, PeerFrame* frame, std::string* why) const;
    // A frame of the peer's: header and payload (the length keeps its low 12 bits).
    std::string Encode(uint8_t type, std::string_view payload) const;
    // The header of a frame of the peer's with a payload of length bytes (at most
    // LENGTH_MAX), written at out (headerSize() bytes).
    void WriteHeader(uint8_t type, size_t length, char* out) const;
    size_t headerSize() const { return hub_ ? 2 : 4; }

private:
    bool hub_;
    int version_;
};

// Where the frame phase sends toward the client.
class FrameOut {
public:
    virtual ~FrameOut() = default;
    // Whole frames as they are; data frames stay out of the transcript when it is quiet.
    // False once the connection is gone.
    virtual bool SendWire(std::string_view bytes, bool data) = 0;
    virtual bool SendFrame(uint8_t type, std::string_view payload) = 0;
};

// What the frame phase does with the client's data frames, and where data frames of the
// peer's own come from. The echo and the sink are here; the local demo's TUN bridge plugs in
// the same way (tun_bridge.h).
class FrameEndpoint {
public:
    virtual ~FrameEndpoint() = default;
    // The data frames of one read, in order; their wire bytes lie one after another in the
    // read buffer, valid during the call.
    virtual void OnFrames(std::span<const PeerFrame> frames, FrameOut& out) = 0;
    // A descriptor that becomes readable when the endpoint has frames of its own; -1: none.
    virtual int SourceFd() const { return -1; }
    // SourceFd became readable: send what waits.
    virtual void OnSourceReadable(FrameOut& /*out*/) {}
};

// Sends every data frame back as it came, runs of frames in one write.
std::unique_ptr<FrameEndpoint> MakeEchoEndpoint();
// Keeps nothing.
std::unique_ptr<FrameEndpoint> MakeSinkEndpoint();

}  // namespace qvpeer
