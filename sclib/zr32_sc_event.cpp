/*
 * Holds posted events in a queue until a taker removes them or they are dropped. PostEvent appends
 * a record and either wakes the threads in a wait or, when no waiting mode is on, signals the
 * registered descriptor and window. GetEvent takes the head, while GetEventWithMask takes the
 * first record that fits a mask and an interface. The queue and the waiting mode are guarded by
 * m_queueLock, which methods ending in Locked expect to be held already.
 */
#include "sclib/zr32_sc_event.h"

#include <vector>

#include "platform/base/event.h"
#include "platform/com/window_poster.h"
#include "sclib/zr32sc_module.h"

namespace {

constexpr uint32_t kWaitForever = 0xFFFFFFFF;

using SteadyClock = std::chrono::steady_clock;

}  // namespace

CZr32SCEvent::CZr32SCEvent() : ComObject(&ScModule()) {}

CZr32SCEvent::~CZr32SCEvent() {
    for (Record& record : m_queue) Discard(record);
}

// An interface held without a count is not released. Clearing the record afterwards makes a second
// Discard of it harmless.
void CZr32SCEvent::Discard(Record& record) {
    SysFreeString(record.context);
    if (record.itf && record.counted) record.itf->Release();
    record = Record{};
}

// One shared bit is enough: code 48 (0x30) matches mask 0x10 but not 0x0F, and code 0 matches
// nothing. Interfaces are compared as plain pointers, so a waiter must pass the same pointer that
// was posted.
bool CZr32SCEvent::Matches(const Record& record, uint32_t mask, IUnknown* itf) {
    return (record.code & mask) != 0 && (!itf || record.itf == itf);
}

HRESULT CZr32SCEvent::SetEventHandle(uint32_t hEvent) {
    // Zero means no descriptor and is stored as -1, since NotifyLocked signals any value from 0
    // up.
    m_notifyEvent = hEvent == 0 ? -1 : static_cast<int>(hEvent);
    return S_OK;
}

HRESULT CZr32SCEvent::SetNotifyWindow(uint64_t hWndNotify, uint32_t ulMsgId, intptr_t lParam) {
    // NotifyLocked runs under the same lock, so it cannot combine a new window with an old message
    // number.
    std::lock_guard lock(m_queueLock);
    m_notifyWindow = hWndNotify;
    m_notifyMessage = ulMsgId;
    m_notifyLParam = lParam;
    return S_OK;
}

HRESULT CZr32SCEvent::SetEventMask(uint32_t ulEventMask) {
    // Events already in the queue stay there, whatever the new mask.
    m_eventMask = ulEventMask;
    return S_OK;
}

size_t CZr32SCEvent::QueuedCount() {
    std::lock_guard lock(m_queueLock);
    return m_queue.size();
}

HRESULT CZr32SCEvent::PostEvent(uint32_t code, BSTR context, IUnknown* itf, bool counted) {
    Record record{code, context, itf, counted};
    {
        std::lock_guard lock(m_queueLock);
        // The mask is tested against zero only, not against the code, so a queued event need not
        // fit it. Testing under the lock keeps this in step with a wait that is just beginning or
        // ending.
        if (m_eventMask.load() != 0) {
            m_queue.push_back(record);
            if (m_waiting) {
                // The count wakes the waiters; the flag tells EndWaitLocked that the user
                // interface has not heard of this event.
                ++m_posts;
                m_postedWhileWaiting = true;
                m_waiter.notify_all();
            } else {
                NotifyLocked();
            }
            return S_OK;
        }
    }
    // Nobody asked for events: dropped, and what it owned with it.
    Discard(record);
    return S_OK;
}

void CZr32SCEvent::NotifyLocked() {
    if (int fd = m_notifyEvent.load(); fd >= 0) qv::platform::SetEventByDescriptor(fd);
    uint64_t window = m_notifyWindow.load();
    if (window == 0) return;
    qv::platform::com::PostWindowMessage(window, m_notifyMessage.load(), 0, m_notifyLParam.load());
}

// One waiting mode exists at a time. A caller that gets false did not begin it and must not end
// it. With mask 0x10 and a wait for 0x20 the mask is 0x30 until the end restores 0x10; from mask
// 0, the added bits are what lets events be queued at all.
bool CZr32SCEvent::BeginWaitLocked(uint32_t mask) {
    if (m_waiting) return false;
    m_savedMask = m_eventMask.load();
    m_eventMask = m_savedMask | mask;
    m_waiting = true;
    m_postedWhileWaiting = false;
    return true;
}

void CZr32SCEvent::EndWaitLocked() {
    m_eventMask = m_savedMask;
    m_savedMask = 0;
    m_waiting = false;
    // What came during the wait and is still queued was told to nobody: tell it now,
    // once, so that no event waits unannounced until something else comes.
    if (m_postedWhileWaiting && !m_queue.empty()) NotifyLocked();
    m_postedWhileWaiting = false;
}

// Lets a caller keep the mode open around GetEventWithMask, which then finds it already begun and
// leaves it on. An answer that arrives before that call is thus queued even if the mask was 0.
bool CZr32SCEvent::SetWaitMode(bool begin, uint32_t mask) {
    std::lock_guard lock(m_queueLock);
    if (begin) return BeginWaitLocked(mask);
    if (!m_waiting) return false;
    EndWaitLocked();
    return true;
}

bool CZr32SCEvent::WaitForPost(Lock& lock, std::optional<SteadyClock::time_point> deadline) {
    // Each waiter compares with the count it saw itself, so one post wakes them all and a spurious
    // wake-up ends no wait. The lock is held from this read until the wait gives it up, so no post
    // slips between.
    uint64_t seen = m_posts;
    auto posted = [&] { return m_posts != seen; };
    if (!deadline) {
        m_waiter.wait(lock, posted);
        return true;
    }
    return m_waiter.wait_until(lock, *deadline, posted);
}

std::optional<size_t> CZr32SCEvent::FindLocked(size_t from, uint32_t mask, IUnknown* itf) const {
    for (size_t i = from; i < m_queue.size(); ++i) {
        if (Matches(m_queue[i], mask, itf)) return i;
    }
    return std::nullopt;
}

// The record is a plain copy without a destructor, so erasing the entry frees nothing and the
// caller takes over context and count.
CZr32SCEvent::Record CZr32SCEvent::TakeLocked(size_t index) {
    Record record = m_queue[index];
    m_queue.erase(m_queue.begin() + static_cast<std::ptrdiff_t>(index));
    return record;
}

// The copy's context and interface still belong to the queue and must not be freed or released. A
// match at index 2 sets the position to 3; positions are plain indexes, so records removed between
// calls shift what they point to.
std::optional<CZr32SCEvent::Record> CZr32SCEvent::FindEvent(std::optional<size_t>& position, uint32_t mask,
                                                            IUnknown* itf) {
    std::lock_guard lock(m_queueLock);
    auto found = FindLocked(position.value_or(0), mask, itf);
    if (!found) {
        position.reset();
        return std::nullopt;
    }
    position = *found + 1;
    return m_queue[*found];
}

HRESULT CZr32SCEvent::GetEvent(uint32_t* pEventCode, uintptr_t* pContext, uintptr_t* ppInterface,
                               uint32_t ulWaitTime) {
    if (!pEventCode || !pContext || !ppInterface) return E_POINTER;
    Lock lock(m_queueLock);
    // The wait gets the events even when the user interface never set a mask.
    bool began = ulWaitTime != 0 && BeginWaitLocked(ZR32SC_EVENT_ALL);
    if (m_queue.empty()) {
        if (ulWaitTime == 0) {
            lock.unlock();
            LogInfo(ScLog(), LOG_CAT_CLIENT, "LIB_SC:{CZr32SCEvent::GetEvent} ulWaitTime = 0");
            return ZR32SC_E_TIMEOUT;
        }
        std::optional<SteadyClock::time_point> deadline;
        if (ulWaitTime != kWaitForever) deadline = SteadyClock::now() + std::chrono::milliseconds(ulWaitTime);
        bool posted = WaitForPost(lock, deadline);
        // Another waiter may have emptied the queue before this one got the lock back; the call
        // then ends as a time-out even with time left.
        if (!posted || m_queue.empty()) {
            if (began) EndWaitLocked();
            return ZR32SC_E_TIMEOUT;
        }
    }
    Record record = TakeLocked(0);
    // Ended after the event is taken, so that only events still queued are announced to the user
    // interface.
    if (began) EndWaitLocked();
    lock.unlock();
    // The client's own interface was held without a count: the taker gets one.
    if (record.itf && !record.counted) record.itf->AddRef();
    *pEventCode = record.code;
    *pContext = reinterpret_cast<uintptr_t>(record.context);
    *ppInterface = reinterpret_cast<uintptr_t>(record.itf);
    return S_OK;
}

HRESULT CZr32SCEvent::GetEventWithMask(uint32_t mask, IUnknown* itf, uint32_t* code, BSTR* context,
                                       uint32_t wait) {
    if (!code || !context) return E_POINTER;
    Lock lock(m_queueLock);
    bool began = wait != 0 && BeginWaitLocked(mask);
    // Looks before waiting, because the answer may already be queued.
    auto found = FindLocked(0, mask, itf);
    std::optional<SteadyClock::time_point> deadline;
    // Fixed once for the whole loop, so posts that do not match cannot extend the wait: with 5000
    // ms, one arriving after 3000 leaves 2000.
    if (wait != kWaitForever) deadline = SteadyClock::now() + std::chrono::milliseconds(wait);
    while (!found) {
        // Without a wait time no waiting mode was begun, so there is none to end.
        if (wait == 0) return ZR32SC_E_TIMEOUT;
        if (!WaitForPost(lock, deadline)) {
            if (began) EndWaitLocked();
            lock.unlock();
            LogInfo(ScLog(), LOG_CAT_CLIENT,
                    "LIB_SC:{CZr32SCEvent::GetEventWithMask} WaitForSingleObject is timeout");
            return ZR32SC_E_TIMEOUT;
        }
        found = FindLocked(0, mask, itf);
    }
    Record record = TakeLocked(*found);
    if (began) EndWaitLocked();
    lock.unlock();
    *code = record.code;
    *context = std::exchange(record.context, nullptr);
    // The context has moved to the caller, so this gives back just the interface's count, outside
    // the lock.
    Discard(record);
    return S_OK;
}

// Matching records are moved aside under the lock and the others keep their order. A null
// interface drops the matching events of every connection.
HRESULT CZr32SCEvent::DropEvents(uint32_t mask, IUnknown* itf) {
    std::vector<Record> dropped;
    {
        std::lock_guard lock(m_queueLock);
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if (Matches(*it, mask, itf)) {
                dropped.push_back(*it);
                it = m_queue.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Released outside the lock: a connection that goes with its last count may post nothing.
    for (Record& record : dropped) Discard(record);
    return S_OK;
}

std::span<const DispEntry<IZr32SCEvent>> CZr32SCEvent::DispatchTable() const {
    using I = IZr32SCEvent;
    // Static, so the span stays valid after the return.
    static const DispEntry<I> kTable[] = {
        DispMethod<&I::SetEventHandle>(1, "SetEventHandle"),
        DispMethod<&I::SetNotifyWindow>(2, "SetNotifyWindow"),
        DispMethod<&I::SetEventMask>(3, "SetEventMask"),
        // Its context and interface are addresses the caller must free and release.
        DispRefused<I>(4, "GetEvent"),
    };
    return kTable;
}
