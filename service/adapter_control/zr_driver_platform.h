#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/netdev/device_manager.h"
#include "platform/process/process.h"

// What the adapter control works on besides its own logic: device management, the
// programs it starts, the program folder and its pauses. The service uses the
// machine's; tests put fakes in place.
class CZRDriverPlatform {
public:
    virtual ~CZRDriverPlatform() = default;

    virtual qv::platform::NetDeviceManager& DeviceManager();
    // Starts a program (argv[0] a full path). With wait, waits up to the limit and kills
    // it when that runs out; without, returns at once (the child is reaped later).
    virtual qv::platform::Result<qv::platform::ProcessExit> RunProgram(const std::vector<std::string>& argv,
                                                                       bool wait,
                                                                       std::chrono::milliseconds limit);
    // Where netsh, ipconfig, Nicflip and the DHCP event program are.
    virtual std::string ProgramFolder();
    virtual void Sleep(std::chrono::milliseconds time);
    // Takes back what connections of an earlier run left on an adapter's interface.
    virtual qv::platform::Status RemoveAdapterSettings(const std::string& interfaceName);

private:
    std::unique_ptr<qv::platform::NetDeviceManager> manager_;
};

// The platform in use: the machine's unless a test set its own (null restores it).
CZRDriverPlatform& GetZRDriverPlatform();
void SetZRDriverPlatform(CZRDriverPlatform* platform);
