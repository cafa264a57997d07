/*
 * Passes the service core's adapter requests to CZRDriver's static functions and returns their
 * codes unchanged. The other implementation ignores its arguments and returns S_OK, so the callers
 * go on without real devices.
 */
#include "service/core/zr_adapter_control.h"

#include "service/adapter_control/zr_driver.h"

HRESULT CZRAdapterControlStandIn::AddDevices(const std::string&, const std::string&, uint32_t) {
    return S_OK;
}

HRESULT CZRAdapterControlStandIn::RemoveSurplusDevices(const std::string&) { return S_OK; }

HRESULT CZRDriverAdapterControl::AddDevices(const std::string& name, const std::string& hardwareId,
                                            uint32_t count) {
    return CZRDriver::AddDevices(name, hardwareId, static_cast<int>(count));
}

HRESULT CZRDriverAdapterControl::RemoveSurplusDevices(const std::string& hardwareId) {
    return CZRDriver::RemoveSurplusDevices(hardwareId);
}
