#include "platform/ndis/io.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/base/debug_output.h"
#include "platform/ndis/fault_plan.h"

namespace qv::platform::ndis {
namespace {

std::mutex& CancelSpinLock() {
    static std::mutex lock;
    return lock;
}

std::atomic<uint64_t> g_violations{0};

void ReportViolation(const char* what) {
    ++g_violations;
    WriteDebugOutput(std::string("qvdrv: request completion rule broken: ") + what + "\n");
}

bool IsInternal(MajorFunction major) {
    return major == MajorFunction::kCreate || major == MajorFunction::kCleanup ||
           major == MajorFunction::kClose;
}

}  // namespace

uint8_t* GetSystemAddressForMdl(Mdl* mdl) {
    if (!mdl) return nullptr;
    if (FaultPlan::Global().ShouldFail(Resource::kMapping)) return nullptr;
    return mdl->bytes_.get();
}

void CompleteRequest(Irp* irp) {
    if (irp->completed_.exchange(true)) {
        // The request may already be gone; nothing sound is left to do.
        WriteDebugOutput("qvdrv: request completed twice\n");
        std::abort();
    }
    irp->handle_->OnCompleted(irp);
}

void MarkIrpPending(Irp* irp) { irp->pending_ = true; }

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
    routine(irp->device_, irp);
}

uint64_t ProtocolViolations() { return g_violations.load(); }

void CompletionQueue::OnCompleted(Completion completion) {
    {
        std::lock_guard lock(mutex_);
        ++times_[completion.id];
        ++total_;
        waiting_.emplace(completion.id, std::move(completion));
    }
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

std::shared_ptr<Irp> DeviceHandle::MakeIrp(MajorFunction major, uint64_t id) {
    return std::shared_ptr<Irp>(new Irp(this, device_.get(), major, id));
}

void DeviceHandle::SetTransferBuffer(Irp& irp, size_t length, std::span<const uint8_t> bytes) {
    irp.length_ = static_cast<uint32_t>(length);
    if ((device_->Flags.load() & kDoDirectIo) == 0) {
        irp.systemBuffer_.assign(bytes.begin(), bytes.end());
        irp.systemBuffer_.resize(length);
    } else if (length > 0) {
        if (bytes.empty()) {
            irp.mdl_.emplace(length);
        } else {
            irp.mdl_.emplace(bytes);
        }
    }
}

Status DeviceHandle::Read(uint64_t id, uint32_t length) {
    auto irp = MakeIrp(MajorFunction::kRead, id);
    SetTransferBuffer(*irp, length, {});
    return Submit(std::move(irp));
}

Status DeviceHandle::Write(uint64_t id, std::span<const uint8_t> data) {
    if (data.size() > UINT32_MAX) return Error{win32::kInvalidParameter};
    auto irp = MakeIrp(MajorFunction::kWrite, id);
    SetTransferBuffer(*irp, data.size(), data);
    return Submit(std::move(irp));
}

Status DeviceHandle::DeviceControl(uint64_t id, uint32_t code, std::span<const uint8_t> input,
                                   uint32_t outputLength) {
    if (input.size() > UINT32_MAX) return Error{win32::kInvalidParameter};
    auto irp = MakeIrp(MajorFunction::kDeviceControl, id);
    irp->ioControlCode_ = code;
    irp->inputLength_ = static_cast<uint32_t>(input.size());
    irp->outputLength_ = outputLength;
    irp->systemBuffer_.assign(std::max<size_t>(input.size(), outputLength), 0);
    std::copy(input.begin(), input.end(), irp->systemBuffer_.begin());
    return Submit(std::move(irp));
}

Status DeviceHandle::Submit(std::shared_ptr<Irp> irp) {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::kOpen) return Error{win32::kInvalidHandle};
        if (!outstanding_.emplace(irp->id_, irp).second) return Error{win32::kInvalidParameter};
    }
    Dispatch(irp);
    return {};
}

StatusCode DeviceHandle::Dispatch(const std::shared_ptr<Irp>& irp) {
    DispatchRoutine routine = device_->dispatch_[static_cast<size_t>(irp->major_)];
    if (!routine) {
        irp->IoStatus = {kStatusInvalidDeviceRequest, 0};
        CompleteRequest(irp.get());
        return kStatusInvalidDeviceRequest;
    }
    StatusCode returned = routine(device_.get(), irp.get());
    if (returned == kStatusPending) {
        if (!irp->pending_) ReportViolation("pending returned for a request not marked pending");
    } else {
        if (irp->pending_) ReportViolation("a request marked pending got a final status");
        if (!irp->completed_) ReportViolation("a final status returned for a request not completed");
    }
    return returned;
}

StatusCode DeviceHandle::SendAndWait(MajorFunction major) {
    auto irp = MakeIrp(major, 0);
    Dispatch(irp);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return irp->completed_.load(); });
    return irp->IoStatus.Status;
}

StatusCode DeviceHandle::Create() {
    StatusCode status = SendAndWait(MajorFunction::kCreate);
    if (status != kStatusSuccess) {
        std::lock_guard lock(mutex_);
        state_ = State::kClosed;
    }
    return status;
}

void DeviceHandle::Close() {
    {
        std::unique_lock lock(mutex_);
        if (state_ == State::kClosing) changed_.wait(lock, [this] { return state_ == State::kClosed; });
        if (state_ == State::kClosed) return;
        state_ = State::kClosing;
    }
    SendAndWait(MajorFunction::kCleanup);
    std::vector<std::shared_ptr<Irp>> left;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, irp] : outstanding_) left.push_back(irp);
    }
    for (auto& irp : left) CancelIrp(irp.get());
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return outstanding_.empty(); });
    }
    SendAndWait(MajorFunction::kClose);
    std::lock_guard lock(mutex_);
    state_ = State::kClosed;
    changed_.notify_all();
}

void DeviceHandle::Cancel(uint64_t id) {
    std::shared_ptr<Irp> irp;
    {
        std::lock_guard lock(mutex_);
        auto it = outstanding_.find(id);
        if (it == outstanding_.end()) return;
        irp = it->second;
    }
    CancelIrp(irp.get());
}

size_t DeviceHandle::Outstanding() const {
    std::lock_guard lock(mutex_);
    return outstanding_.size();
}

void DeviceHandle::OnCompleted(Irp* irp) {
    // Waiters are woken under the lock: once it is released the handle may be gone.
    if (IsInternal(irp->major_)) {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
        return;
    }
    Completion completion{irp->id_, irp->IoStatus.Status, irp->IoStatus.Information, {}};
    if (!IsErrorStatus(completion.status) && irp->major_ != MajorFunction::kWrite) {
        const uint8_t* source = irp->mdl_ ? irp->mdl_->bytes_.get() : irp->systemBuffer_.data();
        const size_t size = irp->mdl_ ? irp->mdl_->length_ : irp->systemBuffer_.size();
        size_t count = std::min<uint64_t>(completion.information, size);
        if (irp->major_ == MajorFunction::kDeviceControl) count = std::min<size_t>(count, irp->outputLength_);
        completion.data.assign(source, source + count);
    }
    uint64_t id = irp->id_;
    sink_.OnCompleted(std::move(completion));
    std::shared_ptr<Irp> finished;
    {
        std::lock_guard lock(mutex_);
        auto it = outstanding_.find(id);
        if (it != outstanding_.end() && it->second.get() == irp) {
            finished = std::move(it->second);
            outstanding_.erase(it);
        }
        changed_.notify_all();
    }
}

}  // namespace qv::platform::ndis
