// qvdrvhost: runs the adapter driver for the machine. Started by the service manager
// (Type=notify) before the tunnel service; stops on SIGTERM or SIGINT.

#include <cstdio>

#include "driver/host/driver_host.h"
#include "platform/base/named_mutex.h"
#include "platform/service/stop_signals.h"
#include "platform/service/systemd_notify.h"

int main(int argc, char** argv) {
    using namespace qv;
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s\n", argv[0]);
        return 2;
    }
    platform::IgnoreBrokenPipeSignal();
    // Before any thread starts, so that every thread leaves the stop signals to it.
    auto stop = platform::StopSignals::Create();
    if (!stop) {
        std::fprintf(stderr, "qvdrvhost: the stop signals cannot be taken\n");
        return 1;
    }
    auto single = platform::NamedMutex("qvdrvhost").TryAcquire();
    if (!single) {
        std::fprintf(stderr, "qvdrvhost: another driver host is running\n");
        return 1;
    }
    auto notifier = platform::SystemdNotifier::FromEnvironment();

    drvhost::TapLinkFactory links;
    drvhost::DriverHost host(platform::DeviceStore(), links);
    if (!host.Start()) return 1;
    if (notifier) (void)notifier->Send("READY=1");

    while (platform::WaitForOne(stop->AsWaitItem(), std::nullopt) != 0) {
    }
    if (notifier) (void)notifier->Send("STOPPING=1");
    host.Stop();
    return 0;
}
