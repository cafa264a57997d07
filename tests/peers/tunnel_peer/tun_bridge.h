#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/peers/tunnel_peer/peer_frames.h"

namespace qvpeer {

// A TUN device (IFF_TUN | IFF_NO_PI: bare IP packets) that the frame phase bridges to, so
// that the client's packets reach a real IP stack: each data frame's payload is written to
// the device as one packet, and each packet read from it goes to the client as one data
// frame. Opened once for the whole peer; the device may exist already (a persistent one
// made with "ip tuntap add"), else it lives as long as the peer.
//
// Only the control connection that linked last reads the device (a client that reconnects
// takes it over); every linked connection may write to it.
class TunDevice {
public:
    // Null with the reason when the device cannot be opened (no root, no /dev/net/tun).
    static std::unique_ptr<TunDevice> Open(const std::string& name, std::string* why);
    ~TunDevice();
    TunDevice(const TunDevice&) = delete;
    TunDevice& operator=(const TunDevice&) = delete;

    // Non-blocking.
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    // A frame phase takes the reading side; the token tells whether it still has it.
    uint64_t Claim() { return ++owner_; }
    bool Owns(uint64_t token) const { return owner_.load() == token; }

private:
    TunDevice(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

    int fd_;
    std::string name_;
    std::atomic<uint64_t> owner_{0};
};

// The bridge of one frame phase to the device. The client's data frames of one read go to
// the device one write per run of segments that continue each other (TcpCoalescer); packets from the device
// are read in runs of up to 64 into one buffer, each behind its frame header, and go to the client in one
// write. Nothing is allocated per packet. A packet longer than a frame can carry (4095 bytes) is dropped.
std::unique_ptr<FrameEndpoint> MakeTunEndpoint(TunDevice& device, const PeerFrameCodec& codec);

}  // namespace qvpeer
