// The service program as tests run it without a driver host: the stand-in adapter control
// (one adapter is always there) and the stand-in sessions, or with "no-adapter" an adapter
// control that never finds an adapter device. The stand-in sessions end at once with an
// error, or with "connects" connect (address 2001:db8::5) and stay until told to end.
// The other arguments are the program's own.
// Usage: qv_service_peer [no-adapter] [connects] -d [FOLDER]   console mode on FOLDER (default: its own)
//        qv_service_peer [no-adapter] [connects] [ARGS...]     as the service manager starts it
#include <string>
#include <vector>

#include "service/core/service_entry.h"
#include "service/core/zr_adapter_control.h"
#include "service/core/zr_service.h"
#include "service/core/zr_session_stand_in.h"

namespace {

class NoAdapter : public CZRAdapterControl {
public:
    HRESULT AddDevices(const std::string&, const std::string&, uint32_t) override {
        return ZRDRIVER_E_NOT_FOUND;
    }
    HRESULT RemoveSurplusDevices(const std::string&) override { return ZRDRIVER_E_NOT_FOUND; }
};

// Sessions that connect and stay connected until they are stopped.
ZRSessionFactory ConnectingSessions() {
    return [](CZRSessionOwner& owner,
              const ZRSessionSettings& settings) -> std::unique_ptr<CZRSessionInterface> {
        auto script = std::make_shared<CZRStandInScript>();
        script->SetSettings(settings);
        script->Push(ZRStandInStep::Connecting());
        script->Push(ZRStandInStep::Connected("2001:db8::5"));
        return std::make_unique<CZRSessionStandIn>(owner, settings, std::move(script));
    };
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    bool noAdapter = args.size() > 1 && args[1] == "no-adapter";
    if (noAdapter) args.erase(args.begin() + 1);
    bool connects = args.size() > 1 && args[1] == "connects";
    if (connects) args.erase(args.begin() + 1);
    ServiceEntryOptions options;
    if (args.size() > 2 && args[1] == "-d") {
        options.consoleConfigFolder = args[2];
        args.resize(2);
    }
    options.prepareService = [noAdapter, connects](CZRService& service) {
        if (noAdapter)
            service.SetAdapterControl(std::make_unique<NoAdapter>());
        else
            service.SetAdapterControl(std::make_unique<CZRAdapterControlStandIn>());
        service.SetSessionFactory(connects ? ConnectingSessions() : MakeStandInSessionFactory());
    };
    return ProcessEntry(args, options);
}
