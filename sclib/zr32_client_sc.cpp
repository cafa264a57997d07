#include "sclib/zr32_client_sc.h"

#include "sclib/zr32_sc_enum_connections.h"
#include "sclib/zr32_sc_event.h"
#include "sclib/zr32_sc_system.h"
#include "sclib/zr32sc_module.h"

using qv::platform::com::MakeAggregate;

CZr32ClientSC::CZr32ClientSC() : ComObject(&ScModule()) {}

HRESULT CZr32ClientSC::FinalConstruct() {
    HRESULT hr = MakeAggregate(ControllingUnknown(), m_enumUnknown, m_pEnum);
    if (SUCCEEDED(hr)) hr = MakeAggregate(ControllingUnknown(), m_systemUnknown, m_pSystem);
    if (SUCCEEDED(hr)) hr = MakeAggregate(ControllingUnknown(), m_eventUnknown, m_pEvent);
    return hr;
}

void CZr32ClientSC::FinalRelease() {
    // The event queue first: its records hold connection objects of the enumerator.
    m_pEvent = nullptr;
    m_eventUnknown.Reset();
    m_pSystem = nullptr;
    m_systemUnknown.Reset();
    m_pEnum = nullptr;
    m_enumUnknown.Reset();
}

HRESULT CZr32ClientSC::QueryAggregates(REFIID iid, void** object) {
    if (iid == IID_IZr32SCEnumConnections && m_enumUnknown) return m_enumUnknown->QueryInterface(iid, object);
    if ((iid == IID_IZr32SCSystem || iid == IID_IZr32SCUpdater) && m_systemUnknown)
        return m_systemUnknown->QueryInterface(iid, object);
    if (iid == IID_IZr32SCEvent && m_eventUnknown) return m_eventUnknown->QueryInterface(iid, object);
    return E_NOINTERFACE;
}

HRESULT CZr32ClientSC::Initialize(BSTR) { return E_NOTIMPL; }
HRESULT CZr32ClientSC::Uninitialize() { return E_NOTIMPL; }
HRESULT CZr32ClientSC::ConnectService() { return E_NOTIMPL; }
HRESULT CZr32ClientSC::CreateConnection(BSTR, IZr32SCConnection**) { return E_NOTIMPL; }
HRESULT CZr32ClientSC::RemoveConnection(BSTR, IZr32SCConnection**) { return E_NOTIMPL; }
HRESULT CZr32ClientSC::EnumConnections(IZr32SCEnumConnections**) { return E_NOTIMPL; }
HRESULT CZr32ClientSC::SaveConnectionConfig() { return E_NOTIMPL; }
HRESULT CZr32ClientSC::ResetConnectionConfig() { return E_NOTIMPL; }
HRESULT CZr32ClientSC::SetLogOutObject(uintptr_t) { return E_NOTIMPL; }
