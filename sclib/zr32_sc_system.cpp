#include "sclib/zr32_sc_system.h"

#include "sclib/zr32_sc_updater.h"
#include "sclib/zr32sc_module.h"

using qv::platform::com::MakeAggregate;

CZr32SCSystem::CZr32SCSystem() : ComObject(&ScModule()) {}

HRESULT CZr32SCSystem::FinalConstruct() {
    // The updater's counts go to whoever controls this object: the client, when this one
    // is aggregated in it.
    HRESULT hr = MakeAggregate(ControllingUnknown(), m_updaterUnknown, m_pUpdater);
    if (SUCCEEDED(hr)) m_pUpdater->SetSystem(this);
    return hr;
}

HRESULT CZr32SCSystem::QueryAggregates(REFIID iid, void** object) {
    if (iid == IID_IZr32SCUpdater && m_updaterUnknown) return m_updaterUnknown->QueryInterface(iid, object);
    return E_NOINTERFACE;
}

HRESULT CZr32SCSystem::get_ProductName(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_ProductVersion(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_ServiceName(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_UninstallerName(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_DriverName(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_InfFileName(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_NetworkName(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_Hardwareid(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_RegistryName(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_InstallFolderName(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_MTUSize(uint32_t*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_MTUSize(uint32_t) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_KeepAlive(uint32_t*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_KeepAlive(uint32_t) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_RetryInterval(uint32_t*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_RetryInterval(uint32_t) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_RetryCount(uint32_t*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_RetryCount(uint32_t) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::SetRetryParameters(uint32_t, uint32_t) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::GetRetryParameters(uint32_t*, uint32_t*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_LogFileName(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_LogFileName(BSTR) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_LogLevel(uint32_t*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_LogLevel(uint32_t) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::GetLogInformation(BSTR*, uint32_t*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::SetLogInformation(BSTR, uint32_t) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_SCPosX(uint32_t*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_SCPosX(uint32_t) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_SCPosY(uint32_t*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_SCPosY(uint32_t) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::GetSCPosition(tagPOINT*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::SetSCPosition(tagPOINT) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::SaveConfiguration() { return E_NOTIMPL; }
HRESULT CZr32SCSystem::ResetConfiguration() { return E_NOTIMPL; }
HRESULT CZr32SCSystem::GetUpdateInterface(IZr32SCUpdater**) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_Log(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_Log(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_ConnSelect(uint32_t*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_ConnSelect(uint32_t) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_LocalProxyPort(uint16_t*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_LocalProxyPort(uint16_t) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_LocalProxyHost(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_LocalProxyHost(BSTR) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_LocalProxyUser(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_LocalProxyUser(BSTR) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_LocalProxyPassword(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_LocalProxyPassword(BSTR) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_UseProxyAuth(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_UseProxyAuth(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_EnvCheckToolURL(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_CtrlServer(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_CtrlServer(BSTR) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_StartupSetting(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_StartupSetting(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::Shutdown() { return E_NOTIMPL; }
HRESULT CZr32SCSystem::get_CtrlServerV6(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCSystem::put_CtrlServerV6(BSTR) { return E_NOTIMPL; }
