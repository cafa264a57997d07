#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/unknown.h"

// Objects of registered classes, made by the in-process server (a shared library) that
// the registry store names for the class (the default value of the class key's
// InprocServer32 key, below kClassesRoot). The library is loaded once and stays loaded
// for the life of the process.

inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;

// The class's factory from its server: REGDB_E_CLASSNOTREG when the class or its server
// path is not registered (or the context does not ask for an in-process server),
// CO_E_DLLNOTFOUND when the path is not absolute or does not load, CO_E_ERRORINDLL when
// the library has no DllGetClassObject.
HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, REFIID iid, void** object);
// An object of the class, through its factory.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** object);

namespace qv::platform::com {

// The registry store's part that HKEY_CLASSES_ROOT shows for the machine.
inline constexpr std::string_view kClassesRoot = "SOFTWARE\\Classes";

// The entry points every in-process server exports (extern "C", by these names).
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

}  // namespace qv::platform::com
