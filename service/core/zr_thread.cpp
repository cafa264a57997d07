/*
 * Runs an object's work on a thread of its own, as a loop that waits on a table of events and
 * calls back when one is signalled. Start registers the object with its parent and launches
 * ThreadMain, which goes through InitThread, WaitEventLoop and ExitThread and finally signals the
 * end event that the parent's loop waits on. m_lock guards the event table and the child list,
 * while m_controlLock keeps Start, Stop, Pause and Restart from overlapping. Changes from other
 * threads reach a waiting loop through the table-changed event. Children belong to the parent,
 * which stops, joins and deletes them when they end or when it ends itself.
 */
#include "service/core/zr_thread.h"

#include <algorithm>
#include <cerrno>

#include "common/log_output.h"
#include "service/service_log_ids.h"

using qv::platform::Event;
using qv::platform::WaitItem;

namespace {

// Log texts of the thread framework (debug channel unless noted).
using namespace ServiceLog::Thread;

// Start raises this before using it, so the first handle is 1 and 0 stays free to mean that there
// is no thread.
std::atomic<ZRThreadHandle> g_nextHandle{0};

std::optional<Event> MakeAutoEvent(HRESULT& error) {
    auto event = Event::Create(Event::Mode::kAutoReset);
    if (!event) {
        // All three events share one error variable, so the first failure is kept and a later one
        // does not overwrite it.
        if (error == S_OK) error = qv::platform::FoldWin32(event.error().win32);
        return std::nullopt;
    }
    return std::move(event).value();
}

uint32_t CurrentThreadId() { return qv::platform::CurrentThreadId(); }

}  // namespace

CZRThread::CZRThread() : CZRThread(nullptr) {}

// The events live as long as the object, so a Stop before the thread runs, or while it
// ends, never waits on or signals a closed event.
CZRThread::CZRThread(CZRThread* parent) : m_parent(parent) {
    // The parent waits on the end event; this object's own loop waits on the other two. A failed
    // creation leaves the member empty, which Start and InitThread check.
    m_hEndEvent = MakeAutoEvent(m_eventError);
    m_hStopEvent = MakeAutoEvent(m_eventError);
    m_hTableChangedEvent = MakeAutoEvent(m_eventError);
}

CZRThread::~CZRThread() {
    // An owner stops a thread before deleting it; should one not, the thread is still
    // asked to end and joined here rather than left to run on a freed object.
    if (m_thread.Started()) {
        if (m_hStopEvent) m_hStopEvent->Set();
        // This join has no time limit, unlike the one in Stop, since the object must not go while
        // its thread still runs.
        m_thread.Join();
    }
    // The table owns the entries that AddEvent allocated. Children are deleted in StopChildren and
    // OnChildStop, not here.
    for (CEventInfo* info : m_eventTable) delete info;
}

// True from just before the thread is created until ThreadMain is about to signal the end event.
bool CZRThread::IsRunning() const { return m_alive.load(); }

// m_runningTid is 0 while ThreadMain is not running, so a thread id that the system reuses later
// is not taken for this thread.
bool CZRThread::OnOwnThread() const { return m_runningTid.load() == CurrentThreadId(); }

int CZRThread::Start() {
    std::lock_guard control(m_controlLock);
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogStart);
    if (m_thread.Started()) {
        SetErrorCode(ZRTHREAD_E_HANDLE);
        DebugLogFatalId(g_pServiceLog, LOG_CAT_SERVICE, kLogStartHandleSet, GetErrorCode());
        return 0;
    }
    if (!m_hEndEvent || !m_hStopEvent || !m_hTableChangedEvent) {
        SetErrorCode(m_eventError);
        DebugLogFatalId(g_pServiceLog, LOG_CAT_SERVICE, kLogStartCreateError, GetErrorCode());
        return 0;
    }
    m_stopFlag = 0;
    // A signal left from an earlier run would end the new loop at once, or make the parent believe
    // that the new thread has already ended.
    m_hStopEvent->TryConsume();
    m_hEndEvent->TryConsume();
    // The handle must be set before AddChildThread, because UpdateEventTable passes over a child
    // whose handle is 0.
    m_hThread = ++g_nextHandle;
    // The parent learns of the child (with its handle) before its thread exists, so it
    // can never miss the child's end.
    if (m_parent && !m_parent->AddChildThread(this)) {
        m_hThread = 0;
        SetErrorCode(m_parent->GetErrorCode());
        return 0;
    }
    // Set before the launch because ThreadMain clears it: set afterwards, it could overwrite the
    // false of a thread that has already finished.
    m_alive = true;
    if (auto started = m_thread.Start([this] { ThreadMain(); }); !started) {
        // Undoes the steps above, so that the parent keeps no entry for a child without a thread
        // and a later Start can register it again.
        m_alive = false;
        m_hThread = 0;
        if (m_parent) m_parent->RemoveChild(this);
        SetErrorCode(ZRTHREAD_E_CREATE);
        DebugLogFatalId(g_pServiceLog, LOG_CAT_SERVICE, kLogStartCreateError, GetErrorCode());
        return 0;
    }
    SetErrorCode(S_OK);
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogStartOk);
    return 1;
}

void CZRThread::ThreadMain() {
    m_threadId = CurrentThreadId();
    m_runningTid = m_threadId.load();
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogThreadMain);
    ExecThread();
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogThreadMainOk);
    // Cleared before the end event, as no member may be touched once the parent is free to delete
    // the object.
    m_runningTid = 0;
    m_alive = false;
    // The last act: from here on the parent may join and delete this object.
    m_hEndEvent->Set();
}

int CZRThread::ExecThread() {
    CLogScope log(g_pServiceLog, LOG_CAT_SERVICE, kLogExecThread, kLogExecThreadOk);
    // ExitThread runs even when InitThread failed, so an override must cope with an object that is
    // only partly set up.
    if (InitThread()) WaitEventLoop();
    ExitThread();
    return 0;
}

// Checks the events that the constructor made and reports the first one missing. An override that
// adds its own events calls this first and gives up when it returns 0.
int CZRThread::InitThread() {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogInitThread);
    const std::pair<bool, LogId<LogInt>> events[] = {
        {m_hEndEvent.has_value(), kLogInitEndEventError},
        {m_hStopEvent.has_value(), kLogInitStopEventError},
        {m_hTableChangedEvent.has_value(), kLogInitTableEventError}};
    for (const auto& [present, logId] : events) {
        if (present) continue;
        SetErrorCode(m_eventError);
        DebugLogFatalId(g_pServiceLog, LOG_CAT_SERVICE, logId, GetErrorCode());
        return 0;
    }
    SetErrorCode(S_OK);
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogInitThreadOk);
    return 1;
}

void CZRThread::ExitThread() {
    CLogScope log(g_pServiceLog, LOG_CAT_SERVICE, kLogExitThread, kLogExitThreadOk);
    // Children that do not end in time stay in the list, and the Stop that joins this thread tries
    // them once more.
    if (!StopChildren()) SetErrorCode(ZRTHREAD_E_TIMEOUT);
}

bool CZRThread::StopChildren() {
    std::vector<CZRThread*> children;
    {
        std::lock_guard lock(m_lock);
        // Works on a copy, because RemoveChild changes m_children during the walk and a child's
        // Stop may wait for as long as its limit.
        children = m_children;
    }
    bool allEnded = true;
    for (CZRThread* child : children) {
        // Stop also returns 0 for a child that has no thread to join; IsRunning tells that case
        // from a child that outlasted its limit.
        bool ended = child->Stop() != 0 || !child->IsRunning();
        // A child that still has children of its own is kept, so that a later stop can reach them
        // through it.
        if (ended && child->GetChildCount() == 0) {
            RemoveChild(child);
            delete child;
        } else {
            allEnded = false;
        }
    }
    // The table may still list the end events of children just deleted, so it is rebuilt before
    // anyone waits on it again.
    UpdateEventTable();
    return allEnded;
}

int CZRThread::Stop() {
    // Tested before the control lock is taken: another thread may hold that lock while it joins
    // this one, and waiting for it here would block both until the join's limit. The 0 returned
    // means that the thread has not ended yet, although the stop has been asked for.
    if (OnOwnThread()) {
        // A thread cannot wait for itself: it only asks its loop to end.
        m_hStopEvent->Set();
        SetErrorCode(ZRTHREAD_E_HANDLE);
        return 0;
    }
    std::lock_guard control(m_controlLock);
    DebugLogFatalId(g_pServiceLog, LOG_CAT_SERVICE, kLogStopFirst, GetThreadHandle());
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogStop);
    if (!m_thread.Started()) {
        // The thread ended earlier, but children that did not end in time may be left.
        if (GetChildCount() != 0) {
            if (!StopChildren()) {
                SetErrorCode(ZRTHREAD_E_TIMEOUT);
                return 0;
            }
            SetErrorCode(S_OK);
            return 1;
        }
        // With neither a thread nor children there is nothing to stop, and that counts as a
        // failure. Callers here therefore look at IsRunning or GetChildCount as well.
        SetErrorCode(ZRTHREAD_E_HANDLE);
        DebugLogFatalId(g_pServiceLog, LOG_CAT_SERVICE, kLogStopNoHandle, GetErrorCode());
        return 0;
    }
    m_hStopEvent->Set();
    // On a time-out the thread runs on with its stop requested, and the object must stay alive; a
    // later Stop can join it again.
    if (!m_thread.Join(m_stopLimit.load())) {
        SetErrorCode(ZRTHREAD_E_TIMEOUT);
        DebugLogFatalId(g_pServiceLog, LOG_CAT_SERVICE, kLogStopTimeout);
        DebugLogWarnId(g_pServiceLog, LOG_CAT_SERVICE, kLogStopLeftRunning, GetErrorCode());
        return 0;
    }
    // Children that outlived the thread's own stop are waited for once more.
    if (GetChildCount() != 0 && !StopChildren()) {
        SetErrorCode(ZRTHREAD_E_TIMEOUT);
        DebugLogWarnId(g_pServiceLog, LOG_CAT_SERVICE, kLogStopLeftRunning, GetErrorCode());
        return 0;
    }
    SetErrorCode(S_OK);
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogStopEnded);
    DebugLogFatalId(g_pServiceLog, LOG_CAT_SERVICE, kLogStopLast, GetThreadHandle());
    return 1;
}

// Nothing is forced: this is a Stop with a warning in the log, and it can time out just the same.
int CZRThread::TerminateThread() {
    LogWarnId(g_pServiceLog, LOG_CAT_SERVICE, kLogTerminate);
    return Stop();
}

int CZRThread::Pause() {
    std::lock_guard control(m_controlLock);
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogPause);
    if (!m_thread.Started()) {
        SetErrorCode(ZRTHREAD_E_HANDLE);
        DebugLogFatalId(g_pServiceLog, LOG_CAT_SERVICE, kLogNoHandle, GetErrorCode());
        return 0;
    }
    // The flag comes before the signal. The other way round, the loop could wake, still read the
    // old flag and go back to waiting on the full table.
    m_paused = true;
    m_hTableChangedEvent->Set();
    std::vector<CZRThread*> children;
    {
        std::lock_guard lock(m_lock);
        children = m_children;
    }
    // Pausing goes down the whole tree. A child without a thread returns 0, which is ignored.
    for (CZRThread* child : children) child->Pause();
    SetErrorCode(S_OK);
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogPauseOk);
    return 1;
}

int CZRThread::Restart() {
    std::lock_guard control(m_controlLock);
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogRestart);
    if (!m_thread.Started()) {
        SetErrorCode(ZRTHREAD_E_HANDLE);
        DebugLogFatalId(g_pServiceLog, LOG_CAT_SERVICE, kLogNoHandle, GetErrorCode());
        return 0;
    }
    // The signal below ends the wait on the short table, and the next round takes in the events
    // and children again.
    m_paused = false;
    m_hTableChangedEvent->Set();
    std::vector<CZRThread*> children;
    {
        std::lock_guard lock(m_lock);
        children = m_children;
    }
    for (CZRThread* child : children) child->Restart();
    SetErrorCode(S_OK);
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogPauseOk);
    return 1;
}

// Called by the loop on its own thread once the stop event is taken. Its result becomes that of
// WaitEventLoop.
int CZRThread::OnStop() {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogOnStop);
    EndLoop();
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogOnStopFin);
    return 1;
}

// This sets flags and wakes nobody: a loop that is already waiting sees them after its next wake,
// so it suits callbacks and other code on the thread itself.
void CZRThread::EndLoop() {
    m_status = 0;
    m_stopFlag = 1;
}

// Lets long work on this thread wait without going back to the loop. The wait uses up the
// auto-reset stop event, so EndLoop must record the request, or the loop would not learn of it.
// OnStop is not called on this path.
bool CZRThread::WaitForStopRequest(std::chrono::milliseconds wait) {
    if (m_stopFlag) return true;
    if (qv::platform::WaitForOne(m_hStopEvent->AsWaitItem(), wait) != 0) return false;
    EndLoop();
    return true;
}

// Does nothing by default; the loop ignores the result.
int CZRThread::OnTimer() { return 1; }

void CZRThread::SetTimeout(uint32_t milliseconds) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogSetTimeout, milliseconds);
    // The loop reads this at the start of a round, so a wait already under way keeps its old
    // limit.
    m_timeout = milliseconds;
}

void CZRThread::SetStatus(int32_t status) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogSetStatus, status);
    m_status = status;
}

int CZRThread::AddEvent(WaitItem event, ZRThreadEventCallback callback) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogAddEvent);
    {
        std::lock_guard lock(m_lock);
        // The table owns the entry until RemoveEvent or the destructor frees it. An event added
        // twice gets two entries, and RemoveEvent takes out just the first.
        m_eventTable.push_back(new CEventInfo(event, callback));
    }
    UpdateEventTable();
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogAddEventOk);
    return 1;
}

int CZRThread::RemoveEvent(WaitItem event) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogRemoveEvent);
    // Stays -1 when the event is not in the table; that shows in the log alone, as the method
    // returns 1 either way.
    int index = -1;
    {
        std::lock_guard lock(m_lock);
        auto it = std::find_if(m_eventTable.begin(), m_eventTable.end(),
                               [&](const CEventInfo* info) { return info->m_hEvent == event; });
        if (it != m_eventTable.end()) {
            index = static_cast<int>(it - m_eventTable.begin());
            delete *it;
            m_eventTable.erase(it);
        }
    }
    UpdateEventTable();
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogRemoveEventOk, index);
    return 1;
}

int CZRThread::AddChildThread(CZRThread* child) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogAddChild);
    {
        std::lock_guard lock(m_lock);
        // A refusal here makes the child's Start fail, so a child that is still listed from an
        // earlier run must be removed before it can start again.
        if (std::find(m_children.begin(), m_children.end(), child) != m_children.end()) {
            SetErrorCode(ZRTHREAD_E_DUPLICATE);
            DebugLogWarnId(g_pServiceLog, LOG_CAT_SERVICE, kLogAddChildDuplicate, GetErrorCode());
            return 0;
        }
        m_children.push_back(child);
    }
    SetErrorCode(S_OK);
    // The owner's loop rebuilds its table on its own thread.
    m_hTableChangedEvent->Set();
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogAddChildOk);
    return 1;
}

// Takes the child off the list without deleting it; that is left to the caller. The signal makes
// the loop drop the child's end event from its table.
void CZRThread::RemoveChild(CZRThread* child) {
    {
        std::lock_guard lock(m_lock);
        std::erase(m_children, child);
    }
    m_hTableChangedEvent->Set();
}

// The pointer is lent: the child still belongs to this object and may be deleted once it ends.
CZRThread* CZRThread::SearchChildThread(ZRThreadHandle threadHandle) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogSearchChild);
    std::lock_guard lock(m_lock);
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i]->GetThreadHandle() == threadHandle) {
            DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogSearchChildFound, i);
            return m_children[i];
        }
    }
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogSearchChildNotFound);
    return nullptr;
}

std::vector<CZRThread*> CZRThread::GetChildThreads() const {
    std::lock_guard lock(m_lock);
    // A copy of the list, so the caller can walk it without the lock; the children themselves are
    // not kept alive by it.
    return m_children;
}

int CZRThread::OnChildStop(ZRThreadHandle childThread) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogOnChildStop);
    // The child is looked up by handle, so one that has already been removed leads to nothing more
    // than a rebuild of the table.
    CZRThread* child = SearchChildThread(childThread);
    if (child) {
        int index = 0;
        {
            std::lock_guard lock(m_lock);
            index =
                static_cast<int>(std::find(m_children.begin(), m_children.end(), child) - m_children.begin());
        }
        DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogOnChildStopIndex, index);
        // Its loop has ended; its own children are stopped with it before it goes.
        if (child->Stop() != 0 || child->GetChildCount() == 0) {
            RemoveChild(child);
            delete child;
        }
    }
    UpdateEventTable();
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogOnChildStopFin);
    return 1;
}

int CZRThread::UpdateEventTable() {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogUpdateTable);
    std::lock_guard lock(m_lock);
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogUpdateTableClear);
    m_handles.clear();
    m_slots.clear();
    // Both vectors grow together, so the index that a wait returns also finds the slot saying what
    // was signalled.
    auto add = [this](const WaitItem& item, Slot slot) {
        m_handles.push_back(item);
        m_slots.push_back(slot);
    };
    // The table-changed event and the stop event must stay the first two entries, because a paused
    // loop waits on exactly those. With two added events and one child the table has five entries:
    // 0 table changed, 1 stop, 2 and 3 the events, 4 the child's end.
    if (m_hTableChangedEvent) {
        add(m_hTableChangedEvent->AsWaitItem(),
            Slot{SlotKind::kTableChanged, m_hTableChangedEvent->AsWaitItem()});
    }
    if (m_hStopEvent) add(m_hStopEvent->AsWaitItem(), Slot{SlotKind::kStop, m_hStopEvent->AsWaitItem()});
    for (const CEventInfo* info : m_eventTable) {
        add(info->m_hEvent, Slot{SlotKind::kEvent, info->m_hEvent, info->m_callback});
    }
    for (CZRThread* child : m_children) {
        // A handle of 0 means that the child has no started thread whose end could be awaited.
        if (child->GetThreadHandle() == 0 || !child->m_hEndEvent) continue;
        add(child->m_hEndEvent->AsWaitItem(),
            Slot{SlotKind::kChild, child->m_hEndEvent->AsWaitItem(), nullptr, child});
    }
    // A loop waiting on the old table takes the new one before anything else.
    if (!OnOwnThread() && m_hTableChangedEvent) m_hTableChangedEvent->Set();
    SetErrorCode(S_OK);
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogUpdateTableOk, m_handles.size());
    return static_cast<int>(m_handles.size());
}

size_t CZRThread::GetChildCount() const {
    std::lock_guard lock(m_lock);
    return m_children.size();
}

int CZRThread::GetTableCount() const {
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_handles.size());
}

int CZRThread::WaitEventLoop() {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogLoop);
    // InitThread may already have asked for the end, and then no wait is begun.
    if (m_stopFlag) return 0;
    UpdateEventTable();
    std::vector<WaitItem> handles;
    std::vector<Slot> slots;
    while (!m_stopFlag) {
        {
            // A copy, so that the table may change under the lock while this thread waits.
            std::lock_guard lock(m_lock);
            handles = m_handles;
            slots = m_slots;
        }
        bool paused = m_paused;
        // With five entries a paused thread waits on two, so it can still be stopped or restarted
        // while its events and children's ends go unanswered.
        size_t count = paused ? std::min<size_t>(handles.size(), 2) : handles.size();
        uint32_t timeout = m_timeout;
        std::optional<std::chrono::milliseconds> wait;
        // Without a limit while paused, so OnTimer does not run then either.
        if (timeout != ZRTHREAD_INFINITE && !paused) wait = std::chrono::milliseconds(timeout);
        int r = qv::platform::WaitForAny(std::span<const WaitItem>(handles.data(), count), wait);
        if (r == qv::platform::kWaitTimedOut) {
            // The limit counts anew in each round, so OnTimer marks a quiet spell, not a fixed
            // beat: with 1000 ms and an event every 400 ms it is not called.
            OnTimer();
            continue;
        }
        if (r < 0) {
            SetErrorCode(qv::platform::FoldErrno(errno));
            DebugLogFatalId(g_pServiceLog, LOG_CAT_SERVICE, kLogLoopWaitError, GetErrorCode());
            // A failed wait ends the loop, but ExecThread still goes on to ExitThread and the
            // children are stopped.
            return 0;
        }
        // The slot comes from the local copy taken together with the handles, so it stays valid
        // when a callback rebuilds the member table.
        const Slot& slot = slots[static_cast<size_t>(r)];
        switch (slot.kind) {
            case SlotKind::kStop:
                DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogLoopStopEvent);
                return OnStop();
            case SlotKind::kTableChanged:
                DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogLoopUpdateEvent);
                UpdateEventTable();
                break;
            case SlotKind::kEvent:
                DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVICE, kLogLoopEvent, r);
                // An event without a callback merely wakes the loop. The callback's result is
                // ignored; to end the loop it calls EndLoop.
                if (slot.callback) slot.callback(this, slot.event);
                break;
            case SlotKind::kChild:
                OnChildStop(slot.child->GetThreadHandle());
                break;
        }
    }
    return 0;
}
