/*
 * Chains packets through their own m_next into a first-in, first-out queue and wakes the consumer
 * through an auto-reset event. m_signalled, guarded by the same lock as the links, spares needless
 * event calls: it stays set from a signal until the consumer empties the queue or asks for its
 * state. The packet's m_linked flag is claimed before insertion and released after removal.
 */
#include "service/frame_path/zr_packet_queue.h"

#include "common/log_output.h"
#include "service/service_log_ids.h"

namespace {

using namespace ServiceLog::PacketQueue;

void Info(LogId<> id) { DebugLogInfoId(g_pServiceLog, LOG_CAT_PACKET, id); }

// An eventfd-less item for a queue without its event: never ready.
constexpr qv::platform::WaitItem kNeverReady{-1, qv::platform::WaitItem::Kind::kReadable};

}  // namespace

CZRPacketQueue::CZRPacketQueue(std::string name) : m_name(std::move(name)) {
    auto event = qv::platform::Event::Create(qv::platform::Event::Mode::kAutoReset);
    if (event) {
        m_event.emplace(std::move(event).value());
    } else {
        SetWin32Error(event.error().win32);
    }
}

CZRPacketQueue::~CZRPacketQueue() = default;

void CZRPacketQueue::SetName(std::string name) {
    std::lock_guard lock(m_lock);
    m_name = std::move(name);
}

std::string CZRPacketQueue::GetName() const {
    std::lock_guard lock(m_lock);
    return m_name;
}

bool CZRPacketQueue::AddPacket(CZRPacket* packet) {
    Info(kLogAddPacket);
    if (!packet) return false;
    // Without its event the queue could not wake a consumer, so it refuses the packet before
    // touching it.
    if (!m_event) {
        SetWin32Error(qv::platform::win32::kInvalidHandle);
        DebugLogFatalId(g_pServiceLog, LOG_CAT_PACKET, kLogAddPacketSetEventError, GetErrorCode());
        return false;
    }
    // The exchange claims the packet in one step, so of two concurrent adds only one links it; a
    // second would overwrite m_next and break the chain.
    if (packet->m_linked.exchange(true)) return false;
    bool signal;
    {
        std::lock_guard lock(m_lock);
        packet->m_next = nullptr;
        if (m_tail) {
            m_tail->m_next = packet;
        } else {
            m_head = packet;
        }
        m_tail = packet;
        m_count.fetch_add(1, std::memory_order_relaxed);
        // Three adds in a row set the event once; takes that leave 2, 1 and 0 packets clear the
        // flag at the last, and the next add signals again.
        signal = !m_signalled;
        m_signalled = true;
        // Set under the lock: a consumer that looks after this add finds the packet, one
        // that looked before it is woken.
        if (signal) m_event->Set();
    }
    Info(kLogAddPacketFin);
    return true;
}

CZRPacket* CZRPacketQueue::GetHeadPacket(uint32_t* remaining) {
    Info(kLogGetHeadPacket);
    CZRPacket* packet;
    {
        std::lock_guard lock(m_lock);
        packet = m_head;
        if (packet) {
            m_head = packet->m_next;
            if (!m_head) m_tail = nullptr;
            packet->m_next = nullptr;
            m_count.fetch_sub(1, std::memory_order_relaxed);
        }
        const uint32_t left = m_count.load(std::memory_order_relaxed);
        // A consumer that leaves packets behind comes back for them without a signal.
        if (left == 0) m_signalled = false;
        if (remaining) *remaining = left;
    }
    if (packet) packet->m_linked.store(false);
    Info(kLogGetHeadPacketFin);
    return packet;
}

bool CZRPacketQueue::IsEmpty() {
    Info(kLogIsEmpty);
    std::lock_guard lock(m_lock);
    // The caller may go on to wait after this answer, so the next add must signal even if packets
    // are still queued.
    m_signalled = false;
    return m_head == nullptr;
}

uint32_t CZRPacketQueue::GetPacketCount() {
    std::lock_guard lock(m_lock);
    m_signalled = false;
    return m_count.load(std::memory_order_relaxed);
}

qv::platform::WaitItem CZRPacketQueue::GetEvent() const {
    return m_event ? m_event->AsWaitItem() : kNeverReady;
}

void CZRPacketQueue::Signal() {
    if (!m_event) return;
    std::lock_guard lock(m_lock);
    m_signalled = true;
    m_event->Set();
}

// The returned chain keeps its m_next links, and its packets keep m_linked set, so AddPacket still
// refuses them.
CZRPacket* CZRPacketQueue::TakeAll() {
    std::lock_guard lock(m_lock);
    CZRPacket* all = m_head;
    m_head = m_tail = nullptr;
    m_count.store(0);
    return all;
}
