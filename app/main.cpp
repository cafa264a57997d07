// qvapp: the tray program. No command-line option is read.

#include "app/zr32_sca_app.h"
#include "platform/service/stop_signals.h"
#include "platform/ui/event_loop.h"

int main() {
    qv::platform::IgnoreBrokenPipeSignal();
    qv::platform::EventLoop loop;
    CZr32ScaApp app(loop);
    return app.Run();
}
