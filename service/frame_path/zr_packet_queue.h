#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/event.h"
#include "service/frame_path/zr_packet.h"
#include "service/zr_service_error.h"

// The filled packets of one packet list, oldest first, with the auto-reset event that
// wakes the consumer. Producers and the consumer run on different threads.
//
// The event is set when a packet arrives and the consumer has not looked at the queue
// since the last signal (a look: GetPacketCount, IsEmpty, or a GetHeadPacket that leaves
// the queue empty), so producers feeding a consumer that is still busy with a backlog
// make no system call. A consumer woken by the event therefore takes packets until
// GetHeadPacket returns null, or takes as many as a GetPacketCount it read after waking;
// either way no packet is left without a signal. Producers do not yield after signalling:
// the woken consumer runs on another processor as soon as it is woken.
class CZRPacketQueue : public CZRServiceError {
public:
    explicit CZRPacketQueue(std::string name);
    ~CZRPacketQueue() override;
    CZRPacketQueue(const CZRPacketQueue&) = delete;
    CZRPacketQueue& operator=(const CZRPacketQueue&) = delete;

    void SetName(std::string name);
    std::string GetName() const;

    // Appends the packet and signals. False, the packet left as it was (not queued),
    // for a null packet, one already in a pool or a queue, or a queue without its event.
    virtual bool AddPacket(CZRPacket* packet);
    // The oldest packet, or null at once when the queue is empty; remaining (when
    // given) receives the count left behind.
    CZRPacket* GetHeadPacket(uint32_t* remaining = nullptr);
    bool IsEmpty();
    // The count, read by the consumer under the lock.
    uint32_t GetPacketCount();
    // The count without the lock: a hint for flow control.
    uint32_t GetCountHint() const { return m_count.load(std::memory_order_relaxed); }
    // Always valid: a queue whose event could not be made hands out an item that never
    // becomes ready.
    qv::platform::WaitItem GetEvent() const;
    bool HasEvent() const { return m_event.has_value(); }
    // Signals the consumer without a packet (a session's stop wakes its loop this way).
    void Signal();

private:
    friend class CZRPacketList;
    // Unlinks every packet and hands it back (the owner deletes them).
    CZRPacket* TakeAll();

    mutable std::mutex m_lock;  // the list, the signalled flag and the name
    CZRPacket* m_head = nullptr;
    CZRPacket* m_tail = nullptr;
    std::atomic<uint32_t> m_count{0};
    bool m_signalled = false;  // set with the event, cleared by every look of the consumer
    std::string m_name;
    std::optional<qv::platform::Event> m_event;
};
