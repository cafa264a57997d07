#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/ndis/list.h"
#include "platform/ndis/status.h"

namespace qv::platform::ndis {

class DeviceHandle;
class DeviceObject;
class DriverObject;
class Irp;

// The requests a user-mode device receives.
enum class MajorFunction : uint8_t { kCreate, kCleanup, kClose, kRead, kWrite, kDeviceControl };
inline constexpr size_t kMajorFunctionCount = 6;

using DispatchRoutine = StatusCode (*)(DeviceObject* device, Irp* irp);
using DispatchTable = std::array<DispatchRoutine, kMajorFunctionCount>;
// Called with the cancel spin lock held; the routine releases it.
using CancelRoutine = void (*)(DeviceObject* device, Irp* irp);

// Device object flags.
inline constexpr uint32_t kDoDirectIo = 0x10;            // reads and writes carry a memory descriptor list
inline constexpr uint32_t kDoDeviceInitializing = 0x80;  // not yet open to users

// A user-mode device of a driver. Made by DriverObject::RegisterDevice; lives on while
// handles to it are open, after the driver deregistered it.
class DeviceObject {
public:
    std::atomic<uint32_t> Flags{kDoDeviceInitializing};

    const std::string& Name() const { return name_; }          // "\Device\..."
    const std::string& LinkName() const { return linkName_; }  // "\DosDevices\..."
    // What a program opens: the link's last part, "\\.\" + UserName() on the original platform.
    const std::string& UserName() const { return userName_; }
    bool Deleted() const { return deleted_.load(); }

    DeviceObject(DriverObject* driver, std::string name, std::string linkName, std::string userName,
                 const DispatchTable& dispatch)
        : driver_(driver),
          name_(std::move(name)),
          linkName_(std::move(linkName)),
          userName_(std::move(userName)),
          dispatch_(dispatch) {}

private:
    friend class DeviceHandle;
    friend class DriverObject;
    friend void DeregisterDevice(DeviceObject* device);

    DriverObject* const driver_;
    const std::string name_;
    const std::string linkName_;
    const std::string userName_;
    const DispatchTable dispatch_;
    std::atomic<bool> deleted_{false};
};

// The memory descriptor list of a read or write: the caller's buffer. A read's buffer
// is not cleared first: the driver writes what it returns before anything reads it. A
// request reused for another keeps its buffer when the new length fits.
class Mdl {
public:
    explicit Mdl(size_t length) { Resize(length); }
    explicit Mdl(std::span<const uint8_t> bytes) { Assign(bytes); }
    size_t ByteCount() const { return length_; }

    void Resize(size_t length) {
        if (length > capacity_) {
            bytes_.reset(new uint8_t[length]);
            capacity_ = length;
        }
        length_ = length;
    }
    void Assign(std::span<const uint8_t> bytes) {
        Resize(bytes.size());
        std::copy(bytes.begin(), bytes.end(), bytes_.get());
    }

private:
    friend uint8_t* GetSystemAddressForMdl(Mdl* mdl);
    friend class DeviceHandle;
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_ = 0;
    size_t length_ = 0;
};

// The buffer's address for the driver; null when it cannot be mapped (Resource::kMapping).
uint8_t* GetSystemAddressForMdl(Mdl* mdl);

struct IoStatusBlock {
    StatusCode Status = kStatusSuccess;
    uint64_t Information = 0;  // the byte count
};

// One request to a device, from dispatch to completion. The driver may keep it on a
// list of its own through QueueLink while it is pending.
class Irp {
public:
    struct Link : ListEntry {
        Irp* irp = nullptr;
    };

    IoStatusBlock IoStatus;
    Link QueueLink;

    MajorFunction Major() const { return major_; }
    DeviceObject* Device() const { return device_; }

    // Reads and writes of a direct-I/O device: the caller's buffer; null for length 0.
    Mdl* MdlAddress() { return hasMdl_ ? &*mdl_ : nullptr; }
    // Device controls (and reads and writes of other devices): one buffer holding the
    // input and taking the output; null when both lengths are 0.
    uint8_t* SystemBuffer() { return systemBuffer_.empty() ? nullptr : systemBuffer_.data(); }
    uint32_t IoControlCode() const { return ioControlCode_; }
    uint32_t InputBufferLength() const { return inputLength_; }
    uint32_t OutputBufferLength() const { return outputLength_; }
    // Reads and writes: the length asked for.
    uint32_t Length() const { return length_; }

    // True once the request is being cancelled.
    bool Cancel() const { return cancel_.load(); }
    bool PendingReturned() const { return pending_.load(); }

    static Irp* FromListEntry(ListEntry* entry) { return static_cast<Link*>(entry)->irp; }

private:
    friend class DeviceHandle;
    friend void CompleteRequest(Irp* irp);
    friend void MarkIrpPending(Irp* irp);
    friend CancelRoutine SetCancelRoutine(Irp* irp, CancelRoutine routine);
    friend void CancelIrp(Irp* irp);

    Irp(DeviceHandle* handle, DeviceObject* device, MajorFunction major, uint64_t id)
        : handle_(handle), device_(device), major_(major), id_(id) {
        QueueLink.irp = this;
    }
    // Makes a finished request new for another, keeping its buffers.
    void Reuse(MajorFunction major, uint64_t id);

    DeviceHandle* const handle_;
    DeviceObject* const device_;
    MajorFunction major_;
    uint64_t id_;
    bool hasMdl_ = false;  // mdl_ is the request's (a reused request may keep one it does not use)
    std::optional<Mdl> mdl_;
    std::vector<uint8_t> systemBuffer_;
    uint32_t ioControlCode_ = 0;
    uint32_t inputLength_ = 0;
    uint32_t outputLength_ = 0;
    uint32_t length_ = 0;
    std::atomic<CancelRoutine> cancelRoutine_{nullptr};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> pending_{false};
    std::atomic<bool> completed_{false};
    // Who still holds the request: its handle's list of outstanding requests, the thread
    // dispatching it, a thread cancelling it. The last one gives it back to the handle.
    std::atomic<uint32_t> holders_{0};
};

// Hands the request back with its IoStatus. Exactly once per request; the request is
// gone afterwards. Safe from any thread and under the driver's locks: the completion
// sink must not call back into the device.
void CompleteRequest(Irp* irp);
// Tells the caller that the request completes later; the dispatch routine then returns
// kStatusPending.
void MarkIrpPending(Irp* irp);
// Atomic exchange of the request's cancel routine; returns the previous one.
CancelRoutine SetCancelRoutine(Irp* irp, CancelRoutine routine);
// The one lock under which cancel routines are exchanged and called.
void AcquireCancelSpinLock();
void ReleaseCancelSpinLock();
// Marks the request as being cancelled and, when it still has a cancel routine, takes
// that routine and calls it (with the cancel spin lock held).
void CancelIrp(Irp* irp);

// Dispatch routines that broke the rules of completion (a status returned that does
// not match the request's state). Tests expect none.
uint64_t ProtocolViolations();

// A finished request as the caller sees it.
struct Completion {
    uint64_t id = 0;
    StatusCode status = kStatusSuccess;
    uint64_t information = 0;
    std::vector<uint8_t> data;  // what a read or a device control returns
};

// A finished request as the sink is handed it: the data lies in the request's buffer,
// which is reused once the call returns.
struct CompletionView {
    uint64_t id = 0;
    StatusCode status = kStatusSuccess;
    uint64_t information = 0;
    std::span<const uint8_t> data;
};

// Receives the completions of one handle's requests, on whichever thread completes
// them, possibly while a driver lock is held: it must not call into the handle, and
// copies what it keeps of the data.
class CompletionSink {
public:
    virtual ~CompletionSink() = default;
    virtual void OnCompleted(const CompletionView& completion) = 0;
};

// A sink that keeps the completions until they are taken.
class CompletionQueue : public CompletionSink {
public:
    void OnCompleted(const CompletionView& completion) override;

    // The completion of a request, taken from the queue; nothing after the time-out.
    std::optional<Completion> WaitFor(uint64_t id, std::chrono::milliseconds timeout);
    std::optional<Completion> Take(uint64_t id);
    std::vector<Completion> Drain();
    // How often a request was completed in all (more than once is a fault).
    size_t TimesCompleted(uint64_t id) const;
    size_t TotalCompleted() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::multimap<uint64_t, Completion> waiting_;
    std::map<uint64_t, size_t> times_;
    size_t total_ = 0;
};

// An open handle to a device: what a program holds after opening it. Requests carry the
// caller's ids; their completions go to the sink. Closing sends the cleanup request,
// cancels whatever the driver still holds, waits for every request to complete, then
// sends the close request.
class DeviceHandle {
public:
    ~DeviceHandle();
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    // Errors: kInvalidHandle once closing began; kInvalidParameter for an id still in use.
    Status Read(uint64_t id, uint32_t length);
    Status Write(uint64_t id, std::span<const uint8_t> data);
    Status DeviceControl(uint64_t id, uint32_t code, std::span<const uint8_t> input, uint32_t outputLength);
    // Cancels a request that has not completed yet; nothing otherwise.
    void Cancel(uint64_t id);
    void Close();

    DeviceObject& Device() const { return *device_; }
    size_t Outstanding() const;
    // The finished requests kept for reuse; ReleaseSpares lets go of them (after a long
    // idle period).
    size_t SparesKept() const;
    void ReleaseSpares();

private:
    friend class DriverObject;
    friend void CompleteRequest(Irp* irp);

    DeviceHandle(std::shared_ptr<DeviceObject> device, CompletionSink& sink)
        : device_(std::move(device)), sink_(sink) {}

    using RequestList = std::map<uint64_t, Irp*>;

    // Sends the create request; the handle is usable when it succeeds.
    StatusCode Create();
    // Takes a request made by Prepare into the list of outstanding ones and dispatches
    // it; a request refused goes back.
    Status Submit(Irp* irp);
    StatusCode Dispatch(Irp* irp);
    // Create, cleanup and close: dispatched and waited for.
    StatusCode SendAndWait(MajorFunction major);
    void OnCompleted(Irp* irp);
    // A request for the caller's id: a finished one reused, or a new one.
    Irp* Prepare(MajorFunction major, uint64_t id);
    // A holder lets go of the request; the last one gives it back.
    void Release(Irp* irp);
    // Under mutex_: keeps a request no one holds for the next, up to a bound.
    void RecycleLocked(Irp* irp);
    // A read's buffer of the length (bytes empty), or a write's copy of bytes.
    void SetTransferBuffer(Irp& irp, size_t length, std::span<const uint8_t> bytes);

    enum class State { kOpen, kClosing, kClosed };

    const std::shared_ptr<DeviceObject> device_;
    CompletionSink& sink_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::kOpen;
    RequestList outstanding_;
    // Finished requests and list entries kept for the next ones, so that a handle that
    // carries frames allocates nothing per frame once these have grown.
    // Kept apart by kind, so a read finds a buffer of a read's length.
    std::array<std::vector<std::unique_ptr<Irp>>, kMajorFunctionCount> spareIrps_;
    std::vector<RequestList::node_type> spareEntries_;
};

}  // namespace qv::platform::ndis
