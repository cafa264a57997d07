/*
 * Carries requests from a device handle to a driver's dispatch routines and their results back to
 * a sink. Submit lists a request by id and dispatches it; CompleteRequest, on whatever thread,
 * leads to the handle's OnCompleted, which reports the result and unlists the request. Holder
 * counts keep a listed request alive while dispatch or a cancel still uses it, and finished ones
 * are kept as spares. The handle's mutex guards its lists and state and is not held while driver
 * or sink code runs.
 */
#include "platform/ndis/io.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/base/debug_output.h"
#include "platform/ndis/fault_plan.h"

namespace qv::platform::ndis {
namespace {

// One lock serves the requests of every handle. It is not recursive, so a thread holding it must
// not call CancelIrp.
std::mutex& CancelSpinLock() {
    static std::mutex lock;
    return lock;
}

std::atomic<uint64_t> g_violations{0};

void ReportViolation(const char* what) {
    ++g_violations;
    WriteDebugOutput(std::string("qvdrv: request completion rule broken: ") + what + "\n");
}

// Finished requests a handle keeps for the next: enough for the reads a program keeps
// ahead and a burst of writes.
constexpr size_t kSpareRequests = 128;

// These requests are sent by SendAndWait; they are not listed as outstanding and their results do
// not reach the sink.
bool IsInternal(MajorFunction major) {
    return major == MajorFunction::kCreate || major == MajorFunction::kCleanup ||
           major == MajorFunction::kClose;
}

}  // namespace

uint8_t* GetSystemAddressForMdl(Mdl* mdl) {
    if (!mdl) return nullptr;
    // Checked after the null test, so a missing Mdl does not count as a mapping request. Callers
    // must be ready for null in both cases.
    if (FaultPlan::Global().ShouldFail(Resource::kMapping)) return nullptr;
    return mdl->bytes_.get();
}

void CompleteRequest(Irp* irp) {
    // The exchange lets exactly one caller through, even if two threads complete the request at
    // once.
    if (irp->completed_.exchange(true)) {
        // The request may already be gone; nothing sound is left to do.
        WriteDebugOutput("qvdrv: request completed twice\n");
        std::abort();
    }
    irp->handle_->OnCompleted(irp);
}

void MarkIrpPending(Irp* irp) { irp->pending_ = true; }

// Swapping in null tells a driver who owns the request: getting its routine back means CancelIrp
// can no longer call it, while null after one was set means it has already been taken.
CancelRoutine SetCancelRoutine(Irp* irp, CancelRoutine routine) {
    return irp->cancelRoutine_.exchange(routine);
}

void AcquireCancelSpinLock() { CancelSpinLock().lock(); }

void ReleaseCancelSpinLock() { CancelSpinLock().unlock(); }

void CancelIrp(Irp* irp) {
    AcquireCancelSpinLock();
    irp->cancel_ = true;
    CancelRoutine routine = irp->cancelRoutine_.exchange(nullptr);
    if (!routine) {
        ReleaseCancelSpinLock();
        return;
    }
    // The routine is called with the cancel lock held and must release it itself, on this thread,
    // with ReleaseCancelSpinLock.
    routine(irp->device_, irp);
}

uint64_t ProtocolViolations() { return g_violations.load(); }

void Irp::Reuse(MajorFunction major, uint64_t id) {
    IoStatus = {};
    InitializeListHead(&QueueLink);
    major_ = major;
    id_ = id;
    // Only the flag is cleared; the Mdl object stays so that SetTransferBuffer can use it again.
    hasMdl_ = false;
    systemBuffer_.clear();
    ioControlCode_ = inputLength_ = outputLength_ = length_ = 0;
    cancelRoutine_ = nullptr;
    cancel_ = false;
    pending_ = false;
    completed_ = false;
}

void CompletionQueue::OnCompleted(const CompletionView& completion) {
    {
        std::lock_guard lock(mutex_);
        ++times_[completion.id];
        ++total_;
        // The data is copied because the view points into the request's buffer, which is reused
        // once the request is recycled.
        waiting_.emplace(completion.id, Completion{completion.id,
                                                   completion.status,
                                                   completion.information,
                                                   {completion.data.begin(), completion.data.end()}});
    }
    // Waiters may want different ids, so all are woken and each checks for its own.
    arrived_.notify_all();
}

std::optional<Completion> CompletionQueue::WaitFor(uint64_t id, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [&] { return waiting_.count(id) != 0; })) return std::nullopt;
    auto it = waiting_.find(id);
    Completion completion = std::move(it->second);
    waiting_.erase(it);
    return completion;
}

std::optional<Completion> CompletionQueue::Take(uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(id);
    if (it == waiting_.end()) return std::nullopt;
    Completion completion = std::move(it->second);
    waiting_.erase(it);
    return completion;
}

// Empties only the waiting results; the counts behind TimesCompleted and TotalCompleted stay.
std::vector<Completion> CompletionQueue::Drain() {
    std::lock_guard lock(mutex_);
    std::vector<Completion> all;
    for (auto& [id, completion] : waiting_) all.push_back(std::move(completion));
    waiting_.clear();
    return all;
}

size_t CompletionQueue::TimesCompleted(uint64_t id) const {
    std::lock_guard lock(mutex_);
    auto it = times_.find(id);
    return it == times_.end() ? 0 : it->second;
}

size_t CompletionQueue::TotalCompleted() const {
    std::lock_guard lock(mutex_);
    return total_;
}

DeviceHandle::~DeviceHandle() { Close(); }

// The caller owns the returned request until it hands it to Submit, which recycles it on refusal.
Irp* DeviceHandle::Prepare(MajorFunction major, uint64_t id) {
    std::unique_ptr<Irp> irp;
    {
        std::lock_guard lock(mutex_);
        auto& spare = spareIrps_[static_cast<size_t>(major)];
        if (!spare.empty()) {
            irp = std::move(spare.back());
            spare.pop_back();
        }
    }
    if (irp) {
        irp->Reuse(major, id);
    } else {
        irp.reset(new Irp(this, device_.get(), major, id));
    }
    return irp.release();
}

// The caller must hold mutex_. Each major function has its own list, so up to kSpareRequests are
// kept per kind.
void DeviceHandle::RecycleLocked(Irp* irp) {
    auto& spare = spareIrps_[static_cast<size_t>(irp->major_)];
    if (spare.size() >= kSpareRequests) {
        delete irp;
        return;
    }
    if (spare.capacity() == 0) spare.reserve(kSpareRequests);
    spare.emplace_back(irp);
}

void DeviceHandle::Release(Irp* irp) {
    // fetch_sub returns the count before the drop, so 1 marks the last holder. This takes mutex_
    // afterwards, so it must not be called with that lock held.
    if (irp->holders_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::lock_guard lock(mutex_);
    RecycleLocked(irp);
}

void DeviceHandle::SetTransferBuffer(Irp& irp, size_t length, std::span<const uint8_t> bytes) {
    irp.length_ = static_cast<uint32_t>(length);
    if ((device_->Flags.load() & kDoDirectIo) == 0) {
        irp.systemBuffer_.assign(bytes.begin(), bytes.end());
        // A read passes no bytes, so this gives it a zeroed buffer of the full length; for a write
        // the size already matches.
        irp.systemBuffer_.resize(length);
    } else if (length > 0) {
        if (!irp.mdl_) irp.mdl_.emplace(0);
        if (bytes.empty()) {
            irp.mdl_->Resize(length);
        } else {
            irp.mdl_->Assign(bytes);
        }
        irp.hasMdl_ = true;
    }
}

Status DeviceHandle::Read(uint64_t id, uint32_t length) {
    Irp* irp = Prepare(MajorFunction::kRead, id);
    SetTransferBuffer(*irp, length, {});
    return Submit(irp);
}

Status DeviceHandle::Write(uint64_t id, std::span<const uint8_t> data) {
    // The request stores its length in 32 bits, so a larger size is refused before the cast could
    // cut it.
    if (data.size() > UINT32_MAX) return Error{win32::kInvalidParameter};
    Irp* irp = Prepare(MajorFunction::kWrite, id);
    SetTransferBuffer(*irp, data.size(), data);
    return Submit(irp);
}

Status DeviceHandle::DeviceControl(uint64_t id, uint32_t code, std::span<const uint8_t> input,
                                   uint32_t outputLength) {
    if (input.size() > UINT32_MAX) return Error{win32::kInvalidParameter};
    Irp* irp = Prepare(MajorFunction::kDeviceControl, id);
    irp->ioControlCode_ = code;
    irp->inputLength_ = static_cast<uint32_t>(input.size());
    irp->outputLength_ = outputLength;
    // Input and output share one buffer: 8 bytes in and 64 out give 64 bytes, the first 8 holding
    // the input and the rest zero. A driver must read its input before writing output over it.
    irp->systemBuffer_.assign(std::max<size_t>(input.size(), outputLength), 0);
    std::copy(input.begin(), input.end(), irp->systemBuffer_.begin());
    return Submit(irp);
}

Status DeviceHandle::Submit(Irp* irp) {
    {
        std::lock_guard lock(mutex_);
        Status accepted;
        // Checked under the same lock that Close takes to leave kOpen, so no request is listed
        // after closing starts. An id can be used again only when its earlier request is unlisted.
        if (state_ != State::kOpen) {
            accepted = Error{win32::kInvalidHandle};
        } else if (outstanding_.count(irp->id_) != 0) {
            accepted = Error{win32::kInvalidParameter};
        }
        if (!accepted) {
            RecycleLocked(irp);
            return accepted;
        }
        if (spareEntries_.empty()) {
            outstanding_.emplace(irp->id_, irp);
        } else {
            // A map node kept from a finished request is given the new id and put back, which
            // saves an allocation.
            auto entry = std::move(spareEntries_.back());
            spareEntries_.pop_back();
            entry.key() = irp->id_;
            entry.mapped() = irp;
            outstanding_.insert(std::move(entry));
        }
        // The list holds it until it completes, and so does this thread while it dispatches.
        irp->holders_.store(2, std::memory_order_relaxed);
    }
    Dispatch(irp);
    // Success means only that the request was accepted; its outcome goes to the sink, possibly
    // before this call returns.
    Release(irp);
    return {};
}

StatusCode DeviceHandle::Dispatch(Irp* irp) {
    DispatchRoutine routine = device_->dispatch_[static_cast<size_t>(irp->major_)];
    if (!routine) {
        irp->IoStatus = {kStatusInvalidDeviceRequest, 0};
        CompleteRequest(irp);
        return kStatusInvalidDeviceRequest;
    }
    StatusCode returned = routine(device_.get(), irp);
    // A pending request may already have been completed by another thread, so completed_ is not
    // checked here. The reads after the routine rely on the sender still holding the request.
    if (returned == kStatusPending) {
        if (!irp->pending_) ReportViolation("pending returned for a request not marked pending");
    } else {
        if (irp->pending_) ReportViolation("a request marked pending got a final status");
        if (!irp->completed_) ReportViolation("a final status returned for a request not completed");
    }
    return returned;
}

StatusCode DeviceHandle::SendAndWait(MajorFunction major) {
    std::unique_ptr<Irp> irp(new Irp(this, device_.get(), major, 0));
    Dispatch(irp.get());
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return irp->completed_.load(); });
    return irp->IoStatus.Status;
}

StatusCode DeviceHandle::Create() {
    StatusCode status = SendAndWait(MajorFunction::kCreate);
    if (status != kStatusSuccess) {
        std::lock_guard lock(mutex_);
        // Marks a refused open as closed, so later requests get kInvalidHandle and Close sends the
        // driver nothing.
        state_ = State::kClosed;
    }
    return status;
}

void DeviceHandle::Close() {
    {
        std::unique_lock lock(mutex_);
        // A second caller waits for the first to finish, so Close returns only when the handle is
        // closed.
        if (state_ == State::kClosing) changed_.wait(lock, [this] { return state_ == State::kClosed; });
        if (state_ == State::kClosed) return;
        state_ = State::kClosing;
    }
    SendAndWait(MajorFunction::kCleanup);
    std::vector<Irp*> left;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, irp] : outstanding_) {
            // Completion takes mutex_, so cancelling must happen outside it; the extra holder
            // keeps each request alive until then.
            irp->holders_.fetch_add(1, std::memory_order_relaxed);
            left.push_back(irp);
        }
    }
    for (Irp* irp : left) {
        CancelIrp(irp);
        Release(irp);
    }
    {
        std::unique_lock lock(mutex_);
        // A request without a cancel routine is only flagged by CancelIrp, so this waits until the
        // driver completes it.
        changed_.wait(lock, [this] { return outstanding_.empty(); });
    }
    SendAndWait(MajorFunction::kClose);
    std::lock_guard lock(mutex_);
    state_ = State::kClosed;
    for (auto& spare : spareIrps_) spare.clear();
    spareEntries_.clear();
    changed_.notify_all();
}

void DeviceHandle::Cancel(uint64_t id) {
    Irp* irp;
    {
        std::lock_guard lock(mutex_);
        auto it = outstanding_.find(id);
        if (it == outstanding_.end()) return;
        irp = it->second;
        // The list still holds the request while it is found under the lock, so the count is at
        // least 1 and cannot have reached zero.
        irp->holders_.fetch_add(1, std::memory_order_relaxed);
    }
    CancelIrp(irp);
    Release(irp);
}

size_t DeviceHandle::Outstanding() const {
    std::lock_guard lock(mutex_);
    return outstanding_.size();
}

size_t DeviceHandle::SparesKept() const {
    std::lock_guard lock(mutex_);
    // Map entries and requests count separately: one finished read can leave two spares.
    size_t kept = spareEntries_.size();
    for (const auto& spare : spareIrps_) kept += spare.size();
    return kept;
}

void DeviceHandle::ReleaseSpares() {
    // Declared outside the locked block, so the swapped-out spares are destroyed after the lock is
    // released.
    std::array<std::vector<std::unique_ptr<Irp>>, kMajorFunctionCount> irps;
    std::vector<RequestList::node_type> entries;
    {
        std::lock_guard lock(mutex_);
        irps.swap(spareIrps_);
        entries.swap(spareEntries_);
    }
}

void DeviceHandle::OnCompleted(Irp* irp) {
    // Waiters are woken under the lock: once it is released the handle may be gone.
    if (IsInternal(irp->major_)) {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
        return;
    }
    CompletionView completion{irp->id_, irp->IoStatus.Status, irp->IoStatus.Information, {}};
    if (!IsErrorStatus(completion.status) && irp->major_ != MajorFunction::kWrite) {
        const uint8_t* source = irp->hasMdl_ ? irp->mdl_->bytes_.get() : irp->systemBuffer_.data();
        const size_t size = irp->hasMdl_ ? irp->mdl_->length_ : irp->systemBuffer_.size();
        // The driver's byte count is capped by the buffer, and for a control request by the output
        // length: 40 reported from a 64-byte buffer with 16 asked for gives 16.
        size_t count = std::min<uint64_t>(completion.information, size);
        if (irp->major_ == MajorFunction::kDeviceControl) count = std::min<size_t>(count, irp->outputLength_);
        completion.data = std::span(source, count);
    }
    // The request is still listed during this call, so the sink cannot reuse its id yet and must
    // not call Close, which would wait for this very request.
    sink_.OnCompleted(completion);
    std::lock_guard lock(mutex_);
    auto it = outstanding_.find(irp->id_);
    if (it != outstanding_.end() && it->second == irp) {
        if (spareEntries_.size() < kSpareRequests) {
            if (spareEntries_.capacity() == 0) spareEntries_.reserve(kSpareRequests);
            spareEntries_.push_back(outstanding_.extract(it));
        } else {
            outstanding_.erase(it);
        }
        // The mutex is already held, so the list's share is dropped here and not through Release.
        // If dispatch is still running, the count goes from 2 to 1 and Submit recycles the
        // request.
        if (irp->holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) RecycleLocked(irp);
    }
    changed_.notify_all();
}

}  // namespace qv::platform::ndis
