#pragma once

#include <string>

#include "common/hresult.h"

// The library's entries in the registry store's classes (what HKEY_CLASSES_ROOT shows):
// its application id, its six classes with their ProgIDs, and its type library with the
// interfaces it describes. modulePath is the library's file, named as every class's
// in-process server.
HRESULT RegisterZr32Sc(const std::string& modulePath);
// Removes what RegisterZr32Sc wrote; the shared parent keys (CLSID, AppID, TypeLib,
// Interface) stay. Entries that are not there are fine.
HRESULT UnregisterZr32Sc();

// The application id of the library's classes.
inline constexpr const char* ZR32SC_APPID = "{E757C8E5-89F9-49CA-9980-FFF827124BF9}";
