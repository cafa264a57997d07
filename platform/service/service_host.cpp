/*
 * Runs a service main on its own thread while the calling thread waits for it to finish or for a
 * stop signal, and passes status reports to a hook. Signals travel from StopSignals through
 * SendControl to the registered handler; statuses travel from SetStatus to the hook. Handler and
 * status have separate locks, so a handler may report a status while it runs.
 */
#include "platform/service/service_host.h"

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/base/event.h"
#include "platform/base/format.h"
#include "platform/base/thread.h"
#include "platform/service/stop_signals.h"
#include "platform/service/systemd_notify.h"

namespace qv::platform {

namespace {

std::string NotifyMessage(const ServiceStatus& status) {
    switch (status.currentState) {
        case ServiceState::kStartPending:
            return "STATUS=Starting";
        case ServiceState::kRunning:
            return "READY=1\nSTATUS=Running";
        case ServiceState::kStopPending:
            return "STOPPING=1\nSTATUS=Stopping";
        case ServiceState::kPaused:
            return "STATUS=Paused";
        case ServiceState::kStopped:
            if (status.win32ExitCode == 0) return "STATUS=Stopped";
            // Exit code 1066 with service code 5 reads "Stopped (error 1066, service error
            // 0x00000005)".
            return *Format("STATUS=Stopped (error %u, service error 0x%08x)", status.win32ExitCode,
                           status.serviceSpecificExitCode);
        default:
            return *Format("STATUS=State %u", static_cast<uint32_t>(status.currentState));
    }
}

}  // namespace

ServiceStatusHook SystemdStatusHook() {
    auto notifier = SystemdNotifier::FromEnvironment();
    // An empty hook is valid: SetStatus tests it before the call.
    if (!notifier) return {};
    return [notifier = *notifier](const ServiceStatus& status) { notifier.Send(NotifyMessage(status)); };
}

ServiceHost::ServiceHost(std::string serviceName)
    : name_(std::move(serviceName)), connected_(StartedByServiceManager()), hook_(SystemdStatusHook()) {}

// connected_ keeps its default of true here, so RunDispatcher does not ask for a service manager.
ServiceHost::ServiceHost(std::string serviceName, ServiceStatusHook hook)
    : name_(std::move(serviceName)), hook_(std::move(hook)) {}

bool ServiceHost::StartedByServiceManager() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    // Child processes inherit INVOCATION_ID, so it counts only when the parent is process 1.
    return set("NOTIFY_SOCKET") || (set("INVOCATION_ID") && ::getppid() == 1);
}

Status ServiceHost::RunDispatcher(const ServiceMainFunction& serviceMain,
                                  const std::vector<std::string>& startParameters) {
    if (!connected_) return Error{win32::kFailedServiceControllerConnect};
    // Must come before the thread starts, which then inherits the blocked signal mask; otherwise
    // SIGTERM could end the process there.
    auto signals = StopSignals::Create();
    if (!signals) return signals.error();
    std::vector<std::string> args{name_};
    args.insert(args.end(), startParameters.begin(), startParameters.end());
    Thread main;
    if (auto started = main.Start([&serviceMain, args] { serviceMain(args); }); !started) return started;
    const WaitItem items[] = {main.FinishedItem(), signals->AsWaitItem()};
    for (;;) {
        int r = WaitForAny(items, std::nullopt);
        if (r == 0) break;
        // A stop does not end the loop; only the service main returning does.
        if (r == 1 && signals->Take() != 0) SendControl(ServiceControl::kStop);
        if (r < 0) return Error{win32::kGenFailure};
    }
    main.Join();
    return {};
}

bool ServiceHost::RegisterControlHandler(ServiceControlHandler handler) {
    if (!handler) return false;
    std::lock_guard lock(handlerLock_);
    handler_ = std::move(handler);
    return true;
}

void ServiceHost::ClearControlHandler() {
    // SendControl holds this lock during the call, so afterwards the old handler is no longer
    // running.
    std::lock_guard lock(handlerLock_);
    handler_ = nullptr;
}

bool ServiceHost::SetStatus(const ServiceStatus& status) {
    std::lock_guard lock(statusLock_);
    status_ = status;
    // Called under the lock to keep reports in order, so the hook must not call SetStatus or
    // CurrentStatus.
    if (hook_) hook_(status_);
    return true;
}

ServiceStatus ServiceHost::CurrentStatus() const {
    std::lock_guard lock(statusLock_);
    return status_;
}

void ServiceHost::SendControl(ServiceControl control) {
    std::lock_guard lock(handlerLock_);
    // The handler must not register, clear or send controls itself, as those take the lock held
    // here.
    if (handler_) handler_(control);
}

}  // namespace qv::platform
