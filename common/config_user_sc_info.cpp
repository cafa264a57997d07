/*
 * Moves a window position between two integers and the "x" and "y" elements. Both directions stop
 * at the first failure, so y isn't attempted after x fails, and x may already have changed when y
 * fails.
 */
#include "common/config_user_sc_info.h"

#include <string>

#include "common/log_output.h"
#include "common/xml_element.h"

bool CConfigUserSCInfo::FromXML(CXMLElement& parent) {
    return ReadInt32(parent, "x", x_) && ReadInt32(parent, "y", y_);
}

bool CConfigUserSCInfo::ToXML(CXMLElement& parent) {
    return WriteString(parent, "x", std::to_string(x_)) && WriteString(parent, "y", std::to_string(y_));
}

void CConfigUserSCInfo::SetX(int32_t x) {
    x_ = x;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigUserSCInfo::SetX} X=%d", x);
}

void CConfigUserSCInfo::SetY(int32_t y) {
    y_ = y;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigUserSCInfo::SetY} Y=%d", y);
}
