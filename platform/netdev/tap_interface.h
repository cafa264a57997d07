#pragma once

#include <memory>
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
//
// The card it plays takes checksum and TCP segmentation offloads (where the kernel
// allows them): the stack hands over large TCP segments with their checksums open, in
// one read instead of one a frame, and ReadFrame cuts them into the frames of the MTU,
// checksums filled, as a card would on the wire.
class TapInterface {
public:
    TapInterface();
    ~TapInterface();
    TapInterface(TapInterface&&) noexcept;
    TapInterface& operator=(TapInterface&&) noexcept;

    // Attaches to the interface, creating it when missing. kAccessDenied without the
    // right to, kBusy while another process holds it, kInvalidName for a bad name.
    static Result<TapInterface> Open(const std::string& name);

    Status SetCarrier(bool on) const;
    // Takes one frame without waiting: its length; kIoPending when none waits. A frame
    // longer than the buffer is cut. Not for two threads at once.
    Result<size_t> ReadFrame(std::span<uint8_t> buffer) const;
    // Whether the stack hands over offloaded packets.
    bool Offloading() const;
    // Hands one frame, given in two parts, to the kernel as received on the interface.
    Status WriteFrame(std::span<const uint8_t> header, std::span<const uint8_t> rest) const;
    // The interface goes away once this process lets go of it (the adapter was removed).
    Status MakeTransient() const;

    WaitItem Readable() const { return {fd_.Get(), WaitItem::Kind::kReadable}; }
    const std::string& name() const { return name_; }
    bool Valid() const { return fd_.Valid(); }

private:
    struct Reading;
    TapInterface(UniqueFd fd, std::string name);

    UniqueFd fd_;
    std::string name_;
    std::unique_ptr<Reading> reading_;  // the packet being cut into frames
};

// Whether this machine can make TAP interfaces at all (/dev/net/tun is there and opens).
bool TapAvailable();

}  // namespace qv::platform
