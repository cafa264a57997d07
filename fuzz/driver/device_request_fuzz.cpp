// The adapter device's requests as a program could send them, in any order and with any
// sizes and contents, mixed with frames from the stack and the watchdog's time: every
// request completes exactly once, with data no longer than asked for, and the
// completion rules hold.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "driver/zrdrv.h"
#include "platform/ndis/error_log.h"

namespace {

// Stands in for the network stack above the adapter. Send completions and status are dropped, but
// each received frame must arrive as one Ethernet header plus a lookahead holding the whole
// remainder, so packetSize leaves the header out.
class QuietStack : public ndis::StackSide {
public:
    void SendComplete(ndis::Packet*, ndis::StatusCode) override {}
    void IndicateStatus(ndis::StatusCode) override {}
    qv::platform::Status IndicateReceive(std::span<const uint8_t> header, std::span<const uint8_t> lookahead,
                                         uint32_t packetSize) override {
        if (header.size() != ZRDRV_ETHERNET_HEADER_LENGTH || lookahead.size() != packetSize) std::abort();
        return {};
    }
};

// Member order matters: timers is built from clock, and the driver is given pointers to timers and
// log, so those are declared first and destroyed last.
struct Harness {
    Harness() {
        driver = std::make_unique<ndis::DriverObject>(ndis::DriverOptions{timers.get(), &log, nullptr});
        if (DriverEntry(driver.get(), u"fuzz") != NDIS_STATUS_SUCCESS) std::abort();
        // The same id ends the device name that each run opens, so the two strings must change
        // together.
        config.Set(ZRDRV_NET_CFG_INSTANCE_ID, std::string("{FUZZ}"));
        config.Set("TxNum", 4u);
        adapter = driver->AddAdapter("qv0", config, stack).adapter;
        if (!adapter) std::abort();
    }

    qv::platform::ManualClock clock;
    std::unique_ptr<ndis::TimerQueue> timers = ndis::TimerQueue::CreateDriven(clock);
    ndis::RecordingErrorLog log;
    QuietStack stack;
    ndis::MemoryConfigSource config;
    std::unique_ptr<ndis::DriverObject> driver;
    std::shared_ptr<ndis::MiniportAdapter> adapter;
};

// A cursor over the fuzz bytes that never reads past the end: once they run out, Byte gives 0 and
// Bytes gives what is left, possibly nothing.
struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t Byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    std::vector<uint8_t> Bytes(size_t count) {
        count = std::min(count, size);
        std::vector<uint8_t> out(data, data + count);
        data += count;
        size -= count;
        return out;
    }
};

constexpr uint32_t kCodes[] = {IOCTL_ZRDRV_NOTIFY_CONNECT, IOCTL_ZRDRV_ECHO, IOCTL_ZRDRV_GET_MAC_ADDRESS,
                               IOCTL_ZRDRV_SET_MAC_ADDRESS, 0x00222008};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once per process, so the adapter and its clock carry over from one input to the next,
    // while the sink and the handle are new each run.
    static Harness harness;
    const uint64_t violations = ndis::ProtocolViolations();
    ndis::CompletionQueue sink;
    auto opened = harness.driver->OpenDevice("ZR32{FUZZ}", sink);
    if (!opened || !opened->handle) std::abort();
    auto handle = opened->handle;

    Input in{data, size};
    // Packets point into these byte vectors, so both lists must live until Close has given the
    // packets back. Holding each vector by pointer keeps its address fixed as the list grows.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> frames;
    std::vector<std::unique_ptr<ndis::Packet>> packets;
    std::vector<std::pair<uint64_t, uint32_t>> submitted;  // id, output length
    uint64_t id = 0;
    // Every pass consumes at least the selector byte, so the loop ends; the cap of 256 counts
    // accepted requests only.
    while (in.size > 0 && submitted.size() < 256) {
        switch (in.Byte() % 6) {
            case 0: {
                uint32_t length = in.Word() % 5000;
                // The id advances even when the request is refused, so ids stay unique, and only
                // accepted ones are owed a completion.
                if (handle->Read(++id, length)) submitted.emplace_back(id, length);
                break;
            }
            case 1:
                if (handle->Write(++id, in.Bytes(in.Word() % 5000))) submitted.emplace_back(id, 0);
                break;
            case 2: {
                uint32_t code = kCodes[in.Byte() % std::size(kCodes)];
                std::vector<uint8_t> input = in.Bytes(in.Byte() % 12);
                uint32_t output = in.Byte() % 12;
                if (handle->DeviceControl(++id, code, input, output)) submitted.emplace_back(id, output);
                break;
            }
            case 3:
                // Picks an id already used, which may be finished or refused by now: with id 3,
                // byte 5 gives 1 + 5 % 3 = 3.
                if (id > 0) handle->Cancel(1 + in.Byte() % id);
                break;
            case 4: {
                frames.push_back(std::make_unique<std::vector<uint8_t>>(in.Bytes(in.Word() % 4200)));
                auto packet = std::make_unique<ndis::Packet>();
                const auto& bytes = *frames.back();
                // Cuts the frame across two buffers: 60 bytes and a split byte of 70 give 10 and
                // 50. A split of 0 leaves the first buffer empty.
                size_t split = bytes.empty() ? 0 : in.Byte() % bytes.size();
                packet->Buffers = {{bytes.data(), split}, {bytes.data() + split, bytes.size() - split}};
                ndis::Packet* p = packet.get();
                packets.push_back(std::move(packet));
                harness.adapter->SendPackets(std::span<ndis::Packet* const>(&p, 1));
                break;
            }
            default:
                // Moves the timers by up to 65535 ms, so timeouts depend on the input and not on
                // real time.
                harness.timers->Advance(std::chrono::milliseconds(in.Word()));
        }
    }
    handle->Close();  // also gives back every packet still queued
    for (const auto& [request, output] : submitted) {
        // Checked after Close, by when requests still pending must have completed too. Writes were
        // recorded with output 0, so any data returned for one aborts.
        if (sink.TimesCompleted(request) != 1) std::abort();
        auto done = sink.Take(request);
        if (done->data.size() > done->information || done->data.size() > output) std::abort();
    }
    if (ndis::ProtocolViolations() != violations) std::abort();
    return 0;
}
