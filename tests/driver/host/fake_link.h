#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/host/adapter_link.h"
#include "platform/base/event.h"

namespace drvhost_test {

using qv::platform::Result;
using qv::platform::Status;

// An interface in memory: frames the test "sends" wait to be read by the host, frames
// the host writes are kept, and the carrier, state and settings are recorded.
class FakeLinkFactory;

class FakeLink : public qv::drvhost::AdapterLink {
public:
    explicit FakeLink(FakeLinkFactory* owner);
    ~FakeLink() override;

    Status Configure(const std::array<uint8_t, 6>& address, uint32_t mtu, const std::string& alias) override;
    Status SetUp(bool up) override;
    Status SetCarrier(bool on) override;
    Status WriteFrame(std::span<const uint8_t> header, std::span<const uint8_t> rest) override;
    Result<size_t> ReadFrame(std::span<uint8_t> buffer) override;
    qv::platform::WaitItem Readable() const override { return readable_.AsWaitItem(); }
    Status MarkRemoved() override;

    // --- for the test
    void Send(std::vector<uint8_t> frame);
    // Frames written from now on are counted, not kept (writing them allocates nothing).
    void CountWrittenOnly();
    // How many frames were written in all, once there are at least count (30 seconds at most).
    size_t WaitForWrittenCount(size_t count) const;
    // Frames sent that the host has not read yet.
    size_t Unread() const;
    std::vector<std::vector<uint8_t>> Written() const;
    // The frames written once there are at least count (the host writes on a thread of
    // its own); what there is after 30 seconds otherwise.
    std::vector<std::vector<uint8_t>> WaitForWritten(size_t count) const;
    bool Carrier() const;
    // Waits until the carrier is as asked; false after two seconds.
    bool WaitForCarrier(bool on) const;
    bool Up() const;
    uint32_t Mtu() const;
    std::array<uint8_t, 6> Address() const;
    std::string Alias() const;
    bool Removed() const;

private:
    FakeLinkFactory* const owner_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    qv::platform::Event readable_;
    std::deque<std::vector<uint8_t>> toHost_;
    std::vector<std::vector<uint8_t>> written_;
    bool countOnly_ = false;
    size_t writtenCount_ = 0;
    bool carrier_ = false;
    bool up_ = false;
    uint32_t mtu_ = 0;
    std::array<uint8_t, 6> address_{};
    std::string alias_;
    bool removed_ = false;
};

// Hands out fake links and keeps a pointer to each, by interface name, while it lives.
class FakeLinkFactory : public qv::drvhost::LinkFactory {
public:
    Result<std::unique_ptr<qv::drvhost::AdapterLink>> Open(const std::string& interfaceName) override;
    // Null once the host let go of it.
    FakeLink* Link(const std::string& interfaceName);
    void Forget(FakeLink* link);
    // Opening this interface fails.
    void Refuse(const std::string& interfaceName);

private:
    std::mutex mutex_;
    std::map<std::string, FakeLink*> links_;
    std::vector<std::string> refused_;
};

}  // namespace drvhost_test
