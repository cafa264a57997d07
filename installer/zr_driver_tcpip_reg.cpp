// The adapter control's one operation that only the installer has.
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "service/adapter_control/zr_driver.h"

namespace {

constexpr HRESULT ZRDRV_E_TCPIP6_KEY = 0x87030002;

constexpr const char* TCPIP_INTERFACES_KEY =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";
constexpr const char* TCPIP6_INTERFACES_KEY =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters\\Interfaces";

}  // namespace

// Gives the open key, or nothing with the error code set to the reason; a family other than 4 or 6
// is refused before the registry is touched.
std::optional<qv::platform::RegKey> CZRDriver::OpenTcpipReg(int family, bool writable, bool keyOnly) {
    if (family != 4 && family != 6) {
        SetErrorCode(ZRDRV_E_SYSTEM);
        return std::nullopt;
    }
    std::string path = family == 4 ? TCPIP_INTERFACES_KEY : TCPIP6_INTERFACES_KEY;
    // With keyOnly the parent of all interfaces is opened, otherwise this adapter's own subkey.
    if (!keyOnly) path += "\\" + m_netCfgInstanceId;
    // Clears what an earlier call left, so success reads as S_OK.
    SetErrorCode(S_OK);
    auto key = qv::platform::Registry().OpenKey(path, writable);
    if (!key) {
        // IPv6 failures share one code; for IPv4 the system's own error is kept.
        if (family == 6)
            SetErrorCode(ZRDRV_E_TCPIP6_KEY);
        else
            SetWin32Error(key.error().win32);
        return std::nullopt;
    }
    return *key;
}
