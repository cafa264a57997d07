#include "sclib/zr32_sc_updater.h"

#include "sclib/zr32sc_module.h"

CZr32SCUpdater::CZr32SCUpdater() : ComObject(&ScModule()) {}

HRESULT CZr32SCUpdater::get_UpdateListUrl(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCUpdater::get_UpdateInterval(uint32_t*) { return E_NOTIMPL; }
HRESULT CZr32SCUpdater::put_UpdateInterval(uint32_t) { return E_NOTIMPL; }
HRESULT CZr32SCUpdater::CheckUpdate() { return E_NOTIMPL; }
HRESULT CZr32SCUpdater::Update() { return E_NOTIMPL; }
