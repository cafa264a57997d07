#pragma once

#include "platform/com/com_object.h"
#include "sclib/dual_interface.h"
#include "sclib/support_error_info.h"
#include "sclib/zr32sc.h"

class CZr32SCEnumConnections;
class CZr32SCEvent;
class CZr32SCSystem;

// The object the user interface makes: the link to the service and, aggregated in it,
// the enumerator of the connections, the system object (with the updater) and the
// event queue, made and ended with it.
class CZr32ClientSC
    : public qv::platform::com::ComObject<DualInterface<IZr32ClientSC>, SupportErrorInfo<IZr32ClientSC>> {
public:
    static constexpr bool kAggregatable = false;

    CZr32ClientSC();

    // IZr32ClientSC
    HRESULT Initialize(BSTR bstrPathName) override;
    HRESULT Uninitialize() override;
    HRESULT ConnectService() override;
    HRESULT CreateConnection(BSTR bstrName, IZr32SCConnection** ppCon) override;
    HRESULT RemoveConnection(BSTR bstrName, IZr32SCConnection** ppCon) override;
    HRESULT EnumConnections(IZr32SCEnumConnections** ppEnum) override;
    HRESULT SaveConnectionConfig() override;
    HRESULT ResetConnectionConfig() override;
    HRESULT SetLogOutObject(uintptr_t pLogObject) override;

    CZr32SCEnumConnections* GetEnumerator() const { return m_pEnum; }
    CZr32SCSystem* GetSystem() const { return m_pSystem; }
    CZr32SCEvent* GetEventQueue() const { return m_pEvent; }

protected:
    HRESULT FinalConstruct() override;
    void FinalRelease() override;
    HRESULT QueryAggregates(REFIID iid, void** object) override;

private:
    qv::platform::com::ComPtr<IUnknown> m_enumUnknown;
    qv::platform::com::ComPtr<IUnknown> m_systemUnknown;
    qv::platform::com::ComPtr<IUnknown> m_eventUnknown;
    CZr32SCEnumConnections* m_pEnum = nullptr;
    CZr32SCSystem* m_pSystem = nullptr;
    CZr32SCEvent* m_pEvent = nullptr;
};
