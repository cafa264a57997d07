/*
 * Records what the driver reports upward and runs one adapter through a test. SetUp loads the
 * driver, TryStart or Start adds the adapter, and Open or TryOpen yields handles; Read, Write and
 * Control then issue a request under an id and wait in sink_ for its completion. FakeStack keeps
 * its records under one mutex, because calls can come from another thread while the test looks.
 * TearDown closes handles, then drops adapter and driver, and only then checks for leftovers.
 */
#include "tests/driver/driver_fixture.h"

#include <stdexcept>

namespace zrdrv_test {

using namespace std::chrono_literals;

void FakeStack::SendComplete(ndis::Packet* packet, ndis::StatusCode status) {
    {
        std::lock_guard lock(mutex_);
        completions_.emplace_back(packet, status);
    }
    // Notified after the lock is released, so a woken waiter does not block at once on mutex_.
    changed_.notify_all();
}

void FakeStack::IndicateStatus(ndis::StatusCode status) {
    std::lock_guard lock(mutex_);
    statuses_.push_back(status);
}

qv::platform::Status FakeStack::IndicateReceive(std::span<const uint8_t> header,
                                                std::span<const uint8_t> lookahead, uint32_t packetSize) {
    std::lock_guard lock(mutex_);
    // In both fault modes the frame is not recorded; the guard frees the mutex as the exception
    // unwinds.
    if (mode_ == ReceiveMode::kThrow) throw std::runtime_error("stack fault");
    if (mode_ == ReceiveMode::kFail) return qv::platform::Error{qv::platform::win32::kGenFailure};
    EXPECT_EQ(header.size(), 14u);
    // The lookahead must hold everything after the header: a 60-byte frame comes as 14 + 46 with
    // packetSize 46. A mismatch fails the test but the frame is still kept.
    EXPECT_EQ(packetSize, lookahead.size());
    std::vector<uint8_t> frame(header.begin(), header.end());
    frame.insert(frame.end(), lookahead.begin(), lookahead.end());
    frames_.push_back(std::move(frame));
    return {};
}

void FakeStack::SetReceiveMode(ReceiveMode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

// Compares addresses without dereferencing them. A packet completed twice gives two entries, one
// never completed gives none.
std::vector<ndis::StatusCode> FakeStack::StatusesOf(const ndis::Packet* packet) const {
    std::lock_guard lock(mutex_);
    std::vector<ndis::StatusCode> statuses;
    for (const auto& [p, status] : completions_) {
        if (p == packet) statuses.push_back(status);
    }
    return statuses;
}

size_t FakeStack::SendCompletions() const {
    std::lock_guard lock(mutex_);
    return completions_.size();
}

bool FakeStack::WaitForSendCompletions(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts since the stack was made, not since this call, so completions that came earlier
    // satisfy it at once. False means the timeout passed first.
    return changed_.wait_for(lock, timeout, [&] { return completions_.size() >= count; });
}

std::vector<ndis::StatusCode> FakeStack::StatusIndications() const {
    std::lock_guard lock(mutex_);
    return statuses_;
}

std::vector<std::vector<uint8_t>> FakeStack::ReceivedFrames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::unique_ptr<Frame> MakeFrame(size_t length, uint8_t seed, std::vector<size_t> split) {
    auto frame = std::make_unique<Frame>();
    frame->bytes.resize(length);
    // Wraps modulo 256: seed 1 gives 1, 8, 15, and 4 at index 37. As 7 is odd, values repeat only
    // after 256 bytes, so misplaced data shows.
    for (size_t i = 0; i < length; ++i) frame->bytes[i] = static_cast<uint8_t>(seed + i * 7);
    if (split.empty()) split = {length};
    size_t offset = 0;
    // The parts must not add up to more than length. With length 60 and split {14, 46} the buffers
    // start at offsets 0 and 14. They point into bytes, which must not be resized afterwards.
    for (size_t part : split) {
        frame->packet.Buffers.emplace_back(frame->bytes.data() + offset, part);
        offset += part;
    }
    return frame;
}

std::vector<uint8_t> Bytes32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

uint64_t LittleEndian(const std::vector<uint8_t>& bytes, size_t count) {
    uint64_t value = 0;
    // Widened before the shift, since an int cannot be shifted by 32 or more. count may be at most
    // 8 and at most bytes.size(); {0x4A, 0x05} gives 1354.
    for (size_t i = 0; i < count; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return value;
}

void DriverTest::SetUp() {
    ndis::FaultPlan::Global().Reset();
    // The count is global and may carry over from earlier tests, so TearDown compares with this
    // value instead of zero.
    violations_ = ndis::ProtocolViolations();
    // Must come before the driver object is made, which gets the raw pointer.
    if (ThreadedTimers()) timers_ = ndis::TimerQueue::CreateThreaded();
    driver_ = std::make_unique<ndis::DriverObject>(ndis::DriverOptions{timers_.get(), &errorLog_, nullptr});
    ASSERT_EQ(DriverEntry(driver_.get(), u"\\Registry\\Machine\\System\\qvdrv"), NDIS_STATUS_SUCCESS);
    config_.Set(ZRDRV_NET_CFG_INSTANCE_ID, std::string(kInstanceId));
}

void DriverTest::TearDown() {
    for (auto& handle : handles_) handle->Close();
    handles_.clear();
    adapter_.reset();
    driver_.reset();
    ndis::FaultPlan::Global().Reset();
    EXPECT_EQ(ndis::LiveAllocations(ZRDRV_POOL_TAG), 0u);
    EXPECT_EQ(ndis::ProtocolViolations(), violations_);
    EXPECT_EQ(g_ZrDrv.AdapterList, nullptr);
}

ndis::DriverObject::AdapterStart DriverTest::TryStart(std::vector<uint32_t> media) {
    auto start = driver_->AddAdapter("qv0", config_, stack_, std::move(media));
    // A failed start leaves adapter_ as it was.
    if (start.adapter) adapter_ = start.adapter;
    return start;
}

void DriverTest::Start() {
    // A failed ASSERT in here ends only this helper; the calling test runs on.
    auto start = TryStart();
    ASSERT_EQ(start.status, NDIS_STATUS_SUCCESS);
    ASSERT_NE(Context(), nullptr);
}

void DriverTest::Halt() {
    driver_->RemoveAdapter(adapter_);
    adapter_.reset();
}

ndis::StatusCode DriverTest::TryOpen() {
    auto opened = driver_->OpenDevice(kDeviceName, sink_);
    if (!opened) return STATUS_INVALID_DEVICE_REQUEST;
    // Kept so that TearDown closes it even if the test does not.
    if (opened->handle) handles_.push_back(opened->handle);
    return opened->status;
}

std::shared_ptr<ndis::DeviceHandle> DriverTest::Open() {
    auto opened = driver_->OpenDevice(kDeviceName, sink_);
    // EXPECT, because ASSERT needs a function returning void; hence the separate null return.
    EXPECT_TRUE(opened);
    if (!opened) return nullptr;
    EXPECT_EQ(opened->status, STATUS_SUCCESS);
    if (opened->handle) handles_.push_back(opened->handle);
    return opened->handle;
}

ndis::Completion DriverTest::Await(uint64_t id) {
    auto done = sink_.WaitFor(id, 5s);
    EXPECT_TRUE(done) << "request " << id << " did not complete";
    // After a timeout the caller gets status 0xFFFFFFFF, so its own checks can go on without an
    // empty optional.
    return done.value_or(ndis::Completion{id, 0xFFFFFFFF, 0, {}});
}

Frame* DriverTest::NewFrame(size_t length, uint8_t seed, std::vector<size_t> split) {
    // The vector holds pointers, so earlier Frame addresses stay valid as it grows.
    frames_.push_back(MakeFrame(length, seed, std::move(split)));
    return frames_.back().get();
}

void DriverTest::Send(const std::vector<Frame*>& frames) {
    std::vector<ndis::Packet*> packets;
    for (Frame* frame : frames) packets.push_back(&frame->packet);
    ASSERT_TRUE(adapter_->SendPackets(packets));
}

ndis::Completion DriverTest::Read(const std::shared_ptr<ndis::DeviceHandle>& handle, uint64_t id,
                                  uint32_t length) {
    EXPECT_TRUE(handle->Read(id, length));
    return Await(id);
}

ndis::Completion DriverTest::Write(const std::shared_ptr<ndis::DeviceHandle>& handle, uint64_t id,
                                   std::vector<uint8_t> frame) {
    EXPECT_TRUE(handle->Write(id, std::move(frame)));
    return Await(id);
}

ndis::Completion DriverTest::Control(const std::shared_ptr<ndis::DeviceHandle>& handle, uint64_t id,
                                     uint32_t code, std::vector<uint8_t> input, uint32_t outputLength) {
    EXPECT_TRUE(handle->DeviceControl(id, code, input, outputLength));
    return Await(id);
}

void DriverTest::NotifyConnect(const std::shared_ptr<ndis::DeviceHandle>& handle, uint32_t flag) {
    // These ids count up from 1000; ids a test picks itself should stay clear of them.
    auto done = Control(handle, nextId_++, IOCTL_ZRDRV_NOTIFY_CONNECT, Bytes32(flag), 4);
    EXPECT_EQ(done.status, STATUS_SUCCESS);
}

QueryResult DriverTest::Query(NDIS_OID oid, size_t length) {
    // Filled with marks, so a length or byte the driver left untouched can be told from one it set
    // to zero.
    QueryResult result{0, 0xEEEE, 0xEEEE, std::vector<uint8_t>(length, 0xAA)};
    result.status = adapter_->QueryInformation(oid, result.bytes, &result.written, &result.needed);
    return result;
}

NDIS_STATUS DriverTest::Set(NDIS_OID oid, std::vector<uint8_t> bytes, uint32_t* bytesRead) {
    uint32_t read = 0xEEEE, needed = 0xEEEE;
    NDIS_STATUS status = adapter_->SetInformation(oid, bytes, &read, &needed);
    // Checked on refused calls too: a set must report zero bytes needed whatever its status.
    EXPECT_EQ(needed, 0u);
    if (bytesRead) *bytesRead = read;
    return status;
}

}  // namespace zrdrv_test
