#pragma once

#include "platform/com/com_object.h"
#include "sclib/dual_interface.h"
#include "sclib/support_error_info.h"
#include "sclib/zr32sc.h"

// The connection objects of the connections document, in document order. Aggregated in
// the client object; its clones stand alone.
class CZr32SCEnumConnections
    : public qv::platform::com::ComObject<DualInterface<IZr32SCEnumConnections>,
                                          SupportErrorInfo<IZr32SCEnumConnections>> {
public:
    static constexpr bool kAggregatable = true;

    CZr32SCEnumConnections();

    // IZr32SCEnumConnections
    HRESULT Next(uint32_t NumOfConn, IZr32SCConnection** ppConnections, uint32_t* pFetched) override;
    HRESULT Skip(uint32_t NumOfConn) override;
    HRESULT Reset() override;
    HRESULT Clone(IZr32SCEnumConnections** ppEnum) override;
};
