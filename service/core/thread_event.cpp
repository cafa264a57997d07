/*
 * Keeps a thread's events in a vector and finds them by short name. CreateEvent appends an entry,
 * GetEvent searches the vector, and WaitEvents waits on all entries at once and turns the index
 * that fired back into a name. The event pointers given out belong to the entries and end with
 * CloseEvents.
 */
#include "service/core/thread_event.h"

#include <new>

#include "common/log_output.h"
#include "platform/base/format.h"
#include "service/core/zr_thread.h"
#include "service/service_log_ids.h"

namespace {
using namespace ServiceLog::ThreadEvent;
}  // namespace

CThreadEvent::CThreadEvent() : m_ownerThreadId(qv::platform::CurrentThreadId()) {}

std::string CThreadEvent::MakeEventName(const std::string& name) const {
    // Thread id 255 and the short name OK give ff_OK.
    std::string full = *qv::platform::Format("%x_%s", m_ownerThreadId, name);
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogMakeEventName, full);
    return full;
}

const qv::platform::Event* CThreadEvent::CreateEvent(const std::string& name) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogCreateEvent, name);
    // The full name goes to the log only; the event is created without a name and the entry is
    // kept under the short one.
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogCreateEventName, MakeEventName(name));
    auto event = qv::platform::Event::Create(qv::platform::Event::Mode::kAutoReset);
    if (!event) {
        SetWin32Error(event.error().win32);
        DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogCreateEventError, GetErrorCode());
        return nullptr;
    }
    std::unique_ptr<CEventName> entry(new (std::nothrow) CEventName);
    if (!entry) {
        SetErrorCode(THREADEVENT_E_ALLOC);
        DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogCreateEventAllocError, GetErrorCode());
        return nullptr;
    }
    entry->SetName(name);
    entry->SetEvent(std::move(event).value());
    m_events.push_back(std::move(entry));
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogCreateEventFin);
    // The entry is allocated on its own, so this pointer stays good when the vector grows.
    return m_events.back()->GetEvent();
}

const qv::platform::Event* CThreadEvent::GetEvent(const std::string& name) const {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogGetEvent, name);
    for (size_t i = 0; i < m_events.size(); ++i) {
        if (m_events[i]->GetName() == name) {
            DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogGetEventFound, i);
            return m_events[i]->GetEvent();
        }
    }
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogGetEventNotFound);
    return nullptr;
}

std::string CThreadEvent::WaitEvents(uint32_t milliseconds) {
    if (m_events.empty()) return {};
    std::vector<qv::platform::WaitItem> items;
    for (const auto& entry : m_events) items.push_back(entry->GetEvent()->AsWaitItem());
    // The extra item goes last so that the indexes of the events stay the same: with two events it
    // has index 2, which the test below turns into an empty name.
    if (m_extra) items.push_back(*m_extra);
    std::optional<std::chrono::milliseconds> wait;
    if (milliseconds != ZRTHREAD_INFINITE) wait = std::chrono::milliseconds(milliseconds);
    int r = qv::platform::WaitForAny(items, wait);
    if (r < 0 || static_cast<size_t>(r) >= m_events.size()) return {};
    return m_events[static_cast<size_t>(r)]->GetName();
}

void CThreadEvent::CloseEvents() {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogCloseEvents);
    m_events.clear();
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogCloseEventsFin);
}
