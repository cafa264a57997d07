#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/base/event.h"
#include "platform/base/result.h"
#include "platform/base/thread.h"
#include "platform/netdev/device_message.h"
#include "platform/netdev/fifo.h"
#include "platform/netdev/netdev_error.h"
#include "platform/netdev/request_pool.h"
#include "platform/netdev/seqpacket.h"
#include "platform/netdev/spare_list.h"

namespace qv::platform {

// The Windows error a program sees for the status a device request completed with.
uint32_t Win32FromDeviceStatus(uint32_t status);

// How one device request ended.
struct DeviceIoResult {
    uint32_t error = win32::kSuccess;  // Windows error; 0 for success
    uint32_t status = 0;               // the driver's own status (0 when it never saw the request)
    uint64_t bytes = 0;                // the byte count the driver reported
    std::vector<uint8_t> data;         // what a read or a device control returned
};

// One overlapped request on a device file. It completes exactly once: with the
// driver's completion, or with an error when the file is closed or the driver host
// goes away first.
class DeviceRequest {
public:
    uint64_t Id() const { return id_; }
    bool Done() const;
    // Waits for the completion (for ever without a time-out); false when the time ran out.
    bool Wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
    // The outcome; only once Done().
    const DeviceIoResult& Result() const;

    DeviceRequest(uint64_t id, uint32_t limit, const Event* done,
                  std::shared_ptr<DeviceRequestPool> pool = nullptr)
        : id_(id), limit_(limit), event_(done), pool_(std::move(pool)) {}
    // The data's buffer goes back to the file's pool.
    ~DeviceRequest();
    DeviceRequest(const DeviceRequest&) = delete;
    DeviceRequest& operator=(const DeviceRequest&) = delete;

private:
    friend class DeviceFile;
    // False when the request had completed already.
    bool Complete(DeviceIoResult result);

    const uint64_t id_;
    const uint32_t limit_;  // the most data the completion may carry
    const Event* const event_;
    const std::shared_ptr<DeviceRequestPool> pool_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool done_ = false;
    DeviceIoResult result_;
};

// A program's open handle on an adapter's device in the driver host: reads, writes and
// device controls are overlapped requests whose completions arrive on a thread of the
// file's own. The event a request is given is set when it completes, as a Windows
// overlapped request's event is; it must outlive the request or the file.
class DeviceFile {
public:
    // Opens "\\.\NAME" or "NAME" (without regard to case). kFileNotFound when no such
    // device is there; the driver's refusal as its Windows error (kGenFailure while
    // another program has the device open).
    static Result<std::unique_ptr<DeviceFile>> Open(std::string_view path);
    ~DeviceFile();
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;

    // Reads ahead of the program: from its first read on, the file keeps reads for up to
    // depth frames posted to the driver (of the largest length read so far) and hands
    // what they return to the program's reads in order. A program that keeps one read
    // pending then finds the next frame here instead of waiting a round trip through the
    // driver host for each. A frame longer than a read fails that read with
    // kInsufficientBuffer and goes to the next, as the driver treats a short read; frames
    // read ahead and not yet taken are lost when the file closes, as frames queued in
    // the driver are. 0 (the default) reads nothing ahead. Set before the first read.
    void SetReadAhead(uint32_t depth);

    // kInvalidParameter beyond kMaxDeviceTransfer bytes; kInvalidHandle once closing;
    // kDeviceNotConnected once the driver host went away.
    Result<std::shared_ptr<DeviceRequest>> Read(uint32_t length, const Event* done = nullptr);
    Result<std::shared_ptr<DeviceRequest>> Write(std::span<const uint8_t> data, const Event* done = nullptr);
    // A posted write: the frame is copied into the next batch of writes and the call
    // completes at once, as a write that the driver took at once would. The batch goes
    // to the driver with FlushWrites (or when it is full, or before any other request);
    // a posted write the driver fails, or that the connection lost, is a frame lost as on
    // a wire: it is counted (LostWrites), and nothing else happens. Errors as Write's.
    Status PostWrite(std::span<const uint8_t> data);
    // Sends the posted writes not sent yet; an error when they could not go (they are
    // counted as lost).
    Status FlushWrites();
    uint64_t LostWrites() const { return lostWrites_.load(); }
    Result<std::shared_ptr<DeviceRequest>> DeviceControl(uint32_t code, std::span<const uint8_t> input,
                                                         uint32_t outputLength, const Event* done = nullptr);
    // A device control waited for.
    DeviceIoResult DeviceIoControl(uint32_t code, std::span<const uint8_t> input, uint32_t outputLength);

    // A program whose thread waits for the completions of its reads may take them itself,
    // one thread hand-off less per frame: it waits on CompletionsReadable() beside its
    // other events and calls TakeCompletions() when that is readable (which completes the
    // requests, sets their events, and returns false once the connection ended). The
    // file's thread then reads the connection only while another request is outstanding
    // (a device control another thread may wait for) and while the file closes.
    void SetPumped(bool pumped);
    WaitItem CompletionsReadable() const { return socket_.Readable(); }
    bool TakeCompletions();

    // Asks the driver to cancel the request; it still completes once (cancelled, or
    // with its result when that came first).
    void Cancel(const DeviceRequest& request);

    // Ends the handle: the driver fails what is still pending and the completions of
    // every request arrive before the connection ends. Waits at most closeLimit for the
    // driver host; whatever it did not answer by then completes with
    // kOperationAborted.
    void Close(std::chrono::milliseconds closeLimit = std::chrono::seconds(10));

    // Completions that did not fit a request (unknown id, second completion, too much
    // data); each ends nothing but is counted. Tests expect none.
    uint64_t ProtocolFaults() const { return faults_.load(); }

    // The request blocks and read buffers kept for reuse; a file that completed nothing
    // for a while (a minute; tests shorten it, before the first request) gives them back.
    const DeviceRequestPool& Pool() const { return *pool_; }
    void SetIdleRelease(std::chrono::milliseconds after) { idleRelease_ = after; }

private:
    DeviceFile(SeqPacketSocket socket, Event wake);

    Result<std::shared_ptr<DeviceRequest>> Submit(DeviceMessage message, uint32_t limit, const Event* done);
    Result<std::shared_ptr<DeviceRequest>> ReadFromAhead(uint32_t length, const Event* done);
    // A request of the file's, from its pool.
    std::shared_ptr<DeviceRequest> MakeRequest(uint64_t id, uint32_t limit, const Event* done);
    // What a read completed with, its data in a buffer of the pool's.
    DeviceIoResult ReadResult(const DeviceMessageView& message, uint32_t limit);
    // Sends the reads ahead with the ids first.. first + count - 1 that were counted in;
    // those that cannot be sent are taken back.
    void PostAhead(uint64_t first, size_t count, uint32_t length);
    using Handover = std::vector<std::pair<std::shared_ptr<DeviceRequest>, DeviceIoResult>>;
    // Completes the reads matched, and empties the list (which keeps its memory).
    static void HandOver(Handover& matched);
    // Under the lock: what the next frame read ahead gives the program's read.
    DeviceIoResult TakeAheadFor(const DeviceRequest& read);
    // Under the lock: the program's waiting reads that frames read ahead can complete now,
    // added to matched.
    void MatchAhead(Handover& matched);
    // True when the completion was one of the reads ahead.
    bool DeliverAhead(const DeviceMessageView& message);
    void ReceiveLoop();
    // Whether the file's thread reads the connection now.
    bool ReceiverWatches() const;
    // Under receiveMutex_: delivers what waits; false once the connection ended.
    bool TakeCompletionsLocked();
    // Under receiveMutex_: the connection ended; every request left fails.
    void EndLocked();
    // After a long while without completions: the memory kept for frames goes back.
    void ReleaseIdleMemory();
    void Deliver(const DeviceMessageView& message);
    // Under writeMutex_.
    Status SendWritesLocked();
    void AbandonAll(uint32_t error);

    SeqPacketSocket socket_;
    Event wake_;  // auto-reset: the file's thread looks again at what it must read
    const std::shared_ptr<DeviceRequestPool> pool_;
    Thread receiver_;
    // Whoever takes completions (the file's thread or a pumping program's) holds it.
    std::mutex receiveMutex_;
    std::vector<uint8_t> receiveBuffer_;
    std::vector<DeviceMessageView> messages_;
    bool ended_ = false;
    std::atomic<bool> keeping_{false};  // memory kept for frames since the last release
    mutable std::mutex mutex_;
    std::map<uint64_t, std::shared_ptr<DeviceRequest>> outstanding_;
    uint64_t nextId_ = 1;
    bool closing_ = false;
    bool lost_ = false;  // the connection ended
    bool closed_ = false;
    bool pumped_ = false;
    std::atomic<uint64_t> faults_{0};
    std::atomic<std::chrono::milliseconds> idleRelease_{std::chrono::minutes(1)};

    // Posted writes not sent yet; writeMutex_ is taken before mutex_, never after it.
    std::mutex writeMutex_;
    DeviceBatch writeBatch_;
    std::atomic<uint64_t> lostWrites_{0};

    // Reading ahead, under mutex_.
    uint32_t aheadDepth_ = 0;
    uint32_t aheadLength_ = 0;  // the largest read so far
    using Posted = std::map<uint64_t, uint32_t>;
    Posted aheadPosted_;                                                    // id -> length, not completed yet
    SpareList<Posted::node_type> aheadEntries_{DeviceRequestPool::kBound};  // for aheadPosted_
    Fifo<DeviceIoResult> aheadReady_;                                       // completed, not yet taken
    Fifo<std::shared_ptr<DeviceRequest>> aheadWaiting_;  // the program's reads, oldest first
};

}  // namespace qv::platform
