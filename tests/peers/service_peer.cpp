// The service program as tests run it without a driver host: the stand-in adapter control
// (one adapter is always there) and the stand-in sessions, or with "no-adapter" an adapter
// control that never finds an adapter device. The other arguments are the program's own.
// Usage: qv_service_peer [no-adapter] -d [FOLDER]     console mode on FOLDER (default: its own)
//        qv_service_peer [no-adapter] [ARGS...]       as the service manager starts it
#include <string>
#include <vector>

#include "service/service_entry.h"
#include "service/zr_adapter_control.h"
#include "service/zr_service.h"
#include "service/zr_session_stand_in.h"

namespace {

class NoAdapter : public CZRAdapterControl {
public:
    HRESULT AddDevices(const std::string&, const std::string&, uint32_t) override {
        return ZRDRIVER_E_NOT_FOUND;
    }
    HRESULT RemoveSurplusDevices(const std::string&) override { return ZRDRIVER_E_NOT_FOUND; }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    bool noAdapter = args.size() > 1 && args[1] == "no-adapter";
    if (noAdapter) args.erase(args.begin() + 1);
    ServiceEntryOptions options;
    if (args.size() > 2 && args[1] == "-d") {
        options.consoleConfigFolder = args[2];
        args.resize(2);
    }
    options.prepareService = [noAdapter](CZRService& service) {
        if (noAdapter)
            service.SetAdapterControl(std::make_unique<NoAdapter>());
        else
            service.SetAdapterControl(std::make_unique<CZRAdapterControlStandIn>());
        service.SetSessionFactory(MakeStandInSessionFactory());
    };
    return ProcessEntry(args, options);
}
