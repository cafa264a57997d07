#include "tests/peers/tunnel_peer/tun_bridge.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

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
        // A packet the stack refuses (not IP, say) or has no room for is lost, as on a wire.
        for (const PeerFrame& frame : frames) {
            while (::write(device_.fd(), frame.payload.data(), frame.payload.size()) < 0 && errno == EINTR) {
            }
        }
    }

    int SourceFd() const override { return device_.Owns(token_) ? device_.fd() : -1; }

    void OnSourceReadable(FrameOut& out) override {
        size_t header = codec_.headerSize();
        size_t used = 0;
        for (size_t i = 0; i < kRunPackets; ++i) {
            char* packet = run_.data() + used + header;
            // One byte more than a frame carries, to tell a packet that is too long.
            size_t room = std::min(run_.size() - used - header, PeerFrameCodec::LENGTH_MAX + 1);
            ssize_t n = ::read(device_.fd(), packet, room);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (static_cast<size_t>(n) > PeerFrameCodec::LENGTH_MAX) continue;
            codec_.WriteHeader(PeerFrameCodec::TYPE_DATA, static_cast<size_t>(n), run_.data() + used);
            used += header + static_cast<size_t>(n);
            if (run_.size() - used < header + PeerFrameCodec::LENGTH_MAX + 1) break;
        }
        if (used > 0) out.SendWire(std::string_view(run_.data(), used), true);
    }

private:
    TunDevice& device_;
    const PeerFrameCodec& codec_;
    uint64_t token_;
    std::vector<char> run_;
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
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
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
