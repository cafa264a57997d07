// The service's console mode as a test runs it: on a configuration folder of its own and,
// with "no-adapter", with an adapter control that never finds an adapter device.
// Usage: qv_service_peer FOLDER [no-adapter]
#include <string>
#include <vector>

#include "service/service_entry.h"
#include "service/zr_adapter_control.h"
#include "service/zr_service.h"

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
    if (argc < 2) return 2;
    ServiceEntryOptions options;
    options.consoleConfigFolder = argv[1];
    bool noAdapter = argc > 2 && std::string(argv[2]) == "no-adapter";
    options.prepareService = [noAdapter](CZRService& service) {
        if (noAdapter) service.SetAdapterControl(std::make_unique<NoAdapter>());
    };
    return ProcessEntry({argv[0], "-d"}, options);
}
