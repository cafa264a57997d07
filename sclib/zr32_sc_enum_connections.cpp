#include "sclib/zr32_sc_enum_connections.h"

#include "sclib/zr32sc_module.h"

CZr32SCEnumConnections::CZr32SCEnumConnections() : ComObject(&ScModule()) {}

HRESULT CZr32SCEnumConnections::Next(uint32_t, IZr32SCConnection**, uint32_t*) { return E_NOTIMPL; }
HRESULT CZr32SCEnumConnections::Skip(uint32_t) { return E_NOTIMPL; }
HRESULT CZr32SCEnumConnections::Reset() { return E_NOTIMPL; }
HRESULT CZr32SCEnumConnections::Clone(IZr32SCEnumConnections**) { return E_NOTIMPL; }
