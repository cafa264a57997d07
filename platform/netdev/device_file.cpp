#include "platform/netdev/device_file.h"

#include <algorithm>

#include "platform/netdev/device_paths.h"

namespace qv::platform {
namespace {

// How long opening waits for the driver's answer to the create request.
constexpr std::chrono::seconds kOpenLimit{10};

// The driver's statuses for a read too short for its frame and for a cancelled request.
constexpr uint32_t kStatusBufferTooSmall = 0xC0000023;
constexpr uint32_t kStatusCancelled = 0xC0000120;
// Beyond this many reads ahead the driver refuses more pending reads.
constexpr uint32_t kMaxReadAhead = 60;

// Reads matched with their frames, kept per thread so handing them over allocates nothing.
thread_local std::vector<std::pair<std::shared_ptr<DeviceRequest>, DeviceIoResult>> t_handover;
// Reads ahead being sent, likewise.
thread_local DeviceBatch t_aheadBatch;

}  // namespace

uint32_t Win32FromDeviceStatus(uint32_t status) {
    switch (status) {
        case 0x00000000:  // success
            return win32::kSuccess;
        case 0x00000103:  // pending
            return win32::kIoPending;
        case 0xC000000D:  // invalid parameter
            return win32::kInvalidParameter;
        case 0xC0000010:  // invalid device request
            return win32::kInvalidFunction;
        case 0xC0000023:  // buffer too small
            return win32::kInsufficientBuffer;
        case 0xC000009A:  // insufficient resources
            return win32::kNoSystemResources;
        case 0xC00000BB:  // not supported
            return win32::kNotSupported;
        case 0xC0000120:  // cancelled
            return win32::kOperationAborted;
        case 0xC0000034:  // object name not found: the device went away while it was opened
            return win32::kFileNotFound;
        default:  // unsuccessful, and whatever else the driver may invent
            return (status >> 30) == 3 ? win32::kGenFailure : win32::kSuccess;
    }
}

DeviceRequest::~DeviceRequest() {
    if (pool_) pool_->GiveBuffer(std::move(result_.data));
}

bool DeviceRequest::Done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

bool DeviceRequest::Wait(std::optional<std::chrono::milliseconds> timeout) const {
    std::unique_lock lock(mutex_);
    if (!timeout) {
        changed_.wait(lock, [this] { return done_; });
        return true;
    }
    return changed_.wait_for(lock, *timeout, [this] { return done_; });
}

const DeviceIoResult& DeviceRequest::Result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

bool DeviceRequest::Complete(DeviceIoResult result) {
    std::lock_guard lock(mutex_);
    if (done_) return false;
    result_ = std::move(result);
    done_ = true;
    // Under the lock: whoever sees the request done also finds its event set, and whoever
    // wakes on the event finds it done.
    if (event_) event_->Set();
    changed_.notify_all();
    return true;
}

Result<std::unique_ptr<DeviceFile>> DeviceFile::Open(std::string_view path) {
    auto socketPath = DeviceSocketPath(path);
    if (!socketPath) return socketPath.error();
    auto socket = SeqPacketSocket::Connect(*socketPath);
    if (!socket) return socket.error();

    // The host answers the connection with the outcome of the create request.
    std::vector<uint8_t> buffer(kMaxDeviceMessage);
    if (WaitForOne(socket->Readable(), kOpenLimit) != 0) return Error{win32::kSemTimeout};
    auto received = socket->Receive(buffer);
    if (!received || *received == 0) return Error{win32::kFileNotFound};
    auto opened = ParseDeviceMessage(std::span(buffer).first(*received));
    if (!opened || opened->type != DeviceMessageType::kOpened) return Error{win32::kInvalidData};
    if (opened->code != 0) return Error{Win32FromDeviceStatus(opened->code)};

    auto wake = Event::Create(Event::Mode::kAutoReset);
    if (!wake) return wake.error();
    std::unique_ptr<DeviceFile> file(new DeviceFile(std::move(socket).value(), std::move(wake).value()));
    if (auto started = file->receiver_.Start([f = file.get()] { f->ReceiveLoop(); }); !started)
        return started.error();
    return file;
}

DeviceFile::DeviceFile(SeqPacketSocket socket, Event wake)
    : socket_(std::move(socket)),
      wake_(std::move(wake)),
      pool_(std::make_shared<DeviceRequestPool>()),
      receiveBuffer_(kMaxDeviceMessage) {}

DeviceFile::~DeviceFile() { Close(); }

std::shared_ptr<DeviceRequest> DeviceFile::MakeRequest(uint64_t id, uint32_t limit, const Event* done) {
    return std::allocate_shared<DeviceRequest>(PooledAllocator<DeviceRequest>(pool_), id, limit, done, pool_);
}

DeviceIoResult DeviceFile::ReadResult(const DeviceMessageView& message, uint32_t limit) {
    if (message.data.size() > limit) {
        ++faults_;
        return {win32::kInvalidData, message.code, 0, {}};
    }
    DeviceIoResult result{Win32FromDeviceStatus(message.code), message.code, message.information, {}};
    if (!message.data.empty()) {
        result.data = pool_->TakeBuffer(limit);
        result.data.assign(message.data.begin(), message.data.end());
    }
    return result;
}

void DeviceFile::HandOver(Handover& matched) {
    for (auto& [read, result] : matched) read->Complete(std::move(result));
    matched.clear();
}

void DeviceFile::SetReadAhead(uint32_t depth) {
    std::lock_guard lock(mutex_);
    aheadDepth_ = std::min(depth, kMaxReadAhead);
}

Result<std::shared_ptr<DeviceRequest>> DeviceFile::Read(uint32_t length, const Event* done) {
    if (length > kMaxDeviceTransfer) return Error{win32::kInvalidParameter};
    bool ahead;
    {
        std::lock_guard lock(mutex_);
        ahead = aheadDepth_ > 0;
    }
    if (ahead) return ReadFromAhead(length, done);
    DeviceMessage message;
    message.type = DeviceMessageType::kRead;
    message.code = length;
    return Submit(std::move(message), length, done);
}

Result<std::shared_ptr<DeviceRequest>> DeviceFile::ReadFromAhead(uint32_t length, const Event* done) {
    std::shared_ptr<DeviceRequest> request;
    Handover& now = t_handover;
    uint64_t postFirst = 0;
    size_t postCount = 0;
    uint32_t postLength;
    {
        std::lock_guard lock(mutex_);
        if (closing_ || closed_) return Error{win32::kInvalidHandle};
        if (lost_) return Error{win32::kDeviceNotConnected};
        // Never sent itself: its id only tells it apart (for Cancel).
        request = MakeRequest(nextId_++, length, done);
        aheadLength_ = std::max(aheadLength_, length);
        aheadWaiting_.push_back(request);
        MatchAhead(now);
        // Enough reads in flight for every waiting read, and at least the depth. They are
        // refilled a quarter of the depth at a time, in one system call, so the driver
        // host wakes per batch rather than per frame.
        const size_t wanted = std::max<size_t>(aheadDepth_, aheadWaiting_.size());
        const size_t have = aheadPosted_.size() + aheadReady_.size();
        const size_t batch = std::max<uint32_t>(1, aheadDepth_ / 4);
        if (have < aheadWaiting_.size() || have + batch <= wanted) {
            postFirst = nextId_;
            for (size_t i = have; i < wanted; ++i) {
                const uint64_t id = nextId_++;
                if (auto entry = aheadEntries_.Take()) {
                    entry->key() = id;
                    entry->mapped() = aheadLength_;
                    aheadPosted_.insert(std::move(*entry));
                } else {
                    aheadPosted_.emplace(id, aheadLength_);
                }
                ++postCount;
            }
        }
        postLength = aheadLength_;
    }
    HandOver(now);
    PostAhead(postFirst, postCount, postLength);
    return request;
}

void DeviceFile::PostAhead(uint64_t first, size_t count, uint32_t length) {
    if (count == 0) return;
    // All of them in one datagram: the host takes them in one wake-up.
    DeviceBatch& batch = t_aheadBatch;
    batch.Clear();
    for (uint64_t id = first; id < first + count; ++id)
        batch.Add(DeviceMessageView{DeviceMessageType::kRead, length, 0, id, 0, {}});
    auto sent = socket_.Send(batch.Bytes(), {}, true);
    batch.Clear();
    if (sent) return;
    // A host that went away fails the waiting reads through the end of the stream; any
    // other failure fails them here when nothing else is left to complete them.
    const uint32_t error =
        sent.error().win32 == win32::kBrokenPipe ? win32::kDeviceNotConnected : sent.error().win32;
    Fifo<std::shared_ptr<DeviceRequest>> failed;
    {
        std::lock_guard lock(mutex_);
        for (uint64_t id = first; id < first + count; ++id) aheadPosted_.erase(id);
        if (aheadPosted_.empty() && aheadReady_.empty()) failed.swap(aheadWaiting_);
    }
    for (; !failed.empty(); failed.pop_front()) failed.front()->Complete({error, 0, 0, {}});
}

DeviceIoResult DeviceFile::TakeAheadFor(const DeviceRequest& read) {
    DeviceIoResult& next = aheadReady_.front();
    // The frame stays for the next read, as the driver keeps a frame a short read refused.
    if (next.error == win32::kSuccess && next.data.size() > read.limit_)
        return {win32::kInsufficientBuffer, kStatusBufferTooSmall, 0, {}};
    DeviceIoResult result = std::move(next);
    aheadReady_.pop_front();
    return result;
}

void DeviceFile::MatchAhead(Handover& matched) {
    while (!aheadWaiting_.empty() && !aheadReady_.empty()) {
        auto read = std::move(aheadWaiting_.front());
        aheadWaiting_.pop_front();
        DeviceIoResult result = TakeAheadFor(*read);
        matched.emplace_back(std::move(read), std::move(result));
    }
}

bool DeviceFile::DeliverAhead(const DeviceMessageView& message) {
    Handover& now = t_handover;
    {
        std::lock_guard lock(mutex_);
        auto it = aheadPosted_.find(message.id);
        if (it == aheadPosted_.end()) return false;
        aheadReady_.push_back(ReadResult(message, it->second));
        (void)aheadEntries_.Give(aheadPosted_.extract(it));
        MatchAhead(now);
    }
    HandOver(now);
    return true;
}

Result<std::shared_ptr<DeviceRequest>> DeviceFile::Write(std::span<const uint8_t> data, const Event* done) {
    if (data.size() > kMaxDeviceTransfer) return Error{win32::kInvalidParameter};
    DeviceMessage message;
    message.type = DeviceMessageType::kWrite;
    message.data.assign(data.begin(), data.end());
    return Submit(std::move(message), 0, done);
}

Status DeviceFile::PostWrite(std::span<const uint8_t> data) {
    if (data.size() > kMaxDeviceTransfer) return Error{win32::kInvalidParameter};
    {
        std::lock_guard lock(mutex_);
        if (closing_ || closed_) return Error{win32::kInvalidHandle};
        if (lost_) return Error{win32::kDeviceNotConnected};
    }
    std::lock_guard lock(writeMutex_);
    const DeviceMessageView message{DeviceMessageType::kWrite, 0, 0, 0, 0, data};
    if (writeBatch_.Add(message)) return {};
    // The batch is full: it goes now, and this write begins the next one.
    (void)SendWritesLocked();
    writeBatch_.Add(message);
    return {};
}

Status DeviceFile::FlushWrites() {
    std::lock_guard lock(writeMutex_);
    return SendWritesLocked();
}

Status DeviceFile::SendWritesLocked() {
    if (writeBatch_.Empty()) return {};
    auto sent = socket_.Send(writeBatch_.Bytes(), {}, true);
    if (!sent) lostWrites_ += writeBatch_.Count();
    writeBatch_.Clear();
    if (!sent && sent.error().win32 == win32::kBrokenPipe) return Error{win32::kDeviceNotConnected};
    return sent;
}

Result<std::shared_ptr<DeviceRequest>> DeviceFile::DeviceControl(uint32_t code,
                                                                 std::span<const uint8_t> input,
                                                                 uint32_t outputLength, const Event* done) {
    if (input.size() > kMaxDeviceTransfer || outputLength > kMaxDeviceTransfer)
        return Error{win32::kInvalidParameter};
    DeviceMessage message;
    message.type = DeviceMessageType::kDeviceControl;
    message.code = code;
    message.aux = outputLength;
    message.data.assign(input.begin(), input.end());
    return Submit(std::move(message), outputLength, done);
}

DeviceIoResult DeviceFile::DeviceIoControl(uint32_t code, std::span<const uint8_t> input,
                                           uint32_t outputLength) {
    auto request = DeviceControl(code, input, outputLength);
    if (!request) return DeviceIoResult{request.error().win32, 0, 0, {}};
    (*request)->Wait();
    return (*request)->Result();
}

Result<std::shared_ptr<DeviceRequest>> DeviceFile::Submit(DeviceMessage message, uint32_t limit,
                                                          const Event* done) {
    // Requests reach the driver in the order they were made, posted writes included.
    std::lock_guard writes(writeMutex_);
    (void)SendWritesLocked();
    std::shared_ptr<DeviceRequest> request;
    {
        std::lock_guard lock(mutex_);
        if (closing_ || closed_) return Error{win32::kInvalidHandle};
        if (lost_) return Error{win32::kDeviceNotConnected};
        message.id = nextId_++;
        request = MakeRequest(message.id, limit, done);
        // In the list before it is sent: the completion may arrive before Send returns.
        outstanding_.emplace(message.id, request);
        // The file's thread takes its completion, whoever else waits.
        if (pumped_ && outstanding_.size() == 1) wake_.Set();
    }
    DeviceMessageHeader header = EncodeDeviceMessageHeader(message);
    if (auto sent = socket_.Send(header, message.data, true); !sent) {
        std::lock_guard lock(mutex_);
        outstanding_.erase(message.id);
        return sent.error().win32 == win32::kBrokenPipe ? Error{win32::kDeviceNotConnected} : sent.error();
    }
    return request;
}

void DeviceFile::Cancel(const DeviceRequest& request) {
    std::shared_ptr<DeviceRequest> waiting;
    {
        std::lock_guard lock(mutex_);
        // A read waiting for a frame read ahead is the file's own to cancel.
        for (size_t i = 0; i < aheadWaiting_.size(); ++i) {
            if (aheadWaiting_.At(i).get() != &request) continue;
            waiting = std::move(aheadWaiting_.At(i));
            aheadWaiting_.erase_at(i);
            break;
        }
        if (!waiting && (closed_ || lost_ || outstanding_.count(request.Id()) == 0)) return;
    }
    if (waiting) {
        waiting->Complete({win32::kOperationAborted, kStatusCancelled, 0, {}});
        return;
    }
    DeviceMessage message;
    message.type = DeviceMessageType::kCancel;
    message.id = request.Id();
    DeviceMessageHeader header = EncodeDeviceMessageHeader(message);
    // A host that went away completes the request through the end of the stream.
    (void)socket_.Send(header, {}, true);
}

void DeviceFile::SetPumped(bool pumped) {
    {
        std::lock_guard lock(mutex_);
        pumped_ = pumped;
    }
    wake_.Set();
}

bool DeviceFile::TakeCompletions() {
    std::lock_guard lock(receiveMutex_);
    if (ended_) return false;
    if (TakeCompletionsLocked()) return true;
    EndLocked();
    return false;
}

bool DeviceFile::ReceiverWatches() const {
    std::lock_guard lock(mutex_);
    // A program's thread that waits for a device control takes no completions meanwhile.
    return !pumped_ || closing_ || !outstanding_.empty();
}

void DeviceFile::ReceiveLoop() {
    for (;;) {
        const WaitItem items[2] = {wake_.AsWaitItem(), socket_.Readable()};
        const size_t count = ReceiverWatches() ? 2 : 1;
        const auto limit = keeping_.load() ? std::optional(idleRelease_.load()) : std::nullopt;
        const int woken = WaitForAny(std::span(items, count), limit);
        if (woken == kWaitTimedOut) {
            ReleaseIdleMemory();
            keeping_ = false;
            continue;
        }
        std::lock_guard lock(receiveMutex_);
        if (ended_) return;
        if (woken < 0 || !TakeCompletionsLocked()) {
            EndLocked();
            return;
        }
    }
}

bool DeviceFile::TakeCompletionsLocked() {
    for (;;) {
        // Completions that came while the last were delivered are taken without a wait.
        auto received = socket_.Receive(receiveBuffer_);
        if (!received && received.error().win32 == win32::kIoPending) return true;
        if (!received || *received == 0) return false;
        keeping_ = true;
        if (!ParseDeviceBatch(std::span(receiveBuffer_).first(*received), messages_)) {
            // A host that speaks something else cannot be trusted with the rest.
            ++faults_;
            return false;
        }
        for (const DeviceMessageView& message : messages_) {
            if (message.type != DeviceMessageType::kCompleted) {
                ++faults_;
                return false;
            }
            Deliver(message);
        }
    }
}

void DeviceFile::EndLocked() {
    ended_ = true;
    bool closing;
    {
        std::lock_guard lock(mutex_);
        lost_ = true;
        closing = closing_;
    }
    AbandonAll(closing ? win32::kOperationAborted : win32::kDeviceNotConnected);
    // The file's thread ends too, when the program's thread saw the end first.
    wake_.Set();
}

void DeviceFile::ReleaseIdleMemory() {
    {
        std::lock_guard lock(mutex_);
        aheadEntries_.Clear();
        aheadReady_.Shrink();
        aheadWaiting_.Shrink();
    }
    (void)pool_->TrimIfIdle(std::chrono::nanoseconds(0));
}

void DeviceFile::Deliver(const DeviceMessageView& message) {
    // The host answers a posted write only when the driver failed it.
    if (message.id == 0) {
        ++lostWrites_;
        return;
    }
    if (DeliverAhead(message)) return;
    std::shared_ptr<DeviceRequest> request;
    {
        std::lock_guard lock(mutex_);
        auto it = outstanding_.find(message.id);
        if (it == outstanding_.end()) {
            ++faults_;
            return;
        }
        request = std::move(it->second);
        outstanding_.erase(it);
    }
    request->Complete(ReadResult(message, request->limit_));
}

void DeviceFile::AbandonAll(uint32_t error) {
    std::map<uint64_t, std::shared_ptr<DeviceRequest>> left;
    Fifo<std::shared_ptr<DeviceRequest>> waiting;
    {
        std::lock_guard lock(mutex_);
        left.swap(outstanding_);
        waiting.swap(aheadWaiting_);
        aheadPosted_.clear();
        aheadReady_.clear();
    }
    for (auto& [id, request] : left) request->Complete({error, 0, 0, {}});
    for (; !waiting.empty(); waiting.pop_front()) waiting.front()->Complete({error, 0, 0, {}});
}

void DeviceFile::Close(std::chrono::milliseconds closeLimit) {
    {
        std::lock_guard lock(mutex_);
        if (closed_ || closing_) return;
        closing_ = true;
    }
    wake_.Set();  // the file's thread reads to the end
    // Posted writes go before the end, as writes the driver had taken would.
    (void)FlushWrites();
    // The host sees the end of the stream, closes its handle (which fails whatever the
    // driver still holds), sends those completions and then ends the connection.
    socket_.ShutdownWrite();
    if (!receiver_.Join(closeLimit)) {
        socket_.Shutdown();
        receiver_.Join();
    }
    AbandonAll(win32::kOperationAborted);
    std::lock_guard lock(mutex_);
    closed_ = true;
}

}  // namespace qv::platform
