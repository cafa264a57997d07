#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>
#include <string>

#include "driver/host/adapter_link.h"
#include "driver/host/driver_key_config.h"
#include "driver/host/link_writer.h"
#include "platform/base/event.h"
#include "platform/base/thread.h"
#include "platform/ndis/miniport.h"
#include "platform/netdev/device_store.h"

namespace qv::drvhost {

// One started adapter of the driver: the network stack's side of it on its link.
// Frames the stack sends on the link go to the driver's send handler; frames the
// driver indicates go out on the link; media state indications switch the carrier.
class HostedAdapter : public platform::ndis::StackSide {
public:
    HostedAdapter(platform::ndis::DriverObject& driver, const platform::DeviceStore& store,
                  platform::NetDevice device, AdapterLink& link);
    ~HostedAdapter() override;

    // Initializes the adapter (the driver reads its driver key), sets the link up with
    // the adapter's address and MTU and starts passing frames. The driver's refusal is
    // kGenFailure; InitializeStatus() tells its status.
    Status Start();
    // Halts the adapter: its device goes away, open handles end. The link goes down.
    void Stop();

    uint32_t InitializeStatus() const { return initializeStatus_; }
    const platform::NetDevice& Device() const { return device_; }

    // StackSide
    void SendComplete(platform::ndis::Packet* packet, platform::ndis::StatusCode status) override;
    void IndicateStatus(platform::ndis::StatusCode status) override;
    Status IndicateReceive(std::span<const uint8_t> header, std::span<const uint8_t> lookahead,
                           uint32_t packetSize) override;

private:
    // A frame read from the link, owned here until the driver completes it. Packets are
    // made once and used again, so passing a frame allocates nothing.
    struct OwnedPacket : platform::ndis::Packet {
        std::vector<uint8_t> bytes;
    };
    OwnedPacket* TakePacket();
    void GivePacket(OwnedPacket* packet);

    Result<uint32_t> QueryDword(uint32_t oid);
    void ReadLoop();
    // False when the adapter is stopping.
    bool PassFrame(std::span<const uint8_t> frame);

    platform::ndis::DriverObject& driver_;
    const platform::NetDevice device_;
    DriverKeyConfig config_;
    const platform::DeviceStore& store_;
    AdapterLink& link_;
    std::shared_ptr<platform::ndis::MiniportAdapter> adapter_;
    uint32_t initializeStatus_ = 0;
    std::optional<platform::Event> stop_;
    platform::Thread reader_;
    std::unique_ptr<LinkWriter> writer_;

    std::mutex packetsMutex_;
    std::vector<std::unique_ptr<OwnedPacket>> packets_;  // every packet made
    std::vector<OwnedPacket*> freePackets_;

    // While a reader on the device takes frames and the driver's send queue is full, a
    // frame read from the link waits here for room, and the link's later frames wait in
    // the kernel's queue, instead of being dropped. Without a reader (none took a frame
    // since the driver's watchdog last emptied its queue) frames are passed on at once
    // and the driver drops what it has no room for, as it always did.
    std::optional<platform::Event> room_;  // auto-reset: the driver completed a frame
    std::atomic<bool> wantRoom_{false};
    std::atomic<bool> framesTaken_{false};
    std::atomic<platform::ndis::Packet*> offering_{nullptr};  // the frame being passed
    std::atomic<bool> refused_{false};                        // ... was refused for room
};

}  // namespace qv::drvhost
