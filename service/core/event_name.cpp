/*
 * Fills one entry with its short name and its event, logging each; the event is moved in, so the
 * entry becomes its owner.
 */
#include "service/core/event_name.h"

#include "common/log_output.h"
#include "service/service_log_ids.h"

namespace {
using namespace ServiceLog::EventName;
}  // namespace

void CEventName::SetName(const std::string& name) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogSetName, name);
    m_name = name;
}

void CEventName::SetEvent(qv::platform::Event event) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogSetEvent, event.fd());
    m_hEvent = std::move(event);
}
