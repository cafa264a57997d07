/*
 * Loads the driver and brings its adapters in line with the device store. Start applies the stored
 * devices and then opens a control socket; Apply and Restart, called directly or by the control
 * thread for a client, do the same for one device. operationsMutex_ lets one such operation run at
 * a time, while endpointsMutex_ guards the endpoints that the driver's device callbacks add and
 * retire. Retired endpoints are joined by ReapEndpoints, outside those callbacks.
 */
#include "driver/host/driver_host.h"

#include "driver/zrdrv.h"
#include "platform/base/debug_output.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "platform/netdev/device_paths.h"

namespace qv::drvhost {
namespace {

namespace ndis = platform::ndis;
using platform::DeviceMessage;
using platform::DeviceMessageType;
using platform::HostDeviceState;
using platform::HostOperation;

constexpr std::u16string_view kDriverRegistryPath =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\qvdrv";
// How long a control client may take to send its request.
constexpr auto kControlRequestLimit = std::chrono::seconds(5);

void Report(const std::string& text) { platform::WriteDebugOutput("qvdrvhost: " + text + "\n"); }

std::string ErrorText(platform::Error error) { return *platform::Format("error %u", error.win32); }

}  // namespace

DriverHost::DriverHost(platform::DeviceStore store, LinkFactory& links)
    : store_(std::move(store)), links_(links) {}

DriverHost::~DriverHost() { Stop(); }

// Instance ids that differ only in ASCII case share one entry in devices_; the store is asked with
// the id as given.
std::string DriverHost::Key(const std::string& instanceId) { return platform::ToUpperAscii(instanceId); }

Status DriverHost::Start() {
    std::lock_guard lock(operationsMutex_);
    if (loaded_) return platform::Error{platform::win32::kAlreadyExists};
    if (auto folder = platform::PreparePrivateFolder(platform::DeviceSocketFolder()); !folder) {
        Report("the device folder " + platform::DeviceSocketFolder() +
               " cannot be used: " + ErrorText(folder.error()));
        return folder;
    }
    ndis::DriverOptions options;
    options.observer = this;
    // Set before an adapter can start, because DeviceArrived hands *driver_ to the new endpoint.
    driver_ = std::make_unique<ndis::DriverObject>(options);
    NDIS_STATUS entry = DriverEntry(driver_.get(), kDriverRegistryPath);
    if (entry != NDIS_STATUS_SUCCESS) {
        Report(*platform::Format("the driver did not load (status 0x%08x)", entry));
        driver_.reset();
        return platform::Error{platform::win32::kGenFailure};
    }
    // ApplyLocked refuses while this is false, so it is set before the devices are applied. A
    // failure further down leaves it set, and Stop then unloads the driver.
    loaded_ = true;

    auto devices = store_.List();
    if (!devices) {
        Report("the device store cannot be read: " + ErrorText(devices.error()));
    } else {
        // A device that fails here does not keep the others from starting; a later Apply can try
        // it again.
        for (const auto& device : *devices) (void)ApplyLocked(device.instanceId, false);
    }
    ReapEndpoints();

    auto stop = platform::Event::Create(platform::Event::Mode::kManualReset);
    if (!stop) return stop.error();
    stopControl_.emplace(std::move(stop).value());
    auto control = platform::SeqPacketListener::Bind(platform::HostControlSocketPath(), 0600);
    if (!control) {
        Report("the control socket " + platform::HostControlSocketPath() +
               " cannot be made: " + ErrorText(control.error()));
        return control.error();
    }
    control_ = std::move(control).value();
    return controlThread_.Start([this] { ControlLoop(); });
}

// The control thread is joined before operationsMutex_ is taken: it may be inside Apply, which
// needs that mutex, so joining under the lock could deadlock. A repeated call finds loaded_ false
// and returns, so the destructor may follow an explicit Stop.
void DriverHost::Stop() {
    if (stopControl_) stopControl_->Set();
    controlThread_.Join();
    control_ = platform::SeqPacketListener();
    std::lock_guard lock(operationsMutex_);
    if (!loaded_) return;
    for (auto& [key, hosted] : devices_) {
        // The interface stays for the next start of the host; only its carrier goes.
        if (hosted.adapter) hosted.adapter->Stop();
        // The adapter was given the link of this entry and the driver, so it goes before either of
        // them.
        hosted.adapter.reset();
    }
    devices_.clear();
    driver_->Unload();
    // Endpoints and their connections hold a reference to the driver object, so their threads are
    // joined before it is destroyed.
    ReapEndpoints();
    driver_.reset();
    loaded_ = false;
}

Status DriverHost::Apply(const std::string& instanceId) {
    std::lock_guard lock(operationsMutex_);
    Status result = ApplyLocked(instanceId, false);
    ReapEndpoints();
    return result;
}

Status DriverHost::Restart(const std::string& instanceId) {
    std::lock_guard lock(operationsMutex_);
    Status result = ApplyLocked(instanceId, true);
    ReapEndpoints();
    return result;
}

// A device with an adapter is started, without a look at the store. One that has only a record is
// stopped, whether it is disabled, failed to start or was never applied.
Result<HostDeviceState> DriverHost::Query(const std::string& instanceId) {
    std::lock_guard lock(operationsMutex_);
    auto it = devices_.find(Key(instanceId));
    if (it != devices_.end() && it->second.adapter) return HostDeviceState::kStarted;
    auto record = store_.Get(instanceId);
    if (!record) return record.error();
    return HostDeviceState::kStopped;
}

// The caller holds operationsMutex_ and calls ReapEndpoints afterwards.
Status DriverHost::ApplyLocked(const std::string& instanceId, bool restart) {
    if (!loaded_) return platform::Error{platform::win32::kInvalidHandle};
    const std::string key = Key(instanceId);
    auto record = store_.Get(instanceId);
    auto it = devices_.find(key);
    if (!record) {
        // Only a missing record means removal; after another store error the device stays as it
        // is.
        if (record.error().win32 != platform::win32::kFileNotFound) return record.error();
        // Removed from the store: the adapter and its interface go.
        if (it == devices_.end()) return {};
        StopAdapter(it->second);
        (void)it->second.link->MarkRemoved();
        Report(it->second.record.interfaceName + " removed (" + instanceId + ")");
        devices_.erase(it);
        return {};
    }
    // A link is opened for one interface name. When a record changes from tap0 to tap1, the old
    // adapter stops, the entry with its link is erased, and the code below opens tap1.
    if (it != devices_.end() && it->second.record.interfaceName != record->interfaceName) {
        StopAdapter(it->second);
        devices_.erase(it);
        it = devices_.end();
    }
    if (it == devices_.end()) {
        auto link = links_.Open(record->interfaceName);
        if (!link) {
            Report("the interface " + record->interfaceName + " cannot be made: " + ErrorText(link.error()));
            return link.error();
        }
        // The entry stays even if the adapter then fails to start, so the next apply reuses the
        // link.
        it = devices_.emplace(key, HostedDevice{*record, std::move(link).value(), nullptr}).first;
    }
    HostedDevice& hosted = it->second;
    hosted.record = *record;
    if (record->disabled) {
        StopAdapter(hosted);
        return hosted.link->SetUp(false);
    }
    // An apply leaves a running adapter alone; a restart replaces it. Without an adapter both go
    // on to start one.
    if (hosted.adapter && !restart) return {};
    StopAdapter(hosted);
    return StartAdapter(hosted);
}

Status DriverHost::StartAdapter(HostedDevice& hosted) {
    auto adapter = std::make_unique<HostedAdapter>(*driver_, store_, hosted.record, *hosted.link);
    if (auto started = adapter->Start(); !started) {
        (void)hosted.link->SetUp(false);
        return started;
    }
    // Stored only after a successful start, so a non-null adapter elsewhere means a started one.
    hosted.adapter = std::move(adapter);
    Report(hosted.record.interfaceName + " started (" + hosted.record.instanceId + ")");
    return {};
}

void DriverHost::StopAdapter(HostedDevice& hosted) {
    if (!hosted.adapter) return;
    hosted.adapter->Stop();
    hosted.adapter.reset();
    // The device's endpoint is gone with its socket file before a restart binds it anew.
    ReapEndpoints();
    Report(hosted.record.interfaceName + " stopped (" + hosted.record.instanceId + ")");
}

void DriverHost::DeviceArrived(const std::shared_ptr<ndis::DeviceObject>& device) {
    auto endpoint = DeviceEndpoint::Create(*driver_, device);
    if (!endpoint) {
        Report("the device " + device->UserName() + " cannot be offered: " + ErrorText(endpoint.error()));
        return;
    }
    std::lock_guard lock(endpointsMutex_);
    // The endpoint shares ownership of the device, so this address cannot be reused by another
    // device while the entry exists.
    endpoints_[device.get()] = std::move(endpoint).value();
}

void DriverHost::DeviceRemoved(const std::shared_ptr<ndis::DeviceObject>& device) {
    std::lock_guard lock(endpointsMutex_);
    auto it = endpoints_.find(device.get());
    if (it == endpoints_.end()) return;
    // Inside the driver's halt: the endpoint's threads are let go here and joined later.
    it->second->Shutdown();
    retired_.push_back(std::move(it->second));
    endpoints_.erase(it);
}

// Destroying an endpoint waits for its threads, so the list is swapped out under the lock and
// destroyed after it is released; the device callbacks are not held up meanwhile.
void DriverHost::ReapEndpoints() {
    std::vector<std::unique_ptr<DeviceEndpoint>> retired;
    {
        std::lock_guard lock(endpointsMutex_);
        retired.swap(retired_);
    }
    retired.clear();
}

// Index 1 is the listener; the stop event or a failed wait ends the loop. Clients are answered one
// after another on this thread, and a silent one is dropped after 5 seconds.
void DriverHost::ControlLoop() {
    const platform::WaitItem items[] = {stopControl_->AsWaitItem(), control_.Readable()};
    while (platform::WaitForAny(items, std::nullopt) == 1) {
        auto socket = control_.Accept();
        if (socket) Answer(*socket);
    }
}

void DriverHost::Answer(const platform::SeqPacketSocket& socket) {
    std::vector<uint8_t> buffer(platform::kMaxDeviceMessage);
    if (platform::WaitForOne(socket.Readable(), kControlRequestLimit) != 0) return;
    auto received = socket.Receive(buffer);
    if (!received || *received == 0) return;
    auto request = platform::ParseDeviceMessage(std::span(buffer).first(*received));
    if (!request || request->type != DeviceMessageType::kControl) return;

    const std::string instanceId(request->data.begin(), request->data.end());
    const auto operation = static_cast<HostOperation>(request->code);
    Status done;
    // A kQuery matches neither line and leaves done a success, so it goes straight to the state
    // below.
    if (operation == HostOperation::kApply) done = Apply(instanceId);
    if (operation == HostOperation::kRestart) done = Restart(instanceId);
    DeviceMessage reply;
    reply.type = DeviceMessageType::kControlReply;
    reply.id = request->id;
    reply.code = done.error().win32;
    if (done) {
        // When an apply has just removed the device, Query fails with kFileNotFound and the reply
        // still reports success; a kQuery for the same id gets that error as its code.
        auto state = Query(instanceId);
        if (state) {
            reply.aux = static_cast<uint32_t>(*state);
        } else if (operation == HostOperation::kQuery ||
                   state.error().win32 != platform::win32::kFileNotFound) {
            // A device that an apply removed is simply stopped.
            reply.code = state.error().win32;
        }
    }
    auto header = platform::EncodeDeviceMessageHeader(reply);
    (void)socket.Send(header, {}, true);
}

}  // namespace qv::drvhost
