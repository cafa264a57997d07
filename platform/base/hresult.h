#pragma once

#include <cstdint>

#include "platform/base/error.h"

// 32-bit result codes as the system keeps them: Windows errors folded into
// 0x8007xxxx and code ranges of the components' own.
using HRESULT = uint32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = 0x80004001;
inline constexpr HRESULT E_NOINTERFACE = 0x80004002;
inline constexpr HRESULT E_POINTER = 0x80004003;
inline constexpr HRESULT E_FAIL = 0x80004005;
inline constexpr HRESULT E_UNEXPECTED = 0x8000FFFF;
inline constexpr HRESULT E_OUTOFMEMORY = 0x8007000E;
inline constexpr HRESULT E_INVALIDARG = 0x80070057;
inline constexpr HRESULT E_HANDLE = 0x80070006;
inline constexpr HRESULT E_ACCESSDENIED = 0x80070005;

inline constexpr bool SUCCEEDED(HRESULT hr) { return (hr & 0x80000000u) == 0; }
inline constexpr bool FAILED(HRESULT hr) { return !SUCCEEDED(hr); }

inline constexpr HRESULT HRESULT_FROM_WIN32(uint32_t e) { return qv::platform::FoldWin32(e); }
