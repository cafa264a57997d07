/*
 * Looks a key text up in the registry and returns the caller's default wherever a step fails, so
 * no error reaches the caller. The key is opened, the value is probed, and only then is it read as
 * a string. A missing key or value falls back silently, while other failures log a warning that
 * names the value but not its text.
 */
#include "common/config_key_text.h"

#include "common/log_output.h"
#include "common/zr32_reg.h"
#include "platform/registry/registry.h"

std::string GetConfigKeyText(std::string_view valueName, std::string_view defaultText) {
    const std::string name(valueName);
    auto key = qv::platform::Registry().OpenKey(CONF_KEY_REG_KEY);
    if (!key) {
        if (key.error().win32 != qv::platform::win32::kFileNotFound)
            LogWarn(g_pConfLog, LOG_CAT_CONF,
                    "LIB_CONF:{GetConfigKeyText} [E%08x]registry not readable, built-in key for %s",
                    qv::platform::FoldWin32(key.error().win32), name);
        return std::string(defaultText);
    }
    // This probe tells a missing value, which is normal, from an unreadable one; ReadString below
    // reports only success or failure.
    auto stored = key->GetValue(name);
    if (!stored) {
        if (stored.error().win32 != qv::platform::win32::kFileNotFound)
            LogWarn(g_pConfLog, LOG_CAT_CONF,
                    "LIB_CONF:{GetConfigKeyText} [E%08x]registry not readable, built-in key for %s",
                    qv::platform::FoldWin32(stored.error().win32), name);
        return std::string(defaultText);
    }
    std::string text;
    if (!CZr32Reg().ReadString(*key, name, text) || text.empty()) {
        LogWarn(g_pConfLog, LOG_CAT_CONF,
                "LIB_CONF:{GetConfigKeyText} %s is not a key text (a non-empty string of at most %u bytes), "
                "built-in key used",
                name, static_cast<unsigned>(CZr32Reg::STRING_MAX_BYTES));
        return std::string(defaultText);
    }
    return text;
}
