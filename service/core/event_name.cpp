#include "service/core/event_name.h"

#include "common/log_output.h"

namespace {
constexpr uint32_t kLogSetEvent = 4038;
constexpr uint32_t kLogSetName = 4039;
}  // namespace

void CEventName::SetName(const std::string& name) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogSetName, name);
    m_name = name;
}

void CEventName::SetEvent(qv::platform::Event event) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogSetEvent, event.fd());
    m_hEvent = std::move(event);
}
