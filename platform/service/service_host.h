#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace qv::platform {

// The service states, controls and flags as the service manager numbers them.
enum class ServiceState : uint32_t {
    kStopped = 1,
    kStartPending = 2,
    kStopPending = 3,
    kRunning = 4,
    kContinuePending = 5,
    kPausePending = 6,
    kPaused = 7,
};
enum class ServiceControl : uint32_t {
    kStop = 1,
    kPause = 2,
    kContinue = 3,
    kInterrogate = 4,
    kShutdown = 5
};
inline constexpr uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr uint32_t kServiceAcceptStop = 0x1;
inline constexpr uint32_t kServiceAcceptPauseContinue = 0x2;
inline constexpr uint32_t kServiceAcceptShutdown = 0x4;

namespace win32 {
inline constexpr uint32_t kServiceSpecificError = 1066;
inline constexpr uint32_t kFailedServiceControllerConnect = 1063;
}  // namespace win32

struct ServiceStatus {
    uint32_t serviceType = kServiceWin32OwnProcess;
    ServiceState currentState = ServiceState::kStopped;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
    bool operator==(const ServiceStatus&) const = default;
};

// Receives every status the service reports, in order.
using ServiceStatusHook = std::function<void(const ServiceStatus&)>;
using ServiceControlHandler = std::function<void(ServiceControl control)>;
using ServiceMainFunction = std::function<void(std::vector<std::string> args)>;

// Hands each status to the service manager: READY=1 on running, STOPPING=1 on stop
// pending, a STATUS text always. Without a notification socket it does nothing.
ServiceStatusHook SystemdStatusHook();

// The service manager's side for one service in its own process. The dispatcher
// runs the service main on a thread of its own and, on the calling thread, turns
// SIGTERM and SIGINT into the stop control for the registered handler; it returns
// when the service main has returned. The status record is kept under a lock and
// every report goes to the hook.
class ServiceHost {
public:
    // The host of a real service: connected when the service manager started this
    // process, reporting through its notification socket.
    explicit ServiceHost(std::string serviceName);
    // A host that reports to the given hook and runs wherever it is started (tests).
    ServiceHost(std::string serviceName, ServiceStatusHook hook);

    // Whether the service manager started this process: our unit sets NOTIFY_SOCKET,
    // and a unit of another type is recognised by INVOCATION_ID with init as parent.
    static bool StartedByServiceManager();

    // kFailedServiceControllerConnect at once when no service manager started us.
    // args[0] is the service name, the start parameters follow.
    Status RunDispatcher(const ServiceMainFunction& serviceMain,
                         const std::vector<std::string>& startParameters);

    bool RegisterControlHandler(ServiceControlHandler handler);
    // The service main clears its handler before it returns.
    void ClearControlHandler();
    bool SetStatus(const ServiceStatus& status);
    ServiceStatus CurrentStatus() const;
    // Delivers a control as the dispatcher would (tests, and the signal watcher).
    void SendControl(ServiceControl control);

    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool connected_ = true;
    ServiceStatusHook hook_;
    mutable std::mutex statusLock_;
    ServiceStatus status_;
    std::mutex handlerLock_;
    ServiceControlHandler handler_;
};

}  // namespace qv::platform
