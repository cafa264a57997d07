#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/zrdrv.h"
#include "platform/ndis/error_log.h"
#include "platform/ndis/fault_plan.h"

namespace zrdrv_test {

// The network stack above the adapter, as far as the tests need it: it keeps every
// completion, indication and received frame, and can fault on received frames.
class FakeStack : public ndis::StackSide {
public:
    enum class ReceiveMode { kAccept, kFail, kThrow };

    void SendComplete(ndis::Packet* packet, ndis::StatusCode status) override;
    void IndicateStatus(ndis::StatusCode status) override;
    qv::platform::Status IndicateReceive(std::span<const uint8_t> header, std::span<const uint8_t> lookahead,
                                         uint32_t packetSize) override;

    void SetReceiveMode(ReceiveMode mode);
    // Every status the packet was completed with, in order.
    std::vector<ndis::StatusCode> StatusesOf(const ndis::Packet* packet) const;
    size_t SendCompletions() const;
    bool WaitForSendCompletions(size_t count, std::chrono::milliseconds timeout) const;
    std::vector<ndis::StatusCode> StatusIndications() const;
    std::vector<std::vector<uint8_t>> ReceivedFrames() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<const ndis::Packet*, ndis::StatusCode>> completions_;
    std::vector<ndis::StatusCode> statuses_;
    std::vector<std::vector<uint8_t>> frames_;
    ReceiveMode mode_ = ReceiveMode::kAccept;
};

// A frame the stack sends: its bytes and the packet describing them, split into
// buffers of the given sizes.
struct Frame {
    std::vector<uint8_t> bytes;
    ndis::Packet packet;
};
std::unique_ptr<Frame> MakeFrame(size_t length, uint8_t seed = 1, std::vector<size_t> split = {});

struct QueryResult {
    NDIS_STATUS status;
    uint32_t written;
    uint32_t needed;
    std::vector<uint8_t> bytes;  // the whole buffer after the call
};

// One driver with one adapter (started on request), a driven watchdog clock, the fake
// stack and a recording error log. Tear-down checks that every pool allocation came
// back and that no dispatch routine broke the completion rules.
class DriverTest : public ::testing::Test {
protected:
    static constexpr const char* kInstanceId = "{4d36e972-e325-11ce-bfc1-08002be10318}";
    static constexpr const char* kDeviceName = "ZR32{4D36E972-E325-11CE-BFC1-08002BE10318}";

    void SetUp() override;
    void TearDown() override;
    // The watchdog on the system clock and a thread of its own, for the race tests.
    virtual bool ThreadedTimers() const { return false; }

    ndis::DriverObject::AdapterStart TryStart(std::vector<uint32_t> media = {ndis::kMedium802_3});
    void Start();
    void Halt();
    ZRDRV_ADAPTER* Context() const { return g_ZrDrv.AdapterList; }

    std::shared_ptr<ndis::DeviceHandle> Open();
    ndis::StatusCode TryOpen();
    ndis::Completion Await(uint64_t id);
    bool Completed(uint64_t id) { return sink_.TimesCompleted(id) != 0; }

    // A frame that lives as long as the test, so that the driver may still hold it in
    // the tear-down.
    Frame* NewFrame(size_t length, uint8_t seed = 1, std::vector<size_t> split = {});
    void Send(const std::vector<Frame*>& frames);
    ndis::Completion Read(const std::shared_ptr<ndis::DeviceHandle>& handle, uint64_t id, uint32_t length);
    ndis::Completion Write(const std::shared_ptr<ndis::DeviceHandle>& handle, uint64_t id,
                           std::vector<uint8_t> frame);
    ndis::Completion Control(const std::shared_ptr<ndis::DeviceHandle>& handle, uint64_t id, uint32_t code,
                             std::vector<uint8_t> input, uint32_t outputLength);
    void NotifyConnect(const std::shared_ptr<ndis::DeviceHandle>& handle, uint32_t flag);

    QueryResult Query(NDIS_OID oid, size_t length);
    NDIS_STATUS Set(NDIS_OID oid, std::vector<uint8_t> bytes, uint32_t* bytesRead = nullptr);

    qv::platform::ManualClock clock_;
    std::unique_ptr<ndis::TimerQueue> timers_ = ndis::TimerQueue::CreateDriven(clock_);
    ndis::RecordingErrorLog errorLog_;
    FakeStack stack_;
    ndis::MemoryConfigSource config_;
    ndis::CompletionQueue sink_;
    std::vector<std::unique_ptr<Frame>> frames_;
    std::unique_ptr<ndis::DriverObject> driver_;
    std::shared_ptr<ndis::MiniportAdapter> adapter_;
    std::vector<std::shared_ptr<ndis::DeviceHandle>> handles_;
    uint64_t violations_ = 0;
    uint64_t nextId_ = 1000;
};

std::vector<uint8_t> Bytes32(uint32_t value);
uint64_t LittleEndian(const std::vector<uint8_t>& bytes, size_t count);

}  // namespace zrdrv_test
