/*
 * Picks the language library for the report's texts: a configured language that yields no library
 * falls through to the general choice.
 */
#include "support/support_language.h"

#include "common/zr32_reg.h"

ResourceDll LoadSupportResourceDll(const std::string& installFolder) {
    CZr32Reg reg;
    CZr32Reg::Key key;
    uint32_t language = 0;
    if (reg.OpenKey(key, SUPPORT_REG_KEY) && reg.ReadDword(key, SUPPORT_REG_LANGUAGE, language)) {
        if (auto dll = LoadResourceDllForLanguage(installFolder, language)) return dll;
    }
    return LoadResourceDll(installFolder);
}
