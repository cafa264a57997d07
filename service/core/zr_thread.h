#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/event.h"
#include "platform/base/thread.h"
#include "platform/base/wait.h"
#include "service/zr_service_error.h"

// Error codes of the thread framework.
inline constexpr HRESULT ZRTHREAD_E_HANDLE = 0x80000001;     // no thread, or a thread already present
inline constexpr HRESULT ZRTHREAD_E_CREATE = 0x80000002;     // the thread could not be made
inline constexpr HRESULT ZRTHREAD_E_TIMEOUT = 0x80000003;    // the thread (tree) did not end in time
inline constexpr HRESULT ZRTHREAD_E_DUPLICATE = 0x80000005;  // the child is registered already
inline constexpr HRESULT ZRTHREAD_E_ALLOC = 0x80000006;      // an entry could not be allocated

inline constexpr uint32_t ZRTHREAD_INFINITE = 0xFFFFFFFF;
inline constexpr std::chrono::milliseconds ZRTHREAD_STOP_LIMIT{60000};

class CZRThread;

// Identifies one run of a thread: given out by Start, kept after the thread ended so
// that a parent can still name a child that has been stopped; 0 before any Start.
using ZRThreadHandle = uint64_t;

// What an event of the table calls: the owning thread and the signalled event. The
// loop ignores the result.
using ZRThreadEventCallback = int (*)(CZRThread* thread, qv::platform::WaitItem event);

// A service object that runs on a thread of its own, waiting in one loop on, in this
// order, its table-changed event, its stop event, the events it registered and the
// end events of its children, and calling OnTimer when the wait times out. Threads
// form a tree: a parent owns its children, sees them end, and stops them before it
// ends itself. Nothing is ever killed: a thread that does not end in time is reported
// and left alive together with its object.
class CZRThread : public CZRServiceError {
public:
    class CEventInfo : public CZRServiceError {
    public:
        CEventInfo(qv::platform::WaitItem event, ZRThreadEventCallback callback)
            : m_hEvent(event), m_callback(callback) {}
        qv::platform::WaitItem m_hEvent;  // not owned
        ZRThreadEventCallback m_callback;
    };

    CZRThread();
    explicit CZRThread(CZRThread* parent);
    ~CZRThread() override;

    // Registers this thread with its parent and starts it; 1 on success.
    int Start();
    // Asks the thread to end and waits up to the stop limit for it and its children;
    // 1 when the whole tree ended, 0 otherwise (ZRTHREAD_E_TIMEOUT: still running,
    // call Stop again later; the object must not be deleted meanwhile).
    virtual int Stop();
    // Cooperative: a paused loop serves only its stop and table-changed events.
    virtual int Pause();
    virtual int Restart();
    virtual int ExecThread();
    virtual int OnStop();
    virtual int OnChildStop(ZRThreadHandle childThread);
    // The forced end of a whole tree does not exist here: it stops the tree like Stop.
    virtual int TerminateThread();
    virtual int InitThread();
    virtual void ExitThread();
    virtual int OnTimer();

    void SetTimeout(uint32_t milliseconds);
    void SetStatus(int32_t status);
    int32_t GetStatus() const { return m_status.load(); }

    int AddEvent(qv::platform::WaitItem event, ZRThreadEventCallback callback);
    int AddEvent(const qv::platform::Event& event, ZRThreadEventCallback callback) {
        return AddEvent(event.AsWaitItem(), callback);
    }
    int RemoveEvent(qv::platform::WaitItem event);
    int AddChildThread(CZRThread* child);
    CZRThread* SearchChildThread(ZRThreadHandle threadHandle);
    // The children as they are registered now, in order. Only the owner's thread deletes
    // them, so the pointers stay valid on that thread until it handles their end.
    std::vector<CZRThread*> GetChildThreads() const;
    int UpdateEventTable();

    ZRThreadHandle GetThreadHandle() const { return m_hThread.load(); }
    uint32_t GetThreadId() const { return m_threadId.load(); }
    CZRThread* GetParent() const { return m_parent; }
    bool IsRunning() const;
    // Becomes ready when the thread has ended (not consumed by waiting); valid after Start.
    qv::platform::WaitItem GetThreadEndItem() const { return m_thread.FinishedItem(); }
    bool IsStopRequested() const { return m_stopFlag.load() != 0; }
    size_t GetChildCount() const;
    int GetTableCount() const;

    // How long Stop waits; the service keeps the default of 60 seconds.
    void SetStopLimit(std::chrono::milliseconds limit) { m_stopLimit = limit; }

protected:
    // Ends the loop as a stop does, from the thread's own code (status 0, stop flag).
    void EndLoop();
    // For work before the loop runs (InitThread): waits up to the time for a stop; true,
    // with the loop ended, when one was asked for.
    bool WaitForStopRequest(std::chrono::milliseconds wait);

private:
    enum class SlotKind { kTableChanged, kStop, kEvent, kChild };
    struct Slot {
        SlotKind kind;
        qv::platform::WaitItem event;
        ZRThreadEventCallback callback = nullptr;
        CZRThread* child = nullptr;
    };

    void ThreadMain();
    int WaitEventLoop();
    bool OnOwnThread() const;
    void RemoveChild(CZRThread* child);
    // Stops and deletes every child that ends; keeps the others. True when none is left.
    bool StopChildren();

    CZRThread* m_parent = nullptr;
    std::vector<CZRThread*> m_children;  // owned
    qv::platform::Thread m_thread;
    std::atomic<ZRThreadHandle> m_hThread{0};
    std::atomic<uint32_t> m_threadId{0};
    std::optional<qv::platform::Event> m_hStopEvent;
    std::optional<qv::platform::Event> m_hEndEvent;
    std::optional<qv::platform::Event> m_hTableChangedEvent;
    std::atomic<int> m_stopFlag{0};
    std::vector<CEventInfo*> m_eventTable;  // owned
    std::atomic<uint32_t> m_timeout{ZRTHREAD_INFINITE};
    std::vector<qv::platform::WaitItem> m_handles;
    std::vector<Slot> m_slots;
    std::atomic<int32_t> m_status{0};
    std::atomic<bool> m_paused{false};
    std::atomic<std::chrono::milliseconds> m_stopLimit{ZRTHREAD_STOP_LIMIT};
    HRESULT m_eventError = S_OK;
    mutable std::mutex m_lock;              // the child list, the event table and the handle array
    std::mutex m_controlLock;               // Start, Stop, Pause and Restart, one at a time
    std::atomic<uint32_t> m_runningTid{0};  // the thread's id while its entry runs
    std::atomic<bool> m_alive{false};
};
