// The four entry points of the in-process server qvsc.so.
#include "platform/com/co_create.h"
#include "sclib/zr32_client_sc.h"
#include "sclib/zr32_sc_connection.h"
#include "sclib/zr32_sc_enum_connections.h"
#include "sclib/zr32_sc_event.h"
#include "sclib/zr32_sc_system.h"
#include "sclib/zr32_sc_updater.h"
#include "sclib/zr32sc_module.h"
#include "sclib/zr32sc_registration.h"

using qv::platform::com::ClassFactory;

namespace {

struct FactoryEntry {
    const CLSID* clsid;
    IClassFactory* factory;
};

// Gives one factory per class T, built at the first call and handed out again afterwards. It has
// static storage, so callers get a plain pointer that they don't own.
template <class T>
IClassFactory* FactoryOf() {
    static ClassFactory<T> factory(ScModule());
    return &factory;
}

// Searches the table linearly and compares the identifiers by value; an unknown class gives null,
// which DllGetClassObject turns into CLASS_E_CLASSNOTAVAILABLE.
IClassFactory* FindFactory(REFCLSID clsid) {
    static const FactoryEntry kFactories[] = {
        {&CLSID_Zr32ClientSC, FactoryOf<CZr32ClientSC>()},
        {&CLSID_Zr32SCConnection, FactoryOf<CZr32SCConnection>()},
        {&CLSID_Zr32SCEnumConnections, FactoryOf<CZr32SCEnumConnections>()},
        {&CLSID_Zr32SCSystem, FactoryOf<CZr32SCSystem>()},
        {&CLSID_Zr32SCEvent, FactoryOf<CZr32SCEvent>()},
        {&CLSID_Zr32SCUpdater, FactoryOf<CZr32SCUpdater>()},
    };
    for (const FactoryEntry& entry : kFactories) {
        if (*entry.clsid == clsid) return entry.factory;
    }
    return nullptr;
}

}  // namespace

#define QVSC_EXPORT extern "C" __attribute__((visibility("default")))

// Clears *object before the lookup, so that a caller who ignores the result finds null and not its
// old pointer. Whether the factory offers iid is left to its QueryInterface.
QVSC_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = FindFactory(clsid);
    if (!factory) return CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(iid, object);
}

// S_FALSE as long as ScModule counts anything, since unloading then would pull the code from under
// live objects.
QVSC_EXPORT HRESULT DllCanUnloadNow() { return ScModule().Count() == 0 ? S_OK : S_FALSE; }

QVSC_EXPORT HRESULT DllRegisterServer() { return RegisterZr32Sc(ScModulePath()); }

QVSC_EXPORT HRESULT DllUnregisterServer() { return UnregisterZr32Sc(); }
