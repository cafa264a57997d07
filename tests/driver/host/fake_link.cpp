/*
 * Plays network interfaces in memory, so that a test sits at the wire end while the driver host
 * uses the link as its own. Frames given to Send queue up until ReadFrame takes them; frames given
 * to WriteFrame are kept or just counted, and waiting tests are woken through a condition
 * variable. A mutex in each link guards its state, since host and test threads meet there. The
 * factory hands ownership to its caller and keeps a bare pointer by name, which the link's
 * destructor takes out, so the factory must outlive its links.
 */
#include "tests/driver/host/fake_link.h"

#include <algorithm>
#include <cstring>

namespace drvhost_test {
namespace {

// Manual reset keeps the event signalled while frames are queued, until ReadFrame finds the queue
// empty.
qv::platform::Event MakeEvent() {
    return std::move(qv::platform::Event::Create(qv::platform::Event::Mode::kManualReset)).value();
}

}  // namespace

FakeLink::FakeLink(FakeLinkFactory* owner) : owner_(owner), readable_(MakeEvent()) {}

FakeLink::~FakeLink() { owner_->Forget(this); }

Status FakeLink::Configure(const std::array<uint8_t, 6>& address, uint32_t mtu, const std::string& alias) {
    std::lock_guard lock(mutex_);
    address_ = address;
    mtu_ = mtu;
    alias_ = alias;
    // Configuring also brings the interface up, without a separate SetUp(true).
    up_ = true;
    changed_.notify_all();
    return {};
}

Status FakeLink::SetUp(bool up) {
    std::lock_guard lock(mutex_);
    up_ = up;
    changed_.notify_all();
    return {};
}

Status FakeLink::SetCarrier(bool on) {
    std::lock_guard lock(mutex_);
    carrier_ = on;
    changed_.notify_all();
    return {};
}

Status FakeLink::WriteFrame(std::span<const uint8_t> header, std::span<const uint8_t> rest) {
    {
        std::lock_guard lock(mutex_);
        // This is decided before the vector below is built, so that counting a frame needs no heap
        // allocation.
        if (countOnly_) {
            ++writtenCount_;
            changed_.notify_all();
            return {};
        }
    }
    std::vector<uint8_t> frame(header.begin(), header.end());
    frame.insert(frame.end(), rest.begin(), rest.end());
    std::lock_guard lock(mutex_);
    written_.push_back(std::move(frame));
    // The count goes on in both modes, whereas written_ stops growing after CountWrittenOnly; a
    // test in that mode has to wait with WaitForWrittenCount.
    ++writtenCount_;
    changed_.notify_all();
    return {};
}

void FakeLink::CountWrittenOnly() {
    std::lock_guard lock(mutex_);
    countOnly_ = true;
}

size_t FakeLink::WaitForWrittenCount(size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return writtenCount_ >= count; });
    return writtenCount_;
}

Result<size_t> FakeLink::ReadFrame(std::span<uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    if (toHost_.empty()) {
        // Reset happens under the mutex that Send holds for its Set, so a frame arriving at this
        // moment cannot lose its signal.
        readable_.Reset();
        return qv::platform::Error{qv::platform::win32::kIoPending};
    }
    std::vector<uint8_t> frame = std::move(toHost_.front());
    toHost_.pop_front();
    // A frame longer than the buffer is cut and its rest is gone, as it has left the queue: 1514
    // bytes read into 1000 return 1000.
    size_t n = std::min(frame.size(), buffer.size());
    std::memcpy(buffer.data(), frame.data(), n);
    return n;
}

Status FakeLink::MarkRemoved() {
    std::lock_guard lock(mutex_);
    removed_ = true;
    return {};
}

void FakeLink::Send(std::vector<uint8_t> frame) {
    std::lock_guard lock(mutex_);
    toHost_.push_back(std::move(frame));
    readable_.Set();
}

size_t FakeLink::Unread() const {
    std::lock_guard lock(mutex_);
    return toHost_.size();
}

std::vector<std::vector<uint8_t>> FakeLink::Written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

std::vector<std::vector<uint8_t>> FakeLink::WaitForWritten(size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return written_.size() >= count; });
    return written_;
}

bool FakeLink::Carrier() const {
    std::lock_guard lock(mutex_);
    return carrier_;
}

bool FakeLink::WaitForCarrier(bool on) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(2), [&] { return carrier_ == on; });
}

bool FakeLink::Up() const {
    std::lock_guard lock(mutex_);
    return up_;
}

uint32_t FakeLink::Mtu() const {
    std::lock_guard lock(mutex_);
    return mtu_;
}

std::array<uint8_t, 6> FakeLink::Address() const {
    std::lock_guard lock(mutex_);
    return address_;
}

std::string FakeLink::Alias() const {
    std::lock_guard lock(mutex_);
    return alias_;
}

bool FakeLink::Removed() const {
    std::lock_guard lock(mutex_);
    return removed_;
}

Result<std::unique_ptr<qv::drvhost::AdapterLink>> FakeLinkFactory::Open(const std::string& interfaceName) {
    std::lock_guard lock(mutex_);
    if (std::find(refused_.begin(), refused_.end(), interfaceName) != refused_.end())
        return qv::platform::Error{qv::platform::win32::kAlreadyExists};
    auto link = std::make_unique<FakeLink>(this);
    // Opening a name again replaces the entry, even if the earlier link still lives.
    links_[interfaceName] = link.get();
    return std::unique_ptr<qv::drvhost::AdapterLink>(std::move(link));
}

// The pointer is good only as long as the host keeps the link, so look it up again after a restart
// or removal.
FakeLink* FakeLinkFactory::Link(const std::string& interfaceName) {
    std::lock_guard lock(mutex_);
    auto it = links_.find(interfaceName);
    return it == links_.end() ? nullptr : it->second;
}

void FakeLinkFactory::Forget(FakeLink* link) {
    std::lock_guard lock(mutex_);
    // Searches by pointer, not by name: if a newer link has taken over the name, the end of the
    // older one leaves that entry alone.
    for (auto it = links_.begin(); it != links_.end(); ++it) {
        if (it->second == link) {
            links_.erase(it);
            return;
        }
    }
}

void FakeLinkFactory::Refuse(const std::string& interfaceName) {
    std::lock_guard lock(mutex_);
    refused_.push_back(interfaceName);
}

}  // namespace drvhost_test
