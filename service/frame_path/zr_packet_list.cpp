#include "service/frame_path/zr_packet_list.h"

#include <algorithm>
#include <new>
#include <utility>

#include "common/log_output.h"
#include "service/service_log_ids.h"

namespace {

using namespace ServiceLog::PacketList;

void Info(LogId<> id) { DebugLogInfoId(g_pServiceLog, LOG_CAT_PACKET, id); }

constexpr qv::platform::WaitItem kNeverReady{-1, qv::platform::WaitItem::Kind::kReadable};

}  // namespace

CZRPacketList::CZRPacketList(uint32_t poolSize) : CZRPacketList(poolSize, RECV_ROOM_LIMIT, "Recv") {}

CZRPacketList::CZRPacketList(uint32_t poolSize, uint32_t roomLimit, const char* queueName)
    : m_queue(queueName), m_poolSize(poolSize), m_roomLimit(roomLimit) {
    auto space = qv::platform::Event::Create(qv::platform::Event::Mode::kAutoReset);
    if (space) {
        m_spaceEvent.emplace(std::move(space).value());
    } else {
        SetWin32Error(space.error().win32);
    }
    // Fresh pages read as zeros without being cleared here, and the pages that no frame
    // is ever written to hold no memory.
    auto buffers = qv::platform::PageMemory::Allocate(size_t{poolSize} * CZRPacket::PACKET_BUFFER_SIZE);
    if (!buffers) throw std::bad_alloc();
    m_buffers = std::move(buffers).value();
    m_packets.reserve(poolSize);
    for (uint32_t i = 0; i < poolSize; ++i) {
        uint8_t* buffer = m_buffers.data() + size_t{i} * CZRPacket::PACKET_BUFFER_SIZE;
        std::unique_ptr<CZRPacket> packet(new CZRPacket(buffer, CZRPacket::PACKET_BUFFER_SIZE));
        packet->m_owner = this;
        packet->m_linked = true;
        if (m_poolTail) {
            m_poolTail->m_next = packet.get();
        } else {
            m_poolHead = packet.get();
        }
        m_poolTail = packet.get();
        m_packets.push_back(std::move(packet));
    }
    m_freeCount = poolSize;
    m_freeMarks.resize(poolSize);
}

// The packets are deleted with m_packets, wherever they are; whoever still holds one
// must not use it after the list is gone.
CZRPacketList::~CZRPacketList() { (void)m_queue.TakeAll(); }

CZRPacket* CZRPacketList::CreatePacket() {
    Info(kLogCreatePacket);
    CZRPacket* packet;
    {
        std::lock_guard lock(m_poolLock);
        packet = m_poolHead;
        if (packet) {
            m_poolHead = packet->m_next;
            if (!m_poolHead) m_poolTail = nullptr;
            packet->m_next = nullptr;
            m_freeCount.fetch_sub(1, std::memory_order_relaxed);
            ++m_takes;
        }
    }
    if (packet) {
        packet->m_linked.store(false);
        packet->ChangeStatus(CZRPacket::STATUS_TAKEN);
        packet->m_size = 0;
        // A stale EtherType of the packet's last frame must never pass for this one's.
        packet->SetDataLinkProtocol(0);
    }
    Info(kLogCreatePacketFin);
    return packet;
}

void CZRPacketList::RemovePacket(CZRPacket* packet) {
    Info(kLogRemovePacket);
    if (!packet || packet->m_owner != this || packet->m_linked.exchange(true)) return;
    packet->ChangeStatus(CZRPacket::STATUS_FREE);
    {
        std::lock_guard lock(m_poolLock);
        packet->m_next = nullptr;
        if (m_poolTail) {
            m_poolTail->m_next = packet;
        } else {
            m_poolHead = packet;
        }
        m_poolTail = packet;
        m_freeCount.fetch_add(1, std::memory_order_relaxed);
    }
    Info(kLogRemovePacketFin);
}

bool CZRPacketList::AddPacket(CZRPacket* packet) { return m_queue.AddPacket(packet); }

CZRPacket* CZRPacketList::GetHeadPacket() {
    uint32_t remaining = 0;
    CZRPacket* packet = m_queue.GetHeadPacket(&remaining);
    // Only the take that ends a full list's wait signals; a producer that saw no room
    // afterwards is woken by the next such take.
    if (packet && remaining + 1 >= m_roomLimit && HasRoom() && m_spaceEvent) m_spaceEvent->Set();
    return packet;
}

bool CZRPacketList::HasRoom() { return m_queue.GetCountHint() < m_roomLimit; }

qv::platform::WaitItem CZRPacketList::GetSpaceEvent() const {
    return m_spaceEvent ? m_spaceEvent->AsWaitItem() : kNeverReady;
}

bool CZRPacketList::GiveBackIfIdle(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(m_poolLock);
    if (!m_idle.Passed(m_takes, now)) return false;
    // Under the pool's lock: a packet whose buffer is given back is not taken meanwhile.
    for (CZRPacket* packet = m_poolHead; packet; packet = packet->m_next)
        m_freeMarks[static_cast<size_t>(packet->GetBuffer() - m_buffers.data()) /
                    CZRPacket::PACKET_BUFFER_SIZE] = true;
    m_buffers.DiscardFreeSlots(CZRPacket::PACKET_BUFFER_SIZE, m_freeMarks);
    std::fill(m_freeMarks.begin(), m_freeMarks.end(), false);
    return true;
}

size_t CZRPacketList::GetResidentBytes() const {
    auto resident = m_buffers.ResidentBytes();
    return resident ? *resident : 0;
}
