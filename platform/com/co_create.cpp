/*
 * Turns a class id into an object in three steps: the registry gives the library path, the library
 * gives its DllGetClassObject entry, and the entry gives the factory that makes the object.
 * Entries are cached by path under one mutex, while the path itself is looked up in the registry
 * on each call.
 */
#include "platform/com/co_create.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/com/com_ptr.h"
#include "platform/registry/registry.h"

namespace {

using qv::platform::com::DllGetClassObjectFn;

// Servers loaded so far, by path: each is loaded once and never unloaded, so a pointer
// into it stays good as long as the process runs.
std::mutex g_serversMutex;
// The caller holds g_serversMutex for as long as it uses the map.
std::map<std::string, DllGetClassObjectFn>& Servers() {
    static std::map<std::string, DllGetClassObjectFn> servers;
    return servers;
}

HRESULT ServerPath(REFCLSID clsid, std::string& path) {
    qv::platform::Registry store;
    std::string key = std::string(qv::platform::com::kClassesRoot) + "\\CLSID\\" +
                      qv::platform::com::GuidToString(clsid) + "\\InprocServer32";
    auto opened = store.OpenKey(key);
    if (!opened) return REGDB_E_CLASSNOTREG;
    auto value = opened->GetValue("");
    if (!value || value->type != qv::platform::RegType::kString || value->text.empty())
        return REGDB_E_CLASSNOTREG;
    path = value->text;
    return S_OK;
}

HRESULT LoadServer(const std::string& path, DllGetClassObjectFn& entry) {
    // Held through the load, so two threads asking for the same path do not both load it; released
    // before the server's entry is called.
    std::lock_guard lock(g_serversMutex);
    auto& servers = Servers();
    if (auto it = servers.find(path); it != servers.end()) {
        entry = it->second;
        return S_OK;
    }
    // Only a full path: a bare name would have the loader search folders we do not choose.
    if (path.front() != '/') return CO_E_DLLNOTFOUND;
    // RTLD_NOW makes unresolved functions fail here and not at a later call; RTLD_LOCAL keeps this
    // server's symbols from resolving those of libraries loaded afterwards.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return CO_E_DLLNOTFOUND;
    auto found = reinterpret_cast<DllGetClassObjectFn>(::dlsym(library, "DllGetClassObject"));
    if (!found) {
        ::dlclose(library);
        return CO_E_ERRORINDLL;
    }
    // Only successes are kept: after a failure the next request tries the load again.
    servers.emplace(path, found);
    entry = found;
    return S_OK;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The context is a set of bits; others set beside the in-process one are ignored.
    if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    std::string path;
    if (HRESULT hr = ServerPath(clsid, path); FAILED(hr)) return hr;
    DllGetClassObjectFn entry = nullptr;
    if (HRESULT hr = LoadServer(path, entry); FAILED(hr)) return hr;
    return entry(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The factory's count is held for this call only and given back on return, whether or not the
    // object was made.
    qv::platform::com::ComPtr<IClassFactory> factory;
    if (HRESULT hr = CoGetClassObject(clsid, context, IID_IClassFactory, factory.OutVoid()); FAILED(hr))
        return hr;
    return factory->CreateInstance(outer, iid, object);
}
