/*
 * Keeps the MTU within its limits on both ways in, the setter and the file, so ToXML can write it
 * unchecked.
 */
#include "common/config_zr_client_network_info.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/log_output.h"
#include "platform/base/format.h"

void CConfigZRClientNetworkInfo::SetMTU(int32_t mtu) {
    mtu_ = std::clamp(mtu, CLIENT_MTU_MIN, CLIENT_MTU_MAX);
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigZRClientNetworkInfo::SetMTU} MTU=%d", mtu);
}

bool CConfigZRClientNetworkInfo::ToXML(CXMLElement& parent) {
    return WriteString(parent, "MTU", qv::platform::Format("%d", mtu_).value_or(std::string())) &&
           WriteString(parent, "routedupl", routedupl_ ? "ON" : "OFF");
}

bool CConfigZRClientNetworkInfo::FromXML(CXMLElement& parent) {
    std::optional<std::string> routedupl;
    // A failed MTU read skips the keyword, yet the clamp below still runs before false is
    // returned.
    bool read = ReadInt32(parent, "MTU", mtu_) && ReadKeyword(parent, "routedupl", routedupl);
    mtu_ = std::clamp(mtu_, CLIENT_MTU_MIN, CLIENT_MTU_MAX);
    // No keyword keeps the present flag; one other than "ON" clears it.
    if (routedupl) routedupl_ = *routedupl == "ON";
    return read;
}
