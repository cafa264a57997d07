#include "driver/host/device_endpoint.h"

#include <algorithm>

#include "driver/host/completion_batch.h"
#include "driver/zrdrv_ioctl.h"
#include "platform/base/debug_output.h"
#include "platform/netdev/device_paths.h"

namespace qv::drvhost {
namespace {

namespace ndis = platform::ndis;
using platform::DeviceMessage;
using platform::DeviceMessageType;
using platform::DeviceMessageView;

// What a create request gets when the device went away before it was opened.
constexpr uint32_t STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034;
// Completions waiting for a program that does not read them: no more requests are
// taken from it until they are sent.
constexpr size_t kMaxQueuedCompletions = 256;
// The ids of posted writes: the host's own, above any a program uses.
constexpr uint64_t kPostedWriteIds = uint64_t{1} << 63;
// How long a closing connection waits to hand the last completions to the program.
constexpr auto kFinalFlushLimit = std::chrono::seconds(2);
// A connection that took no request for this long gives back what it kept for frames.
constexpr auto kIdleRelease = std::chrono::minutes(1);

void Complain(const std::string& text) { platform::WriteDebugOutput("qvdrvhost: " + text + "\n"); }

}  // namespace

DeviceConnection::DeviceConnection(ndis::DriverObject& driver, std::string userName,
                                   platform::SeqPacketSocket socket, platform::Event wake)
    : driver_(driver),
      userName_(std::move(userName)),
      socket_(std::move(socket)),
      wake_(std::move(wake)),
      nextPostedId_(kPostedWriteIds) {}

DeviceConnection::~DeviceConnection() {
    Shutdown();
    thread_.Join();
}

Status DeviceConnection::Start() {
    return thread_.Start([this] { Run(); });
}

void DeviceConnection::Shutdown() { socket_.Shutdown(); }

void DeviceConnection::OnCompleted(const ndis::CompletionView& completion) {
    DeviceMessageView message{DeviceMessageType::kCompleted, completion.status, 0, completion.id,
                              completion.information,        completion.data};
    if (completion.id >= kPostedWriteIds) {
        // A posted write the driver took is done with; one it failed is a frame lost.
        if (!ndis::IsErrorStatus(completion.status)) return;
        message.id = 0;
        message.information = 0;
        message.data = {};
    }
    {
        std::lock_guard lock(mutex_);
        if (batches_.empty() || !batches_.back().Add(message)) {
            if (spare_.empty()) {
                batches_.push_back(platform::DeviceBatch());
            } else {
                batches_.push_back(std::move(spare_.back()));
                spare_.pop_back();
            }
            batches_.back().Add(message);
        }
        ++queued_;
    }
    // A thread working through a burst sends its completions when the burst ends.
    if (auto self = weak_from_this().lock(); self && CompletionBatchScope::Join(std::move(self))) return;
    SendCompletions();
}

void DeviceConnection::SendCompletions() {
    bool left;
    {
        std::lock_guard lock(mutex_);
        (void)FlushLocked();
        left = queued_ > 0;
    }
    // The connection's own thread waits for room before it takes the next request.
    if (left && std::this_thread::get_id() != serving_.load()) wake_.Set();
}

size_t DeviceConnection::QueuedCount() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

void DeviceConnection::Run() {
    serving_ = std::this_thread::get_id();
    auto opened = driver_.OpenDevice(userName_, *this);
    DeviceMessage answer;
    answer.type = DeviceMessageType::kOpened;
    answer.code = opened ? opened->status : STATUS_OBJECT_NAME_NOT_FOUND;
    auto header = platform::EncodeDeviceMessageHeader(answer);
    if (!socket_.Send(header, {}, true) || !opened || !opened->handle) {
        // Nothing more for this program: the socket closes with the connection.
        if (opened && opened->handle) opened->handle->Close();
        return;
    }
    Serve(*opened->handle);
    // Cleanup fails whatever the driver still holds; those completions go out before
    // the program sees the end.
    opened->handle->Close();
    FlushBeforeClosing();
    socket_.Shutdown();
}

void DeviceConnection::Serve(ndis::DeviceHandle& handle) {
    std::vector<uint8_t> buffer(platform::kMaxDeviceMessage);
    std::vector<DeviceMessageView> requests;
    // Requests that came while the last were served are taken without a wait.
    bool wait = true;
    bool keeping = false;  // memory kept since the last release
    for (;;) {
        if (!Flush()) return;
        const bool queued = QueuedCount() > 0;
        const bool accepting = QueuedCount() < kMaxQueuedCompletions;
        if (wait || !accepting) {
            platform::WaitItem items[3] = {
                wake_.AsWaitItem(), accepting ? socket_.Readable() : socket_.Writable(), socket_.Writable()};
            // With a queue to send, waiting for room matters as much as the next request.
            const size_t count = queued && accepting ? 3 : 2;
            const auto limit = keeping ? std::optional(kIdleRelease) : std::nullopt;
            const int woken = platform::WaitForAny(std::span(items, count), limit);
            if (woken == platform::kWaitTimedOut) {
                ReleaseIdleMemory(handle);
                keeping = false;
                continue;
            }
            if (woken < 0) return;
            if (!accepting) continue;
        }
        auto received = socket_.Receive(buffer);
        if (!received) {
            wait = true;
            if (received.error().win32 == platform::win32::kIoPending) continue;
            return;
        }
        wait = false;
        keeping = true;
        if (*received == 0) return;  // the program closed its handle, or died
        if (!platform::ParseDeviceBatch(std::span(buffer).first(*received), requests)) {
            Complain(userName_ + ": a program sent something that is not a request; its handle is closed");
            return;
        }
        // What the batch completes at once goes back as one batch.
        CompletionBatchScope scope;
        for (const DeviceMessageView& request : requests) {
            if (!Dispatch(handle, request)) {
                Complain(userName_ +
                         ": a program sent something that is not a request; its handle is closed");
                return;
            }
        }
    }
}

void DeviceConnection::ReleaseIdleMemory(ndis::DeviceHandle& handle) {
    handle.ReleaseSpares();
    std::vector<platform::DeviceBatch> spare;
    std::lock_guard lock(mutex_);
    spare.swap(spare_);
    if (batches_.empty()) batches_.Shrink();
}

bool DeviceConnection::Dispatch(ndis::DeviceHandle& handle, const DeviceMessageView& request) {
    Status submitted;
    uint64_t id = request.id;
    if (id >= kPostedWriteIds) return false;
    switch (request.type) {
        case DeviceMessageType::kRead:
            submitted = handle.Read(id, request.code);
            break;
        case DeviceMessageType::kWrite:
            if (id == 0) id = nextPostedId_++;
            submitted = handle.Write(id, request.data);
            break;
        case DeviceMessageType::kDeviceControl:
            submitted = handle.DeviceControl(id, request.code, request.data, request.aux);
            break;
        case DeviceMessageType::kCancel:
            handle.Cancel(id);
            return true;
        default:
            return false;
    }
    // A request the handle did not take still completes once, so the program can count on it.
    if (!submitted) {
        Refuse(id, submitted.error().win32 == platform::win32::kInvalidHandle ? STATUS_INVALID_DEVICE_REQUEST
                                                                              : STATUS_INVALID_PARAMETER);
    }
    return true;
}

void DeviceConnection::Refuse(uint64_t id, uint32_t status) {
    OnCompleted(ndis::CompletionView{id, status, 0, {}});
}

bool DeviceConnection::Flush() {
    std::lock_guard lock(mutex_);
    return FlushLocked();
}

bool DeviceConnection::FlushLocked() {
    while (!batches_.empty()) {
        platform::DeviceBatch& next = batches_.front();
        auto sent = socket_.Send(next.Bytes(), {}, false);
        if (!sent) return sent.error().win32 == platform::win32::kIoPending;
        queued_ -= next.Count();
        next.Clear();
        spare_.push_back(std::move(next));
        batches_.pop_front();
    }
    return true;
}

void DeviceConnection::FlushBeforeClosing() {
    auto deadline = std::chrono::steady_clock::now() + kFinalFlushLimit;
    while (QueuedCount() > 0) {
        if (!Flush()) return;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        if (QueuedCount() > 0 && platform::WaitForOne(socket_.Writable(), left) != 0) return;
    }
}

Result<std::unique_ptr<DeviceEndpoint>> DeviceEndpoint::Create(ndis::DriverObject& driver,
                                                               std::shared_ptr<ndis::DeviceObject> device) {
    auto path = platform::DeviceSocketPath(device->UserName());
    if (!path) return path.error();
    // Only the user the host runs as (the service's) reaches the device.
    auto listener = platform::SeqPacketListener::Bind(*path, 0600);
    if (!listener) return listener.error();
    auto stop = platform::Event::Create(platform::Event::Mode::kManualReset);
    if (!stop) return stop.error();
    std::unique_ptr<DeviceEndpoint> endpoint(
        new DeviceEndpoint(driver, std::move(device), std::move(listener).value(), std::move(stop).value()));
    if (auto started = endpoint->acceptor_.Start([e = endpoint.get()] { e->AcceptLoop(); }); !started)
        return started.error();
    return endpoint;
}

DeviceEndpoint::DeviceEndpoint(ndis::DriverObject& driver, std::shared_ptr<ndis::DeviceObject> device,
                               platform::SeqPacketListener listener, platform::Event stop)
    : driver_(driver),
      device_(std::move(device)),
      path_(listener.path()),
      listener_(std::move(listener)),
      stop_(std::move(stop)) {}

DeviceEndpoint::~DeviceEndpoint() {
    Shutdown();
    acceptor_.Join();
    std::list<std::shared_ptr<DeviceConnection>> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    connections.clear();  // each joins its thread
    listener_ = platform::SeqPacketListener();
}

void DeviceEndpoint::Shutdown() {
    std::lock_guard lock(mutex_);
    if (shutDown_) return;
    shutDown_ = true;
    stop_.Set();
    for (auto& connection : connections_) connection->Shutdown();
}

void DeviceEndpoint::AcceptLoop() {
    const platform::WaitItem items[] = {stop_.AsWaitItem(), listener_.Readable()};
    while (platform::WaitForAny(items, std::nullopt) == 1) {
        auto socket = listener_.Accept();
        if (socket) {
            Take(std::move(socket).value());
        } else if (socket.error().win32 == platform::win32::kAccessDenied) {
            Complain(device_->UserName() + ": a connection of another user was refused");
        }
    }
    // The socket file goes now, so that no program connects to a device that is gone.
    listener_ = platform::SeqPacketListener();
}

void DeviceEndpoint::Take(platform::SeqPacketSocket socket) {
    std::lock_guard lock(mutex_);
    // Connections that ended are let go here, so the list stays as long as the open ones.
    connections_.remove_if([](const auto& connection) { return connection->Finished(); });
    if (shutDown_) return;
    auto wake = platform::Event::Create(platform::Event::Mode::kAutoReset);
    if (!wake) return;
    auto connection = std::make_shared<DeviceConnection>(driver_, device_->UserName(), std::move(socket),
                                                         std::move(wake).value());
    if (!connection->Start()) return;
    connections_.push_back(std::move(connection));
}

}  // namespace qv::drvhost
