// The part of the service that starts sessions without a user's command: the start-up
// auto-connect of the keep-connect connections and the reconnect schedule.
#include "service/core/zr_service.h"
#include "service/service_log_ids.h"

namespace {

using namespace ServiceLog::ServiceReconnect;

}  // namespace

// With a retry time of 10 seconds r is 10000: a draw of 0 gives 5000 ms, a draw of 9999 gives
// 14999 ms, and 32767 leaves a remainder of 2767 and gives 7767 ms. A retry time of 0 would divide
// by zero here, which is why SetReconnectTimer replaces such values first.
uint64_t ReconnectDelayMilliseconds(int32_t retrySeconds, uint32_t random) {
    uint64_t r = static_cast<uint64_t>(retrySeconds) * 1000;
    return r + (random % r) - r / 2;
}

int CZRService::OnTimer() {
    // Stored before any work, so that RunTickIfDue measures from the start of this tick, whichever
    // way the tick came about.
    m_lastTick = m_clock->Now();
    if (m_autoConnectPending) {
        m_autoConnectPending = false;
        m_hAutoConnectEvent->Set();
    }
    const auto now = m_clock->Now();
    // From the last entry to the first, as entries may go on the way.
    for (size_t i = m_reconnectSessionList.size(); i-- > 0;) {
        ReconnectEntry& entry = m_reconnectSessionList[i];
        // An entry that is already started waits for its session to end. The comparison is strict,
        // so an entry due exactly now is left for the next tick.
        if (entry.started || !(entry.due < now)) continue;
        // The entry stays in the list while its session runs. OnChildStop later either arms it
        // again through SetReconnectTimer or removes it.
        entry.started = true;
        const std::string name = entry.name;
        const int keepConnect = entry.keepConnect;
        // Up already, or refused: the entry has done its work either way.
        if (FindSession(name) || !ConnectSession(name, 0, keepConnect))
            m_reconnectSessionList.erase(m_reconnectSessionList.begin() + static_cast<ptrdiff_t>(i));
    }
    return 1;
}

void CZRService::RunTickIfDue() {
    // With a tick of 1000 ms, a call 999 ms after the last tick does nothing and one at 1000 ms
    // runs it.
    if (m_clock->Now() - m_lastTick >= m_tick) OnTimer();
}

// An empty name goes through every keep-connect connection, any other name picks that one alone.
// The result of ConnectSession is not passed on, so a refused connection does not keep the
// following ones from their attempt.
int CZRService::AutoConnect(const std::string& name) {
    for (int32_t i = 0; i < m_connectionConfig.GetConnectionCount(); ++i) {
        const CConfigConnectionConInfo* item = m_connectionConfig.GetConnectionItem(i);
        if (!item || !item->GetKeepconnect()) continue;
        const std::string connection = item->GetName();
        if (!name.empty() && name != connection) continue;
        if (!FindSession(connection)) {
            ConnectSession(connection, 0, 1);
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogAutoConnect, connection);
        }
        if (!name.empty()) break;
    }
    return 1;
}

int CZRService::OnChildStop(ZRThreadHandle childThread) {
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogOnChildStop);
    auto* session = dynamic_cast<CZRSessionInterface*>(SearchChildThread(childThread));
    if (!session) {
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogSearchChildError);
        // Not a session: the thread framework still takes it out of the table.
        return CZRThread::OnChildStop(childThread);
    }
    // Everything needed from the session is read before CZRThread::OnChildStop takes the child out
    // of the table.
    const std::string name = session->GetName();
    const int keepConnect = session->GetKeepConnect() ? 1 : 0;
    const int next = session->GetExitNextCommand();
    // The erase both asks and forgets, so the handle's mark lasts for this one end.
    const bool userDisconnected = m_userDisconnected.erase(childThread) != 0;
    int result = 1;
    if (!userDisconnected && next == ZRSESSION_NEXT_RETRY) {
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogNextRetry);
        result = SetReconnectTimer(name, keepConnect, -1, false);
    } else if (!userDisconnected && next == ZRSESSION_NEXT_QUERY && session->GetCertificateAnswer()) {
        // A certificate the user has just accepted needs no back-off: the entry is due at once and
        // is picked up by a following tick.
        result = SetReconnectTimer(name, keepConnect, -1, true);
    } else {
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogNextErrExit);
        RemoveReconnectEntry(name);
    }
    if (!result) DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogSetReconnectTimerError);
    // The session goes whatever became of its entry: a session kept past its end would
    // count against the maximum for ever.
    CZRThread::OnChildStop(childThread);
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogOnChildStopFin);
    return result;
}

// Keeps one entry for each name: an existing entry gets the new due time, otherwise one is
// appended. Returns 0 only when the list cannot grow.
int CZRService::SetReconnectTimer(const std::string& name, int keepConnect, int count, bool immediate) {
    (void)count;  // every connection is retried without a limit
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSetReconnectTimer, name);
    uint64_t delay = 0;
    if (!immediate) {
        int32_t retrySeconds = m_clientConfig.GetTimeInfo()->GetRetrytime();
        if (retrySeconds <= 0) {
            LogWarnId(&m_log, LOG_CAT_SERVICE, kLogRetryTimeUnusable, retrySeconds,
                      RECONNECT_MIN_RETRY_SECONDS);
            retrySeconds = RECONNECT_MIN_RETRY_SECONDS;
        }
        delay = ReconnectDelayMilliseconds(retrySeconds, NextRandom());
    }
    const auto due = m_clock->Now() + std::chrono::milliseconds(delay);
    for (ReconnectEntry& entry : m_reconnectSessionList) {
        if (entry.name != name) continue;
        // Clearing the mark is what lets OnTimer take the entry up again; a started entry would be
        // passed over for good.
        entry.started = false;
        entry.due = due;
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSetRetryTime, static_cast<int64_t>(delay));
        return 1;
    }
    try {
        m_reconnectSessionList.push_back(ReconnectEntry{due, name, keepConnect, false});
    } catch (const std::bad_alloc&) {
        SetErrorCode(ZRSERVICE_E_ALLOC);
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogReconnectAllocError, GetErrorCode());
        return 0;
    }
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSetRetryTime, static_cast<int64_t>(delay));
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSetReconnectTimerFin);
    return 1;
}

int CZRService::RemoveReconnectEntry(const std::string& name) {
    for (auto it = m_reconnectSessionList.begin(); it != m_reconnectSessionList.end(); ++it) {
        if (it->name != name) continue;
        m_reconnectSessionList.erase(it);
        // Stopping at the first match is enough, because SetReconnectTimer looks for the name
        // before it appends. A name without an entry gives 0.
        return 1;
    }
    return 0;
}

// The remainder keeps the draw of a replaced random source in range as well: 32767 stays as it is,
// 32768 becomes 0.
uint32_t CZRService::NextRandom() { return m_random() % (RECONNECT_RANDOM_MAX + 1); }
