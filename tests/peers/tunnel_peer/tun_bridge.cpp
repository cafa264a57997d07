#include "tests/peers/tunnel_peer/tun_bridge.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/peers/tunnel_peer/tcp_coalescer.h"

namespace qvpeer {
namespace {

constexpr size_t kRunPackets = 64;

class TunEndpoint : public FrameEndpoint {
public:
    TunEndpoint(TunDevice& device, const PeerFrameCodec& codec)
        : device_(device),
          codec_(codec),
          token_(device.Claim()),
          run_(kRunPackets * (codec.headerSize() + PeerFrameCodec::LENGTH_MAX)) {}

    void OnFrames(std::span<const PeerFrame> frames, FrameOut& /*out*/) override {
        packets_.clear();
        for (const PeerFrame& frame : frames) packets_.push_back(frame.payload);
        // A packet the stack refuses (not IP, say) or has no room for is lost, as on a wire.
        for (const TcpCoalescer::Run& run : coalescer_.Join(packets_)) {
            parts_.clear();
            parts_.push_back({const_cast<uint8_t*>(run.vnet), TcpCoalescer::kHeaderSize});
            if (run.count == 1) {
                Add(packets_[run.first]);
            } else {
                parts_.push_back({const_cast<uint8_t*>(run.headers.data()), run.headers.size()});
                for (size_t i = run.first; i < run.first + run.count; ++i)
                    Add(packets_[i].substr(run.headers.size()));
            }
            while (::writev(device_.fd(), parts_.data(), static_cast<int>(parts_.size())) < 0 &&
                   errno == EINTR) {
            }
        }
    }

    int SourceFd() const override { return device_.Owns(token_) ? device_.fd() : -1; }

    void OnSourceReadable(FrameOut& out) override {
        size_t header = codec_.headerSize();
        size_t used = 0;
        // Asked before each read: a connection that linked since may have taken the device
        // while this one was already awake for it.
        for (size_t i = 0; i < kRunPackets && device_.Owns(token_); ++i) {
            char* packet = run_.data() + used + header;
            // One byte more than a frame carries, to tell a packet that is too long.
            size_t room = std::min(run_.size() - used - header, PeerFrameCodec::LENGTH_MAX + 1);
            char vnet[TcpCoalescer::kHeaderSize];
            iovec parts[2] = {{vnet, sizeof(vnet)}, {packet, room}};
            ssize_t n = ::readv(device_.fd(), parts, 2);
            if (n < 0 && errno == EINTR) continue;
            n -= static_cast<ssize_t>(sizeof(vnet));
            if (n <= 0) break;
            if (static_cast<size_t>(n) > PeerFrameCodec::LENGTH_MAX) continue;
            codec_.WriteHeader(PeerFrameCodec::TYPE_DATA, static_cast<size_t>(n), run_.data() + used);
            used += header + static_cast<size_t>(n);
            if (run_.size() - used < header + PeerFrameCodec::LENGTH_MAX + 1) break;
        }
        if (used > 0) out.SendWire(std::string_view(run_.data(), used), true);
    }

private:
    void Add(std::string_view bytes) { parts_.push_back({const_cast<char*>(bytes.data()), bytes.size()}); }

    TunDevice& device_;
    const PeerFrameCodec& codec_;
    uint64_t token_;
    std::vector<char> run_;
    std::vector<std::string_view> packets_;
    std::vector<iovec> parts_;
    TcpCoalescer coalescer_;
};

}  // namespace

std::unique_ptr<TunDevice> TunDevice::Open(const std::string& name, std::string* why) {
    if (name.empty() || name.size() >= IFNAMSIZ) {
        *why = "the TUN device name must have 1 to " + std::to_string(IFNAMSIZ - 1) + " characters";
        return nullptr;
    }
    int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
        return nullptr;
    }
    ifreq request{};
    // With the virtio-net header: runs of the client's TCP segments go to the stack as one
    // large segment each (see TcpCoalescer); what the stack sends comes whole, one packet
    // a frame, since no offload is asked for.
    request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
    std::memcpy(request.ifr_name, name.data(), name.size());
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        *why = "cannot attach the TUN device " + name + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<TunDevice>(new TunDevice(fd, name));
}

TunDevice::~TunDevice() { ::close(fd_); }

std::unique_ptr<FrameEndpoint> MakeTunEndpoint(TunDevice& device, const PeerFrameCodec& codec) {
    return std::make_unique<TunEndpoint>(device, codec);
}

}  // namespace qvpeer
