/*
 * Exchanges four integers with the time section of the XML and logs each change made through a
 * setter. Values pass through unlimited in both directions, so zero and negative numbers reach the
 * getters as they are. Reading goes straight to the members and bypasses the setters, so it writes
 * none of their log lines.
 */
#include "common/config_zr_client_time_info.h"

#include <string>

#include "common/log_output.h"
#include "platform/base/format.h"

namespace {

// Gives an empty string when formatting fails, so the element would then be written empty and not
// with a stale number.
std::string Decimal(int32_t value) { return qv::platform::Format("%d", value).value_or(std::string()); }

}  // namespace

void CConfigZRClientTimeInfo::SetUpdatecheck(int32_t value) {
    updatecheck_ = value;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF,
                 "LIB_CONF:{CConfigZRClientTimeInfo::SetUpdatecheck} updatecheck=%d", value);
}

void CConfigZRClientTimeInfo::SetKeepalive(int32_t value) {
    keepalive_ = value;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigZRClientTimeInfo::SetKeepalive} keepalive=%d",
                 value);
}

void CConfigZRClientTimeInfo::SetRetrytime(int32_t value) {
    retrytime_ = value;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigZRClientTimeInfo::SetRetrytime} retrytime=%d",
                 value);
}

void CConfigZRClientTimeInfo::SetRetrycount(int32_t value) {
    retrycount_ = value;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigZRClientTimeInfo::SetRetrycount} retrycount=%d",
                 value);
}

// The write order matches FromXML; keep the two alike when adding a value.
bool CConfigZRClientTimeInfo::ToXML(CXMLElement& parent) {
    return WriteString(parent, "updatecheck", Decimal(updatecheck_)) &&
           WriteString(parent, "keepalive", Decimal(keepalive_)) &&
           WriteString(parent, "retrytime", Decimal(retrytime_)) &&
           WriteString(parent, "retrycount", Decimal(retrycount_));
}

// Stops at the first failure: if "retrytime" fails, the two values before it may already be
// replaced and "retrycount" keeps its old one.
bool CConfigZRClientTimeInfo::FromXML(CXMLElement& parent) {
    return ReadInt32(parent, "updatecheck", updatecheck_) && ReadInt32(parent, "keepalive", keepalive_) &&
           ReadInt32(parent, "retrytime", retrytime_) && ReadInt32(parent, "retrycount", retrycount_);
}
