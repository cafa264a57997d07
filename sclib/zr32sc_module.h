#pragma once

#include <cstdint>
#include <string>

#include "common/hresult.h"
#include "common/log_output.h"
#include "platform/com/com_object.h"

// The library as a module: its count of objects and locks, its own file, its texts and
// the logger all its classes write through.

// String ids of the library's own texts (the error descriptions).
inline constexpr uint32_t IDS_ZR32SC_NAME = 100;
inline constexpr uint32_t IDS_DUPLICATE_NAME = 204;
inline constexpr uint32_t IDS_NO_SUCH_NAME = 205;
inline constexpr uint32_t IDS_SERVICE_STOPPED = 206;
inline constexpr uint32_t IDS_DEVICE_DISABLED = 207;
inline constexpr uint32_t IDS_AUTHENTICATION = 208;
inline constexpr uint32_t IDS_CONNECTION = 209;

qv::platform::com::ModuleCount& ScModule();

// The full path of the library's file (qvsc.so, or the program it is built into).
std::string ScModulePath();

// A text of the library: from the language resource library beside the library's file
// when it has the id, else the built-in English text; empty for an unknown id.
std::string ScString(uint32_t id);

// Sets the thread's error information (the text of stringId, the failing class as its
// source, the interface) and returns code.
HRESULT ScError(const IID& iid, const char* source, uint32_t stringId, HRESULT code);

// The library's logger: the caller's (IZr32ClientSC::SetLogOutObject) once given, else
// one of the library's own. Every module the library uses (configuration files, pipes)
// writes through it too.
CLogOutput* ScLog();
void SetScLog(CLogOutput* log);
