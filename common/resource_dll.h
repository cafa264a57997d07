#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/resource_module.h"

// The language resource library: one subfolder of the installation folder per
// language, named by the decimal language number (1041) or a primary language number
// (17), holding the string table "qvres.dll". Each loader returns the loaded table,
// which the program makes its resource module, or null.
using ResourceDll = std::shared_ptr<const CResourceModule>;

inline constexpr const char* RESOURCE_DLL_NAME = "qvres.dll";
inline constexpr uint32_t RESOURCE_FALLBACK_LANGUAGE = 1033;  // English (United States)

// The user interface language, then 1033, then any numbered subfolder.
ResourceDll LoadResourceDll(const std::string& folder, const char* fileName = RESOURCE_DLL_NAME);
// The folder of the full language number, then that of its primary language.
ResourceDll LoadResourceDllForLanguage(const std::string& folder, uint32_t languageId,
                                       const char* fileName = RESOURCE_DLL_NAME);
// The first numbered subfolder, in the file system's order, that holds a library.
ResourceDll LoadResourceDllFromSubfolders(const std::string& folder,
                                          const char* fileName = RESOURCE_DLL_NAME);

// Every character a decimal digit; an empty text counts as digits.
bool IsNumberString(std::string_view text);
