/*
 * Connects a miniport driver's handlers with the network stack on one side and with programs that
 * open its devices on the other. A driver is wrapped by InitializeWrapper, registers its handlers,
 * and then has adapters started, which calls its initialize handler. adaptersMutex_ serialises
 * registration, start, halt and unload; devicesMutex_ guards the device list; each adapter's
 * requestMutex_ keeps queries, sets and resets apart from each other and from the halt. Devices
 * registered while an adapter initializes are withheld from the observer until that start
 * succeeds.
 */
#include "platform/ndis/miniport.h"

#include <algorithm>

#include "platform/base/debug_output.h"
#include "platform/base/text.h"
#include "platform/ndis/fault_plan.h"

namespace qv::platform::ndis {
namespace {

constexpr std::string_view kDevicePrefix = "\\Device\\";
constexpr std::string_view kLinkPrefix = "\\DosDevices\\";
constexpr std::string_view kUserPathPrefix = "\\\\.\\";
constexpr size_t kMaxUserNameBytes = 255;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// The link's last part becomes a file name in the host's device folder.
bool IsPlainName(std::string_view name) {
    // The names "." and ".." are refused because they would mean folders rather than a file.
    if (name.empty() || name.size() > kMaxUserNameBytes || name == "." || name == "..") return false;
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 there, below 0x20,
    // and a name with accents would be refused as if it held a control character.
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20; });
}

void Complain(const char* what) { WriteDebugOutput(std::string("qvdrv: ") + what + "\n"); }

}  // namespace

// The context stored here is what the driver's handlers get back on later calls. The initialize
// handler can call this, since AddAdapter does not hold requestMutex_ while running it.
void MiniportAdapter::SetAttributes(void* context, uint32_t, uint32_t attributes, uint32_t) {
    std::lock_guard lock(requestMutex_);
    context_ = context;
    attributes_ = attributes;
}

void MiniportAdapter::SendComplete(Packet* packet, StatusCode status) { stack_.SendComplete(packet, status); }

void MiniportAdapter::IndicateStatus(StatusCode status) { stack_.IndicateStatus(status); }

void MiniportAdapter::IndicateStatusComplete() { stack_.IndicateStatusComplete(); }

bool MiniportAdapter::EthIndicateReceive(std::span<const uint8_t> header, std::span<const uint8_t> lookahead,
                                         uint32_t packetSize) {
    // An exception from the stack becomes a plain refusal, so none unwinds into the driver's
    // receive code.
    try {
        return stack_.IndicateReceive(header, lookahead, packetSize).ok();
    } catch (...) {
        return false;
    }
}

void MiniportAdapter::EthIndicateReceiveComplete() { stack_.IndicateReceiveComplete(); }

void MiniportAdapter::WriteErrorLogEntry(uint32_t errorCode, std::span<const uint32_t> values) {
    driver_.Log().Write(name_, errorCode, values);
}

void MiniportAdapter::InitializeTimer(Timer& timer, Timer::Routine routine, void* context) {
    timer.Initialize(driver_.Timers(), routine, context);
}

bool MiniportAdapter::SendPackets(std::span<Packet* const> packets) {
    // Acquire holds back a halt until Release, without requestMutex_, so sends can run beside
    // queries. False means the handler was not called and the packets were not handed over; true
    // says nothing about how each send ended.
    if (!sends_.Acquire()) return false;
    driver_.characteristics_.SendPacketsHandler(context_, packets);
    sends_.Release();
    return true;
}

StatusCode MiniportAdapter::QueryInformation(uint32_t oid, std::span<uint8_t> buffer, uint32_t* bytesWritten,
                                             uint32_t* bytesNeeded) {
    std::lock_guard lock(requestMutex_);
    // Checked under the same lock that HaltLocked holds around the halt handler, so a request
    // either finishes before the halt or is refused after it. On refusal the byte counts are left
    // untouched.
    if (halted_) return kStatusInvalidDeviceRequest;
    return driver_.characteristics_.QueryInformationHandler(context_, oid, buffer, bytesWritten, bytesNeeded);
}

StatusCode MiniportAdapter::SetInformation(uint32_t oid, std::span<const uint8_t> buffer, uint32_t* bytesRead,
                                           uint32_t* bytesNeeded) {
    std::lock_guard lock(requestMutex_);
    if (halted_) return kStatusInvalidDeviceRequest;
    return driver_.characteristics_.SetInformationHandler(context_, oid, buffer, bytesRead, bytesNeeded);
}

StatusCode MiniportAdapter::Reset(bool* addressingReset) {
    std::lock_guard lock(requestMutex_);
    if (halted_) return kStatusInvalidDeviceRequest;
    return driver_.characteristics_.ResetHandler(addressingReset, context_);
}

bool MiniportAdapter::Halted() const {
    std::lock_guard lock(requestMutex_);
    return halted_;
}

uint32_t MiniportAdapter::Attributes() const {
    std::lock_guard lock(requestMutex_);
    return attributes_;
}

DriverObject::DriverObject(DriverOptions options)
    : timers_(options.timers), errorLog_(options.errorLog), observer_(options.observer) {
    // The raw pointers are the ones used throughout; the owning members are filled only when the
    // caller supplied no timer queue or error log.
    if (!timers_) {
        ownTimers_ = TimerQueue::CreateThreaded();
        timers_ = ownTimers_.get();
    }
    if (!errorLog_) {
        ownErrorLog_ = std::make_unique<DebugOutputErrorLog>();
        errorLog_ = ownErrorLog_.get();
    }
}

DriverObject::~DriverObject() { Unload(); }

DriverObject::AdapterStart DriverObject::AddAdapter(std::string name, const ConfigSource& configuration,
                                                    StackSide& stack, std::vector<uint32_t> media) {
    std::lock_guard lock(adaptersMutex_);
    if (!miniportRegistered_ || unloaded_) return {kStatusUnsuccessful, nullptr};
    auto adapter = std::make_shared<MiniportAdapter>(*this, std::move(name), stack);
    {
        std::lock_guard devices(devicesMutex_);
        // From here on AddDevice puts new devices on unannounced_ as well. The lock is dropped
        // before the initialize handler runs, because registering a device takes it again.
        initializing_ = true;
    }
    // Starts out of range, so a handler that never picks a medium fails the check below. With one
    // medium offered, 0 selects media[0], while UINT32_MAX only draws a complaint and the start
    // still succeeds.
    uint32_t selected = UINT32_MAX;
    StatusCode status = characteristics_.InitializeHandler(&selected, media, adapter.get(), &configuration);
    std::vector<std::shared_ptr<DeviceObject>> arrived;
    {
        std::lock_guard devices(devicesMutex_);
        initializing_ = false;
        // The withheld devices are taken out whether or not the start succeeded, so none is
        // carried over into the next adapter's start. After a failure they are dropped without
        // being announced.
        arrived.swap(unannounced_);
    }
    if (status != kStatusSuccess) return {status, nullptr};
    if (selected < media.size()) {
        adapter->selectedMedium_ = media[selected];
    } else {
        Complain("initialize chose no offered medium");
    }
    adapters_.push_back(adapter);
    // The observer runs here with adaptersMutex_ held but not devicesMutex_, so it can open the
    // device it is told about.
    Announce(arrived);
    return {status, adapter};
}

// The caller holds adaptersMutex_, so no second halt can slip in between the check and the halt.
// An adapter already halted is left alone.
void DriverObject::HaltLocked(const std::shared_ptr<MiniportAdapter>& adapter) {
    {
        std::lock_guard lock(adapter->requestMutex_);
        if (adapter->halted_) return;
    }
    // Waits without requestMutex_, so queries and sets still get through while sends drain. Only
    // then is the lock taken for the handler, which keeps requests out until halted_ is set.
    adapter->sends_.WaitForRundown();
    std::lock_guard lock(adapter->requestMutex_);
    characteristics_.HaltHandler(adapter->context_);
    adapter->halted_ = true;
}

void DriverObject::RemoveAdapter(const std::shared_ptr<MiniportAdapter>& adapter) {
    std::lock_guard lock(adaptersMutex_);
    auto it = std::find(adapters_.begin(), adapters_.end(), adapter);
    if (it == adapters_.end()) return;
    HaltLocked(adapter);
    adapters_.erase(it);
}

void DriverObject::Unload() {
    std::lock_guard lock(adaptersMutex_);
    for (auto& adapter : adapters_) HaltLocked(adapter);
    adapters_.clear();
    // A second call, such as the destructor's after an explicit unload, stops here, so the unload
    // routine runs once per load. InitializeWrapper clears the flag for another round.
    if (unloaded_) return;
    unloaded_ = true;
    if (unload_) unload_(this);
    miniportRegistered_ = false;
    wrapperActive_ = false;
}

Result<DriverObject::OpenResult> DriverObject::OpenDevice(std::string_view userName, CompletionSink& sink) {
    // Both forms of the name work: \\.\Tap0 is cut to Tap0, and Tap0 is taken as it is.
    if (StartsWithNoCase(userName, kUserPathPrefix)) userName.remove_prefix(kUserPathPrefix.size());
    std::shared_ptr<DeviceObject> device;
    {
        std::lock_guard lock(devicesMutex_);
        for (const auto& candidate : devices_) {
            // A device whose initializing flag is still set is passed over, so opening it gives
            // the same kFileNotFound as an unknown name.
            if (EqualsNoCase(candidate->UserName(), userName) &&
                (candidate->Flags.load() & kDoDeviceInitializing) == 0) {
                device = candidate;
                break;
            }
        }
    }
    if (!device) return Error{win32::kFileNotFound};
    // Made and created outside devicesMutex_, so the driver's create routine can register or
    // deregister devices. The shared pointer keeps the device alive if it is removed meanwhile.
    std::shared_ptr<DeviceHandle> handle(new DeviceHandle(device, sink));
    StatusCode status = handle->Create();
    // A refusal by the driver is not an Error: the result holds the driver's status and a null
    // handle, which callers must check.
    if (status != kStatusSuccess) return OpenResult{status, nullptr};
    return OpenResult{status, std::move(handle)};
}

std::vector<std::shared_ptr<DeviceObject>> DriverObject::Devices() const {
    std::lock_guard lock(devicesMutex_);
    return devices_;
}

Result<DeviceObject*> DriverObject::AddDevice(std::u16string_view name, std::u16string_view linkName,
                                              const DispatchTable& dispatch) {
    std::string kernelName = Utf16ToUtf8(name);
    std::string link = Utf16ToUtf8(linkName);
    if (!StartsWithNoCase(kernelName, kDevicePrefix) || !StartsWithNoCase(link, kLinkPrefix)) {
        return Error{win32::kInvalidName};
    }
    // The link \DosDevices\Tap0 loses its 12-character prefix and leaves Tap0. A link with a
    // further backslash, such as \DosDevices\A\B, is refused by IsPlainName.
    std::string userName = link.substr(kLinkPrefix.size());
    if (!IsPlainName(userName) || kernelName.size() == kDevicePrefix.size())
        return Error{win32::kInvalidName};
    if (FaultPlan::Global().ShouldFail(Resource::kDevice)) return Error{win32::kNotEnoughMemory};

    auto device = std::make_shared<DeviceObject>(this, kernelName, link, userName, dispatch);
    bool announceNow = false;
    {
        std::lock_guard lock(devicesMutex_);
        // Either name clashing is enough, whatever the case. The check and the insertion share one
        // lock, so two registrations of the same name cannot both pass.
        for (const auto& other : devices_) {
            if (EqualsNoCase(other->Name(), kernelName) || EqualsNoCase(other->UserName(), userName)) {
                return Error{win32::kAlreadyExists};
            }
        }
        devices_.push_back(device);
        if (initializing_) {
            unannounced_.push_back(device);
        } else {
            announceNow = true;
        }
    }
    if (announceNow) Announce({device});
    // The caller gets a bare pointer; the object is owned by devices_ and by the handles open on
    // it.
    return device.get();
}

void DriverObject::RemoveDevice(DeviceObject* device) {
    std::shared_ptr<DeviceObject> removed;
    bool announced = true;
    {
        std::lock_guard lock(devicesMutex_);
        auto it =
            std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.get() == device; });
        if (it == devices_.end()) return;
        // Holds the object past the erase, so it is still there for the observer call below, made
        // after the lock is released.
        removed = *it;
        devices_.erase(it);
        // Announce checks this mark, so a device removed after AddAdapter took the withheld list
        // but before its turn is not reported as arrived.
        removed->deleted_ = true;
        auto pending = std::find(unannounced_.begin(), unannounced_.end(), removed);
        if (pending != unannounced_.end()) {
            unannounced_.erase(pending);
            // The observer never heard of a device still withheld, so it is not told of its
            // removal either.
            announced = false;
        }
    }
    if (announced && observer_) observer_->DeviceRemoved(removed);
}

void DriverObject::Announce(const std::vector<std::shared_ptr<DeviceObject>>& devices) {
    if (!observer_) return;
    for (const auto& device : devices) {
        if (!device->Deleted()) observer_->DeviceArrived(device);
    }
}

DriverObject* InitializeWrapper(DriverObject* driver, std::u16string_view) {
    if (!driver || FaultPlan::Global().ShouldFail(Resource::kWrapper)) return nullptr;
    std::lock_guard lock(driver->adaptersMutex_);
    driver->wrapperActive_ = true;
    driver->unloaded_ = false;
    return driver;
}

void TerminateWrapper(DriverObject* wrapper) {
    if (!wrapper) return;
    std::lock_guard lock(wrapper->adaptersMutex_);
    wrapper->wrapperActive_ = false;
    wrapper->miniportRegistered_ = false;
}

Status RegisterMiniport(DriverObject* wrapper, const MiniportCharacteristics& c) {
    if (!wrapper) return Error{win32::kInvalidHandle};
    if (c.MajorNdisVersion != 5 || c.MinorNdisVersion != 0) return Error{win32::kNotSupported};
    // These handlers are called later without a null check, so a table lacking one must be refused
    // here.
    if (!c.InitializeHandler || !c.HaltHandler || !c.ResetHandler || !c.QueryInformationHandler ||
        !c.SetInformationHandler || !c.SendPacketsHandler) {
        return Error{win32::kInvalidParameter};
    }
    std::lock_guard lock(wrapper->adaptersMutex_);
    // Registration needs an active wrapper: before InitializeWrapper, or after TerminateWrapper or
    // an unload, it fails with kInvalidHandle. Registering again replaces the earlier handlers.
    if (!wrapper->wrapperActive_) return Error{win32::kInvalidHandle};
    wrapper->characteristics_ = c;
    wrapper->miniportRegistered_ = true;
    return {};
}

void RegisterUnloadHandler(DriverObject* wrapper, void (*unload)(DriverObject*)) {
    if (!wrapper) return;
    std::lock_guard lock(wrapper->adaptersMutex_);
    wrapper->unload_ = unload;
}

Result<DeviceObject*> RegisterDevice(DriverObject* wrapper, std::u16string_view name,
                                     std::u16string_view linkName, const DispatchTable& dispatch) {
    if (!wrapper) return Error{win32::kInvalidHandle};
    return wrapper->AddDevice(name, linkName, dispatch);
}

void DeregisterDevice(DeviceObject* device) {
    // The device remembers its driver, so no wrapper is needed; the pointer is read here and must
    // still refer to a live device.
    if (device) device->driver_->RemoveDevice(device);
}

}  // namespace qv::platform::ndis
