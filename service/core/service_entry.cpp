#include "service/core/service_entry.h"

#include <openssl/ssl.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "common/resource_dll.h"
#include "common/resource_module.h"
#include "platform/base/event.h"
#include "platform/base/named_mutex.h"
#include "platform/base/paths.h"
#include "platform/service/stop_signals.h"
#include "service/core/service_globals.h"
#include "service/core/zr_service.h"

using qv::platform::ServiceControl;
using qv::platform::ServiceHost;
using qv::platform::ServiceState;
using qv::platform::ServiceStatus;

namespace {

constexpr uint32_t kStartWaitHint = 8000;
constexpr uint32_t kRunningWaitHint = 1000;
constexpr uint32_t kStopWaitHint = 120000;
constexpr uint32_t kFailedStopWaitHint = 1000;
constexpr uint32_t kRunningControls = qv::platform::kServiceAcceptStop | qv::platform::kServiceAcceptShutdown;
// A start-up that failed without an error code of its own.
constexpr HRESULT kStartFailedCode = E_FAIL;

ServiceStatus MakeStatus(ServiceState state, uint32_t checkPoint, uint32_t waitHint) {
    ServiceStatus status;
    status.currentState = state;
    status.controlsAccepted = state == ServiceState::kStartPending ? 0 : kRunningControls;
    status.checkPoint = checkPoint;
    status.waitHint = waitHint;
    return status;
}

ServiceStatus FailedStartStatus(HRESULT code) {
    ServiceStatus status = MakeStatus(ServiceState::kStopped, 0, kFailedStopWaitHint);
    status.win32ExitCode = qv::platform::win32::kServiceSpecificError;
    status.serviceSpecificExitCode = code != S_OK ? code : kStartFailedCode;
    return status;
}

void InitialiseLibraries() {
    // Windows Sockets need no start here; the TLS library loads its texts and algorithms.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

// The language resource library of the folder becomes the process's resource module;
// without one the service runs with empty texts.
void LoadLanguage(const std::string& folder) {
    if (auto dll = LoadResourceDll(folder)) SetResourceModule(std::move(dll));
}

void FreeLanguage() { SetResourceModule(nullptr); }

int LoadConfiguration(CZRService& service, const ServiceEntryOptions& options) {
    return options.loadConfiguration ? options.loadConfiguration(service) : service.LoadConfigFile("", "");
}

// The first load and, after the retry delay, one more.
bool LoadConfigurationWithRetry(CZRService& service, const ServiceEntryOptions& options) {
    if (LoadConfiguration(service, options)) return true;
    std::this_thread::sleep_for(options.configRetryDelay);
    return LoadConfiguration(service, options) != 0;
}

// Stops the thread tree and deletes the service object once nothing of it runs. A
// tree that did not end is left alive (its threads still use the object); the
// process ends around it.
bool StopAndDelete(std::unique_ptr<CZRService>& service) {
    if (!service->Stop() && service->GetErrorCode() == ZRTHREAD_E_TIMEOUT) {
        LogFatal(&service->GetLog(), LOG_CAT_SERVICE,
                 "SERVICE:{ServiceMain}[E%08x] the service thread did not end; left running",
                 service->GetErrorCode());
        (void)service.release();
        return false;
    }
    service.reset();
    return true;
}

std::unique_ptr<CZRService> MakeService(const ServiceEntryOptions& options) {
    auto service = std::make_unique<CZRService>();
    service->SetStopLimit(options.threadStopLimit);
    if (options.prepareService) options.prepareService(*service);
    return service;
}

int RunConsole(const ServiceEntryOptions& options) {
    std::string folder =
        options.consoleConfigFolder.empty() ? qv::platform::ProgramDir() : options.consoleConfigFolder;
    SetServiceConfigFolder(folder);
    LoadLanguage(folder);
    qv::platform::NamedMutex mutex(CONSOLE_MODE_MUTEX);
    auto held = mutex.TryAcquire();
    if (!held) {
        if (held.error().win32 == qv::platform::win32::kWaitTimeout) {
            std::fputs(ALREADY_RUNNING_TEXT, stderr);
        } else {
            std::fprintf(stderr, "qvservice: cannot take the console mutex (error %u)\n", held.error().win32);
        }
        return 1;
    }
    auto signals = qv::platform::StopSignals::Create();
    if (!signals) {
        std::fprintf(stderr, "qvservice: cannot watch for stop signals (error %u)\n", signals.error().win32);
        return 1;
    }
    InitialiseLibraries();

    auto service = MakeService(options);
    if (!LoadConfigurationWithRetry(*service, options)) {
        std::fputs("qvservice: the configuration could not be loaded\n", stderr);
        service.reset();
        FreeLanguage();
        return 1;
    }
    if (!service->Start()) {
        service.reset();
        FreeLanguage();
        return 1;
    }
    // The service thread ends by itself on SHUTDOWN; SIGTERM or Ctrl-C stop it in order.
    const qv::platform::WaitItem items[] = {service->GetThreadEndItem(), signals->AsWaitItem()};
    int r = qv::platform::WaitForAny(items, std::nullopt);
    if (r == 1) signals->Take();
    bool stopped = StopAndDelete(service);
    FreeLanguage();
    return stopped ? 0 : 1;
}

}  // namespace

std::string ConfigFolderFromStartParameters(const std::vector<std::string>& args) {
    if (args.size() >= 2) {
        std::string folder = args[1];
        if (!folder.empty() && folder.back() == '\n') folder.pop_back();
        if (!folder.empty()) return folder;
    }
    return qv::platform::ProgramDir();
}

void ServiceMain(ServiceHost& host, const std::vector<std::string>& args,
                 const ServiceEntryOptions& options) {
    std::string folder = ConfigFolderFromStartParameters(args);
    LoadLanguage(folder);
    SetServiceConfigFolder(folder);
    auto service = MakeService(options);

    auto stopEvent = qv::platform::Event::Create(qv::platform::Event::Mode::kManualReset);
    bool registered = host.RegisterControlHandler([&host, &service, &stopEvent](ServiceControl control) {
        ServiceState state = host.CurrentStatus().currentState;
        // The service has stopped by itself (SHUTDOWN) and is about to go: nothing to do.
        if (state == ServiceState::kStopped) return;
        switch (control) {
            case ServiceControl::kStop:
            case ServiceControl::kShutdown:
                host.SetStatus(MakeStatus(ServiceState::kStopPending, 1, kStopWaitHint));
                if (stopEvent) stopEvent->Set();
                return;
            case ServiceControl::kPause:
                if (state == ServiceState::kRunning && service && service->Pause()) {
                    host.SetStatus(MakeStatus(ServiceState::kPaused, 0, 0));
                    return;
                }
                break;
            case ServiceControl::kContinue:
                if (state == ServiceState::kPaused && service && service->Restart()) {
                    host.SetStatus(MakeStatus(ServiceState::kRunning, 0, 0));
                    return;
                }
                break;
            default:
                break;
        }
        host.SetStatus(MakeStatus(state, 0, 0));
    });
    if (!registered) {
        FreeLanguage();
        return;
    }
    // The handler refers to this frame, so it goes before the frame does.
    struct HandlerScope {
        ServiceHost& host;
        ~HandlerScope() { host.ClearControlHandler(); }
    } handlerScope{host};
    host.SetStatus(MakeStatus(ServiceState::kStartPending, 1, kStartWaitHint));

    auto failStart = [&](HRESULT code) {
        service.reset();
        FreeLanguage();
        host.SetStatus(FailedStartStatus(code));
    };
    if (!LoadConfigurationWithRetry(*service, options)) return failStart(service->GetErrorCode());
    if (!stopEvent) return failStart(qv::platform::FoldWin32(stopEvent.error().win32));
    InitialiseLibraries();
    if (!service->Start()) return failStart(service->GetErrorCode());
    host.SetStatus(MakeStatus(ServiceState::kRunning, 0, kRunningWaitHint));

    // A stop control, or the service thread ending by itself (SHUTDOWN): either way the
    // service stops in order and reports it.
    const qv::platform::WaitItem items[] = {stopEvent->AsWaitItem(), service->GetThreadEndItem()};
    if (qv::platform::WaitForAny(items, std::nullopt) == 1)
        host.SetStatus(MakeStatus(ServiceState::kStopPending, 1, kStopWaitHint));
    StopAndDelete(service);
    std::this_thread::sleep_for(options.stoppedDelay);
    FreeLanguage();
    host.SetStatus(MakeStatus(ServiceState::kStopped, 0, 0));
}

int ProcessEntry(const std::vector<std::string>& args, const ServiceEntryOptions& options) {
    qv::platform::IgnoreBrokenPipeSignal();
    if (args.size() >= 2 && args[1] == "-d") return RunConsole(options);

    ServiceHost host(SERVICE_NAME);
    std::vector<std::string> parameters(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
    auto ran = host.RunDispatcher(
        [&host, &options](std::vector<std::string> serviceArgs) { ServiceMain(host, serviceArgs, options); },
        parameters);
    // Started from a command line: no service manager to talk to, nothing to do.
    if (!ran) return 0;
    // The service manager learns of a failed start from the exit code.
    return host.CurrentStatus().win32ExitCode == 0 ? 0 : 1;
}
