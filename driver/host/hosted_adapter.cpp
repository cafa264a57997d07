#include "driver/host/hosted_adapter.h"

#include <cstring>

#include "driver/host/completion_batch.h"
#include "driver/zrdrv_ndis.h"
#include "platform/base/debug_output.h"
#include "platform/base/format.h"

namespace qv::drvhost {
namespace {

namespace ndis = platform::ndis;

// Frames longer than any MTU the driver allows are still read whole, so the driver
// (not the read) decides what to do with them.
constexpr size_t kLinkReadBuffer = 65536;
// Frames read from the link in one go; their completions reach the program together.
constexpr size_t kBurstFrames = 64;

void Complain(const std::string& text) { platform::WriteDebugOutput("qvdrvhost: " + text + "\n"); }

}  // namespace

HostedAdapter::HostedAdapter(ndis::DriverObject& driver, const platform::DeviceStore& store,
                             platform::NetDevice device, AdapterLink& link)
    : driver_(driver),
      device_(std::move(device)),
      config_(store.registry(), device_.driverKey),
      store_(store),
      link_(link) {}

HostedAdapter::~HostedAdapter() { Stop(); }

Result<uint32_t> HostedAdapter::QueryDword(uint32_t oid) {
    uint8_t bytes[4] = {};
    uint32_t written = 0, needed = 0;
    if (adapter_->QueryInformation(oid, bytes, &written, &needed) != NDIS_STATUS_SUCCESS || written != 4)
        return platform::Error{platform::win32::kGenFailure};
    uint32_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

Status HostedAdapter::Start() {
    auto stop = platform::Event::Create(platform::Event::Mode::kManualReset);
    if (!stop) return stop.error();
    stop_.emplace(std::move(stop).value());
    auto room = platform::Event::Create(platform::Event::Mode::kAutoReset);
    if (!room) return room.error();
    room_.emplace(std::move(room).value());
    // Before the driver can indicate anything.
    writer_ = std::make_unique<LinkWriter>(link_);
    auto start = driver_.AddAdapter(device_.interfaceName, config_, *this);
    initializeStatus_ = start.status;
    if (start.status != NDIS_STATUS_SUCCESS || !start.adapter) {
        Complain(*platform::Format("%s: the driver refused the adapter (status 0x%08x)",
                                   device_.interfaceName.c_str(), start.status));
        return platform::Error{platform::win32::kGenFailure};
    }
    adapter_ = start.adapter;

    // The link follows what the adapter reports, as the stack would ask it.
    std::array<uint8_t, 6> address{};
    uint32_t written = 0, needed = 0;
    auto frameSize = QueryDword(OID_GEN_MAXIMUM_FRAME_SIZE);
    bool answered = adapter_->QueryInformation(OID_802_3_CURRENT_ADDRESS, address, &written, &needed) ==
                        NDIS_STATUS_SUCCESS &&
                    written == address.size() && frameSize.ok();
    std::string alias;
    if (auto name = store_.ConnectionName(device_.netCfgInstanceId)) alias = *name;
    Status configured = answered ? link_.Configure(address, *frameSize, alias)
                                 : Status(platform::Error{platform::win32::kGenFailure});
    if (configured) configured = writer_->Start();
    if (configured) configured = reader_.Start([this] { ReadLoop(); });
    if (!configured) {
        Complain(device_.interfaceName + ": the interface cannot take the adapter's settings");
        driver_.RemoveAdapter(adapter_);
        adapter_.reset();
        writer_->Stop();
        return configured;
    }
    return {};
}

void HostedAdapter::Stop() {
    if (!adapter_) return;
    // No frame reaches the driver once its halt begins.
    stop_->Set();
    reader_.Join();
    driver_.RemoveAdapter(adapter_);
    adapter_.reset();
    writer_->Stop();
    if (uint64_t lost = writer_->Lost())
        Complain(device_.interfaceName + ": " + std::to_string(lost) + " frames the interface refused were lost");
    (void)link_.SetCarrier(false);
    (void)link_.SetUp(false);
}

void HostedAdapter::ReadLoop() {
    std::vector<uint8_t> buffer(kLinkReadBuffer);
    const platform::WaitItem items[] = {stop_->AsWaitItem(), link_.Readable()};
    for (;;) {
        int ready = platform::WaitForAny(items, std::nullopt);
        if (ready != 1) return;
        CompletionBatchScope batch;
        for (size_t n = 0; n < kBurstFrames; ++n) {
            auto frame = link_.ReadFrame(buffer);
            if (!frame && frame.error().win32 == platform::win32::kIoPending) break;
            if (!frame) {
                // The interface stays as it is for writes; reading it again would only fail again.
                Complain(device_.interfaceName + ": the interface cannot be read; its frames are lost");
                return;
            }
            if (*frame > 0 && !PassFrame(std::span(buffer).first(*frame))) return;
            if (stop_->IsSet()) return;
        }
    }
}

HostedAdapter::OwnedPacket* HostedAdapter::TakePacket() {
    std::lock_guard lock(packetsMutex_);
    if (freePackets_.empty()) {
        packets_.push_back(std::make_unique<OwnedPacket>());
        return packets_.back().get();
    }
    OwnedPacket* packet = freePackets_.back();
    freePackets_.pop_back();
    return packet;
}

void HostedAdapter::GivePacket(OwnedPacket* packet) {
    std::lock_guard lock(packetsMutex_);
    freePackets_.push_back(packet);
}

bool HostedAdapter::PassFrame(std::span<const uint8_t> frame) {
    OwnedPacket* packet = TakePacket();
    // The buffer keeps its capacity between frames.
    packet->bytes.assign(frame.begin(), frame.end());
    packet->Buffers.clear();
    packet->Buffers.emplace_back(packet->bytes);
    ndis::Packet* const packets[] = {packet};
    for (;;) {
        offering_ = packet;
        refused_ = false;
        // The driver may complete the packet before this returns; it is gone then, unless
        // it was refused for room, which the driver does at once and leaves it ours.
        const bool called = adapter_->SendPackets(packets);
        offering_ = nullptr;
        if (!called) {
            SendComplete(packet, NDIS_STATUS_FAILURE);
            break;
        }
        if (!refused_) break;
        if (!framesTaken_) {
            GivePacket(packet);  // nobody reads: dropped, as the driver drops it
            break;
        }
        // Completions signal room from now on; one more try covers those that came before.
        if (!wantRoom_.exchange(true)) continue;
        // The program makes room by taking what was read so far.
        CompletionBatchScope::SendNow();
        const platform::WaitItem items[] = {stop_->AsWaitItem(), room_->AsWaitItem()};
        if (platform::WaitForAny(items, std::nullopt) != 1) {
            GivePacket(packet);
            wantRoom_ = false;
            return false;
        }
    }
    wantRoom_ = false;
    return true;
}

void HostedAdapter::SendComplete(ndis::Packet* packet, ndis::StatusCode status) {
    if (status == NDIS_STATUS_RESOURCES && packet == offering_.load()) {
        refused_ = true;
        return;
    }
    // A frame a reader took means a reader is there; a queue the watchdog emptied means none.
    if (status == NDIS_STATUS_SUCCESS) {
        if (!framesTaken_.load(std::memory_order_relaxed)) framesTaken_ = true;
    } else {
        framesTaken_ = false;
    }
    GivePacket(static_cast<OwnedPacket*>(packet));
    if (wantRoom_.load()) room_->Set();
}

void HostedAdapter::IndicateStatus(ndis::StatusCode status) {
    if (status != NDIS_STATUS_MEDIA_CONNECT && status != NDIS_STATUS_MEDIA_DISCONNECT) return;
    if (!link_.SetCarrier(status == NDIS_STATUS_MEDIA_CONNECT))
        Complain(device_.interfaceName + ": the carrier cannot follow the media state");
}

Status HostedAdapter::IndicateReceive(std::span<const uint8_t> header, std::span<const uint8_t> lookahead,
                                      uint32_t packetSize) {
    if (lookahead.size() < packetSize) return platform::Error{platform::win32::kInvalidParameter};
    return writer_->Write(header, lookahead.first(packetSize));
}

}  // namespace qv::drvhost
