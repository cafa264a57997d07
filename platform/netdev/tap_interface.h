#pragma once

#include <span>
#include <string>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/base/wait.h"

namespace qv::platform {

// A persistent Linux TAP interface (Ethernet frames, no packet information header),
// held open by the process that plays its network card. Persistent, so that the
// interface and its addresses stay while no process holds it; its carrier is off until
// SetCarrier turns it on, and goes off again when the holder lets go.
class TapInterface {
public:
    TapInterface() = default;

    // Attaches to the interface, creating it when missing. kAccessDenied without the
    // right to, kBusy while another process holds it, kInvalidName for a bad name.
    static Result<TapInterface> Open(const std::string& name);

    Status SetCarrier(bool on) const;
    // Takes one frame without waiting: its length; kIoPending when none waits.
    // A frame longer than the buffer is cut (the kernel drops the rest).
    Result<size_t> ReadFrame(std::span<uint8_t> buffer) const;
    // Hands one frame, given in two parts, to the kernel as received on the interface.
    Status WriteFrame(std::span<const uint8_t> header, std::span<const uint8_t> rest) const;
    // The interface goes away once this process lets go of it (the adapter was removed).
    Status MakeTransient() const;

    WaitItem Readable() const { return {fd_.Get(), WaitItem::Kind::kReadable}; }
    const std::string& name() const { return name_; }
    bool Valid() const { return fd_.Valid(); }

private:
    TapInterface(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

    UniqueFd fd_;
    std::string name_;
};

// Whether this machine can make TAP interfaces at all (/dev/net/tun is there and opens).
bool TapAvailable();

}  // namespace qv::platform
