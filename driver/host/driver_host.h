#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/host/adapter_link.h"
#include "driver/host/device_endpoint.h"
#include "driver/host/hosted_adapter.h"
#include "platform/base/event.h"
#include "platform/base/thread.h"
#include "platform/ndis/miniport.h"
#include "platform/netdev/device_message.h"
#include "platform/netdev/device_store.h"
#include "platform/netdev/seqpacket.h"

namespace qv::drvhost {

// The driver host: the loaded driver, the adapters of the device store on their links,
// each started adapter's device offered as a socket, and the control socket through
// which device management starts, stops and restarts adapters. One per process (the
// driver's state is process-wide).
class DriverHost : public platform::ndis::DeviceObserver {
public:
    DriverHost(platform::DeviceStore store, LinkFactory& links);
    ~DriverHost() override;
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    // Loads the driver, brings every device of the store to its state and opens the
    // control socket. A device that cannot start is reported and left stopped.
    Status Start();
    // Halts every adapter and unloads the driver; the interfaces stay.
    void Stop();

    // The control operations (the control socket's, callable directly).
    // Apply: the device's state as the store now gives it: started when enabled,
    // stopped (its interface down but kept) when disabled, gone when removed.
    Status Apply(const std::string& instanceId);
    // Stops and starts an enabled device, so that it reads its parameters again.
    Status Restart(const std::string& instanceId);
    // kFileNotFound for a device the store does not have.
    Result<platform::HostDeviceState> Query(const std::string& instanceId);

    // DeviceObserver
    void DeviceArrived(const std::shared_ptr<platform::ndis::DeviceObject>& device) override;
    void DeviceRemoved(const std::shared_ptr<platform::ndis::DeviceObject>& device) override;

private:
    struct HostedDevice {
        platform::NetDevice record;
        std::unique_ptr<AdapterLink> link;
        std::unique_ptr<HostedAdapter> adapter;  // null while stopped
    };

    Status ApplyLocked(const std::string& instanceId, bool restart);
    Status StartAdapter(HostedDevice& hosted);
    void StopAdapter(HostedDevice& hosted);
    void ReapEndpoints();
    void ControlLoop();
    void Answer(const platform::SeqPacketSocket& socket);
    static std::string Key(const std::string& instanceId);

    platform::DeviceStore store_;
    LinkFactory& links_;
    std::unique_ptr<platform::ndis::DriverObject> driver_;
    bool loaded_ = false;

    std::mutex operationsMutex_;                   // control operations, start and stop
    std::map<std::string, HostedDevice> devices_;  // by folded instance id

    std::mutex endpointsMutex_;
    std::map<const platform::ndis::DeviceObject*, std::unique_ptr<DeviceEndpoint>> endpoints_;
    std::vector<std::unique_ptr<DeviceEndpoint>> retired_;  // joined outside the driver's calls

    std::optional<platform::Event> stopControl_;
    platform::SeqPacketListener control_;
    platform::Thread controlThread_;
};

}  // namespace qv::drvhost
