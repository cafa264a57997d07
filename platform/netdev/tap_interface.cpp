#include "platform/netdev/tap_interface.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "platform/netdev/device_store.h"

namespace qv::platform {
namespace {

constexpr const char* kTunDevice = "/dev/net/tun";

Status Ioctl(int fd, unsigned long request, long argument) {
    if (::ioctl(fd, request, argument) != 0) return ErrorFromErrno(errno);
    return {};
}

}  // namespace

Result<TapInterface> TapInterface::Open(const std::string& name) {
    if (!IsValidInterfaceName(name)) return Error{win32::kInvalidName};
    UniqueFd fd(::open(kTunDevice, O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) return ErrorFromErrno(errno);
    ifreq request{};
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    request.ifr_flags = IFF_TAP | IFF_NO_PI | IFF_NO_CARRIER;
    if (::ioctl(fd.Get(), TUNSETIFF, &request) != 0) {
        if (errno == EBUSY) return Error{win32::kBusy};
        if (errno == EPERM) return Error{win32::kAccessDenied};
        return ErrorFromErrno(errno);
    }
    TapInterface tap(std::move(fd), name);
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

Result<size_t> TapInterface::ReadFrame(std::span<uint8_t> buffer) const {
    for (;;) {
        ssize_t n = ::read(fd_.Get(), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return Error{win32::kIoPending};
        return ErrorFromErrno(errno);
    }
}

Status TapInterface::WriteFrame(std::span<const uint8_t> header, std::span<const uint8_t> rest) const {
    iovec parts[2] = {{const_cast<uint8_t*>(header.data()), header.size()},
                      {const_cast<uint8_t*>(rest.data()), rest.size()}};
    for (;;) {
        ssize_t n = ::writev(fd_.Get(), parts, rest.empty() ? 1 : 2);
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
