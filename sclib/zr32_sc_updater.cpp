/*
 * Serves the update list address and the check interval from the client document that the system
 * object owns, keeping no copy of its own. Each property call loads the system pointer once, fails
 * with E_FAIL when there is none, and reaches the document through WithClientDocument, which holds
 * the system object's lock.
 */
#include "sclib/zr32_sc_updater.h"

#include <algorithm>
#include <limits>

#include "common/config_zr_client.h"
#include "sclib/zr32_sc_system.h"
#include "sclib/zr32sc_module.h"

CZr32SCUpdater::CZr32SCUpdater() : ComObject(&ScModule()) {}

HRESULT CZr32SCUpdater::get_UpdateListUrl(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    CZr32SCSystem* system = m_pSCSystem.load();
    if (!system) {
        LogFatal(ScLog(), LOG_CAT_CLIENT,
                 "LIB_SC:{CZr32SCUpdater::get_UpdateListUrl} m_pSCSystem pointer NULL");
        return E_FAIL;
    }
    std::string url = system->WithClientDocument(
        [](CConfigZRClient& client) { return client.GetServerInfo()->GetLatestList(); });
    // A null BSTR stands for empty text and is returned with S_OK; below, a null would mean lack
    // of memory.
    if (url.empty()) {
        *pVal = nullptr;
        return S_OK;
    }
    *pVal = qv::platform::com::BstrFromUtf8(url);
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZr32SCUpdater::get_UpdateInterval(uint32_t* pVal) {
    if (!pVal) return E_POINTER;
    CZr32SCSystem* system = m_pSCSystem.load();
    if (!system) return E_FAIL;
    *pVal = static_cast<uint32_t>(system->WithClientDocument(
        [](CConfigZRClient& client) { return client.GetTimeInfo()->GetUpdatecheck(); }));
    return S_OK;
}

HRESULT CZr32SCUpdater::put_UpdateInterval(uint32_t newVal) {
    CZr32SCSystem* system = m_pSCSystem.load();
    if (!system) return E_FAIL;
    // Limits the value before the signed cast: 3000000000 becomes 2147483647 instead of a negative
    // number.
    auto hours = static_cast<int32_t>(std::min<uint32_t>(newVal, std::numeric_limits<int32_t>::max()));
    system->WithClientDocument([&](CConfigZRClient& client) { client.GetTimeInfo()->SetUpdatecheck(hours); });
    return S_OK;
}

// S_FALSE counts as success in COM but tells the caller that nothing was done.
HRESULT CZr32SCUpdater::CheckUpdate() { return S_FALSE; }

HRESULT CZr32SCUpdater::Update() { return S_FALSE; }

std::span<const DispEntry<IZr32SCUpdater>> CZr32SCUpdater::DispatchTable() const {
    using I = IZr32SCUpdater;
    static const DispEntry<I> kTable[] = {
        DispGet<&I::get_UpdateListUrl>(1, "UpdateListUrl"),
        DispGet<&I::get_UpdateInterval>(3, "UpdateInterval"),
        DispPut<&I::put_UpdateInterval>(3, "UpdateInterval"),
        DispMethod<&I::CheckUpdate>(4, "CheckUpdate"),
        DispMethod<&I::Update>(5, "Update"),
    };
    return kTable;
}
