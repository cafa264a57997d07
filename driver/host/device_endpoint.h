#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/base/event.h"
#include "platform/base/thread.h"
#include "platform/ndis/miniport.h"
#include "platform/netdev/device_message.h"
#include "platform/netdev/fifo.h"
#include "platform/netdev/seqpacket.h"

namespace qv::drvhost {

using platform::Result;
using platform::Status;

// One program's connection to a device: a handle on it. The connection's thread
// turns the program's messages into requests on the handle and the handle's
// completions into messages; when the program goes away the handle is closed (cleanup,
// then close), so the driver sees the handle end even when the program dies.
class DeviceConnection : public platform::ndis::CompletionSink,
                         public std::enable_shared_from_this<DeviceConnection> {
public:
    DeviceConnection(platform::ndis::DriverObject& driver, std::string userName,
                     platform::SeqPacketSocket socket, platform::Event wake);
    ~DeviceConnection() override;

    Status Start();
    // Ends the connection without waiting: the program sees its end, the handle closes.
    void Shutdown();
    bool Finished() const { return thread_.Finished(); }

    // CompletionSink: may run on any thread, under a driver lock; queues the completion
    // for the batch of the thread's CompletionBatchScope, or sends it without waiting,
    // and never calls back into the handle. A posted write is answered only when it failed.
    void OnCompleted(const platform::ndis::CompletionView& completion) override;
    // Sends the queued completions as far as the socket takes them without waiting; the
    // connection's thread sends the rest once the program reads again.
    void SendCompletions();

private:
    void Run();
    void Serve(platform::ndis::DeviceHandle& handle);
    // After a long while without requests: the memory kept for frames goes back.
    void ReleaseIdleMemory(platform::ndis::DeviceHandle& handle);
    // False when the message was not a request (the program broke the protocol).
    bool Dispatch(platform::ndis::DeviceHandle& handle, const platform::DeviceMessageView& request);
    void Refuse(uint64_t id, uint32_t status);
    // Sends what is queued as far as the socket takes it; false once the program is gone.
    bool Flush();
    bool FlushLocked();
    void FlushBeforeClosing();
    size_t QueuedCount() const;

    platform::ndis::DriverObject& driver_;
    const std::string userName_;
    platform::SeqPacketSocket socket_;
    platform::Event wake_;  // auto-reset: completions were queued
    platform::Thread thread_;
    std::atomic<std::thread::id> serving_{};  // the connection's thread
    mutable std::mutex mutex_;
    // Completions not sent yet, as datagrams: the last one is being filled. Sent batches
    // are kept for reuse, so queueing allocates nothing once they have grown.
    platform::Fifo<platform::DeviceBatch> batches_;
    std::vector<platform::DeviceBatch> spare_;
    size_t queued_ = 0;  // completions in batches_
    // The ids the host gives posted writes (the program's own stay below).
    uint64_t nextPostedId_;
};

// A device open to programs: its socket in the device folder and the connections
// made to it.
class DeviceEndpoint {
public:
    static Result<std::unique_ptr<DeviceEndpoint>> Create(
        platform::ndis::DriverObject& driver, std::shared_ptr<platform::ndis::DeviceObject> device);
    // Shutdown, then waits for every thread.
    ~DeviceEndpoint();

    // The socket file goes, the connections end; nothing waits.
    void Shutdown();
    const std::string& SocketPath() const { return path_; }

private:
    DeviceEndpoint(platform::ndis::DriverObject& driver, std::shared_ptr<platform::ndis::DeviceObject> device,
                   platform::SeqPacketListener listener, platform::Event stop);
    void AcceptLoop();
    void Take(platform::SeqPacketSocket socket);

    platform::ndis::DriverObject& driver_;
    const std::shared_ptr<platform::ndis::DeviceObject> device_;
    const std::string path_;
    platform::SeqPacketListener listener_;
    platform::Event stop_;
    platform::Thread acceptor_;
    std::mutex mutex_;
    bool shutDown_ = false;
    std::list<std::shared_ptr<DeviceConnection>> connections_;
};

}  // namespace qv::drvhost
