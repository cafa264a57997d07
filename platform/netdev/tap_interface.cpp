#include "platform/netdev/tap_interface.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/netdev/interface_name.h"
#include "platform/netdev/offload_cutter.h"

namespace qv::platform {
namespace {

constexpr const char* kTunDevice = "/dev/net/tun";

// The virtio-net header that comes before every packet read or written (its smallest
// form, in the machine's byte order). Linux's own header does not compile as C++.
struct VnetHeader {
    uint8_t flags;
    uint8_t gsoType;
    uint16_t headerLength;
    uint16_t gsoSize;
    uint16_t checksumStart;
    uint16_t checksumOffset;
};
static_assert(sizeof(VnetHeader) == 10);
constexpr int kVnetHeaderSize = sizeof(VnetHeader);
constexpr uint8_t kNeedsChecksum = 1;
constexpr uint8_t kGsoNone = 0, kGsoTcp4 = 1, kGsoTcp6 = 4, kGsoEcn = 0x80;
// The largest packet the stack hands over with segmentation offload, Ethernet header
// included, and room to tell a longer one.
constexpr size_t kMaxOffloadedPacket = 14 + 65536 + 64;
constexpr unsigned kOffloads = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN;

OffloadInfo ReadOffloadInfo(const VnetHeader& header) {
    OffloadInfo info;
    info.needsChecksum = (header.flags & kNeedsChecksum) != 0;
    info.checksumStart = header.checksumStart;
    info.checksumOffset = header.checksumOffset;
    info.gsoSize = header.gsoSize;
    switch (header.gsoType & ~kGsoEcn) {
        case kGsoNone:
            info.segmentation = OffloadInfo::Segmentation::kNone;
            break;
        case kGsoTcp4:
            info.segmentation = OffloadInfo::Segmentation::kTcp4;
            break;
        case kGsoTcp6:
            info.segmentation = OffloadInfo::Segmentation::kTcp6;
            break;
        default:
            info.segmentation = OffloadInfo::Segmentation::kOther;
    }
    return info;
}

Status Ioctl(int fd, unsigned long request, long argument) {
    if (::ioctl(fd, request, argument) != 0) return ErrorFromErrno(errno);
    return {};
}

}  // namespace

struct TapInterface::Reading {
    bool offloading = false;
    std::vector<uint8_t> packet = std::vector<uint8_t>(kMaxOffloadedPacket);
    OffloadCutter cutter;
};

TapInterface::TapInterface() = default;
TapInterface::TapInterface(UniqueFd fd, std::string name)
    : fd_(std::move(fd)), name_(std::move(name)), reading_(std::make_unique<Reading>()) {}
TapInterface::~TapInterface() = default;
TapInterface::TapInterface(TapInterface&&) noexcept = default;
TapInterface& TapInterface::operator=(TapInterface&&) noexcept = default;

Result<TapInterface> TapInterface::Open(const std::string& name) {
    if (!IsValidInterfaceName(name)) return Error{win32::kInvalidName};
    UniqueFd fd(::open(kTunDevice, O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) return ErrorFromErrno(errno);
    ifreq request{};
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    request.ifr_flags = IFF_TAP | IFF_NO_PI | IFF_NO_CARRIER | IFF_VNET_HDR;
    if (::ioctl(fd.Get(), TUNSETIFF, &request) != 0) {
        if (errno == EBUSY) return Error{win32::kBusy};
        if (errno == EPERM) return Error{win32::kAccessDenied};
        return ErrorFromErrno(errno);
    }
    int headerSize = kVnetHeaderSize;
    if (::ioctl(fd.Get(), TUNSETVNETHDRSZ, &headerSize) != 0) return ErrorFromErrno(errno);
    TapInterface tap(std::move(fd), name);
    // A kernel without them hands over plain frames (with the header all zero).
    tap.reading_->offloading = Ioctl(tap.fd_.Get(), TUNSETOFFLOAD, kOffloads).ok();
    if (auto persist = Ioctl(tap.fd_.Get(), TUNSETPERSIST, 1); !persist) return persist.error();
    // An interface that was there already keeps the carrier it had; start without.
    if (auto carrier = tap.SetCarrier(false); !carrier) return carrier.error();
    return tap;
}

Status TapInterface::SetCarrier(bool on) const {
    int value = on ? 1 : 0;
    if (::ioctl(fd_.Get(), TUNSETCARRIER, &value) != 0) return ErrorFromErrno(errno);
    return {};
}

bool TapInterface::Offloading() const { return reading_ && reading_->offloading; }

Result<size_t> TapInterface::ReadFrame(std::span<uint8_t> buffer) const {
    Reading& r = *reading_;
    for (;;) {
        // The frames of the last packet first.
        if (size_t n = r.cutter.Next(buffer)) return n;
        VnetHeader header{};
        iovec parts[2] = {{&header, sizeof(header)}, {r.packet.data(), r.packet.size()}};
        ssize_t n = ::readv(fd_.Get(), parts, 2);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return Error{win32::kIoPending};
            return ErrorFromErrno(errno);
        }
        const size_t length = static_cast<size_t>(std::max<ssize_t>(n - kVnetHeaderSize, 0));
        // A packet longer than the stack ever hands over, or one that cannot be cut, is
        // dropped, as a card drops what it cannot send.
        if (length == 0 || length >= r.packet.size()) continue;
        (void)r.cutter.Start(ReadOffloadInfo(header), std::span(r.packet).first(length));
    }
}

Status TapInterface::WriteFrame(std::span<const uint8_t> header, std::span<const uint8_t> rest) const {
    // A frame from the wire: checksums as they came, nothing to segment.
    VnetHeader none{};
    iovec parts[3] = {{&none, sizeof(none)},
                      {const_cast<uint8_t*>(header.data()), header.size()},
                      {const_cast<uint8_t*>(rest.data()), rest.size()}};
    for (;;) {
        ssize_t n = ::writev(fd_.Get(), parts, rest.empty() ? 2 : 3);
        if (n >= 0) return {};
        if (errno == EINTR) continue;
        return ErrorFromErrno(errno);
    }
}

Status TapInterface::MakeTransient() const { return Ioctl(fd_.Get(), TUNSETPERSIST, 0); }

bool TapAvailable() {
    UniqueFd fd(::open(kTunDevice, O_RDWR | O_CLOEXEC));
    return fd.Valid();
}

}  // namespace qv::platform
