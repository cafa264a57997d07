#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/com/com_object.h"
#include "sclib/dual_interface.h"
#include "sclib/support_error_info.h"
#include "sclib/zr32sc.h"

// The queue through which the library tells the user interface what the service
// reported. The receive thread posts; the user interface takes the events one by one,
// notified through its window or its event. Connect and Disconnect wait in the same
// queue for their connection's answer (the waiting mode): while a wait is under way,
// posted events wake the waiter instead of the user interface.
class CZr32SCEvent
    : public qv::platform::com::ComObject<DualInterface<IZr32SCEvent>, SupportErrorInfo<IZr32SCEvent>> {
public:
    static constexpr bool kAggregatable = true;

    // One event: its code, its context (a BSTR the record owns, or 0) and an interface.
    // The record holds one count of the interface, except for the client's own
    // interface of event 48, which must not keep the client alive; GetEvent counts it
    // when it hands it out.
    struct Record {
        uint32_t code = 0;
        BSTR context = nullptr;
        IUnknown* itf = nullptr;
        bool counted = true;
    };

    CZr32SCEvent();
    ~CZr32SCEvent() override;

    // IZr32SCEvent
    HRESULT SetEventHandle(uint32_t hEvent) override;
    HRESULT SetNotifyWindow(uint64_t hWndNotify, uint32_t ulMsgId, intptr_t lParam) override;
    HRESULT SetEventMask(uint32_t ulEventMask) override;
    HRESULT GetEvent(uint32_t* pEventCode, uintptr_t* pContext, uintptr_t* ppInterface,
                     uint32_t ulWaitTime) override;

    // Takes over the context and the interface's count (none when counted is false).
    HRESULT PostEvent(uint32_t code, BSTR context, IUnknown* itf, bool counted = true);
    // Begins (or ends) a waiting mode; true when this call began (ended) one. Begin adds
    // the bits to the mask for the time of the wait; end restores it.
    bool SetWaitMode(bool begin, uint32_t mask);
    // Takes the first event that matches the mask and the interface (pointer identity;
    // any interface when null), waiting up to wait ms (0xFFFFFFFF for ever). The caller
    // owns the context; the interface's count is given back here.
    HRESULT GetEventWithMask(uint32_t mask, IUnknown* itf, uint32_t* code, BSTR* context, uint32_t wait);
    // Removes every event that matches.
    HRESULT DropEvents(uint32_t mask, IUnknown* itf);
    // The next matching event from position on (the head when empty), moving position
    // past it; nothing (and position empty) at the end. A copy: the queue keeps the record.
    std::optional<Record> FindEvent(std::optional<size_t>& position, uint32_t mask, IUnknown* itf);

    uint32_t GetEventMask() const { return m_eventMask.load(); }
    size_t QueuedCount();

protected:
    std::span<const DispEntry<IZr32SCEvent>> DispatchTable() const override;

private:
    using Lock = std::unique_lock<std::mutex>;

    static bool Matches(const Record& record, uint32_t mask, IUnknown* itf);
    std::optional<size_t> FindLocked(size_t from, uint32_t mask, IUnknown* itf) const;
    Record TakeLocked(size_t index);
    bool BeginWaitLocked(uint32_t mask);
    void EndWaitLocked();
    // Tells the user interface that events wait: its event and its window.
    void NotifyLocked();
    // Waits for a post until the deadline (none: for ever); false on time-out.
    bool WaitForPost(Lock& lock, std::optional<std::chrono::steady_clock::time_point> deadline);
    static void Discard(Record& record);

    std::atomic<uint32_t> m_eventMask{0};
    std::deque<Record> m_queue;
    std::atomic<int> m_notifyEvent{-1};
    std::atomic<uint64_t> m_notifyWindow{0};
    std::atomic<uint32_t> m_notifyMessage{0};
    std::atomic<intptr_t> m_notifyLParam{0};
    // The waiting mode: the waiter's wake-ups counted, so every waiter sees each post.
    bool m_waiting = false;
    uint64_t m_posts = 0;
    bool m_postedWhileWaiting = false;
    uint32_t m_savedMask = 0;
    std::condition_variable m_waiter;
    std::mutex m_queueLock;
};
