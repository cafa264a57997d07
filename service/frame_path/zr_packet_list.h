#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/event.h"
#include "platform/base/idle_window.h"
#include "platform/base/page_memory.h"
#include "service/frame_path/zr_packet.h"
#include "service/frame_path/zr_packet_queue.h"
#include "service/zr_service_error.h"

// A pool of free packets and a FIFO queue of filled ones. Every packet is made at
// construction and owned by the list, its buffer a slice of one block of pages that hold
// memory only once written (most of a pool is never used on a quiet link), and that give it
// back after a long idle period (GiveBackIfIdle); a producer takes a free packet
// (CreatePacket), fills it and queues it (AddPacket), the consumer takes it out (GetHeadPacket) and gives it
// back (RemovePacket). The pool and the queue lock themselves, each on its own; no operation holds both.
//
// The receive list ("Recv") carries frames from the server and the local answers to
// the adapter writer; its room ends at 512 queued packets.
class CZRPacketList : public CZRServiceError {
public:
    static constexpr uint32_t RECV_ROOM_LIMIT = 512;
    static constexpr uint32_t DEFAULT_POOL_SIZE = 1024;
    static constexpr std::chrono::seconds IDLE_GIVE_BACK{60};
    static constexpr uint64_t IDLE_FEW_TAKES = 16;

    // Throws std::bad_alloc when the memory for the pool cannot be had.
    explicit CZRPacketList(uint32_t poolSize);
    ~CZRPacketList() override;
    CZRPacketList(const CZRPacketList&) = delete;
    CZRPacketList& operator=(const CZRPacketList&) = delete;

    // A free packet (status 1, size 0, EtherType 0), or null when the pool is empty.
    CZRPacket* CreatePacket();
    // Gives a packet taken from this list back to the pool (status 0). A null packet,
    // one of another list and one already in the pool or a queue are left alone.
    void RemovePacket(CZRPacket* packet);

    virtual bool AddPacket(CZRPacket* packet);
    // The oldest packet or null; sets the space event when this take gave the list its
    // room back.
    virtual CZRPacket* GetHeadPacket();
    // True while the queue holds fewer packets than the room limit; read without a
    // lock, a hint for flow control.
    virtual bool HasRoom();

    bool IsEmpty() { return m_queue.IsEmpty(); }
    uint32_t GetPacketCount() { return m_queue.GetPacketCount(); }
    qv::platform::WaitItem GetEvent() const { return m_queue.GetEvent(); }
    // Wakes the consumer without a packet.
    void SignalEvent() { m_queue.Signal(); }
    // What a producer stopped at a full list waits for.
    qv::platform::WaitItem GetSpaceEvent() const;
    uint32_t GetPoolSize() const { return m_poolSize; }
    uint32_t GetFreeCount() const { return m_freeCount.load(std::memory_order_relaxed); }
    const CZRPacketQueue& GetQueue() const { return m_queue; }
    // Called now and then from one thread (the session's, when its loop has been quiet):
    // once IDLE_GIVE_BACK passed in which at most IDLE_FEW_TAKES packets were taken (as the
    // calls saw it), gives the memory of the free packets' buffers back; true when it did.
    bool GiveBackIfIdle(std::chrono::steady_clock::time_point now);
    // The bytes of the buffers' pages that hold memory now (0 when it cannot be told).
    size_t GetResidentBytes() const;

protected:
    CZRPacketList(uint32_t poolSize, uint32_t roomLimit, const char* queueName);
    void SetQueueName(std::string name) { m_queue.SetName(std::move(name)); }
    uint32_t RoomLimit() const { return m_roomLimit; }

private:
    std::mutex m_poolLock;  // the pool's links
    CZRPacket* m_poolHead = nullptr;
    CZRPacket* m_poolTail = nullptr;
    std::atomic<uint32_t> m_freeCount{0};
    CZRPacketQueue m_queue;
    std::optional<qv::platform::Event> m_spaceEvent;
    uint32_t m_poolSize;
    uint32_t m_roomLimit;
    uint64_t m_takes = 0;                // under m_poolLock: packets taken since the list was made
    qv::platform::PageMemory m_buffers;  // every packet's buffer
    std::vector<std::unique_ptr<CZRPacket>> m_packets;                // every packet, for their deletion
    qv::platform::IdleWindow m_idle{IDLE_GIVE_BACK, IDLE_FEW_TAKES};  // under m_poolLock
    std::vector<bool> m_freeMarks;
};
