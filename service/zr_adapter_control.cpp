/*
 * Both adapter operations ignore their arguments, touch no device and report S_OK.
 */
#include "service/zr_adapter_control.h"

HRESULT CZRAdapterControlStandIn::AddDevices(const std::string&, const std::string&, uint32_t) {
    return S_OK;
}

HRESULT CZRAdapterControlStandIn::RemoveSurplusDevices(const std::string&) { return S_OK; }
