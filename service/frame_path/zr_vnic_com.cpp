/*
 * Moves frames between the adapter driver and two packet lists, driven by completions. Connect
 * starts the first read; OnReadComplete collects it, hands the frame to HandleFrame and starts the
 * next one, so a read stays pending as long as nothing fails. In the other direction OnWrite and
 * OnWriteComplete both drain the receive list through WritePacket, which stops at the first write
 * that does not finish at once. The pending record and packet pointers tie these steps together:
 * they are set once a request has started and cleared when its result is collected. The lists must
 * be set before Connect, since without a send list frames land in the spare packet and are lost,
 * and they must outlive this object, whose destructor returns packets to them.
 */
#include "service/frame_path/zr_vnic_com.h"

#include <cstdio>
#include <cstring>

#include "common/log_output.h"
#include "net/util/addr_text.h"
#include "platform/base/random.h"
#include "service/frame_path/zr_frame_fields.h"
#include "service/service_log_ids.h"

using namespace zr_frame;

namespace {

using namespace ServiceLog::VNICCom;

// Bounds the search in CreateMACAddress; when the driver refuses all sixteen candidates, the last
// one stays in use.
constexpr uint32_t kMacTries = 16;

// The most frames one wake-up of the pump takes, so that the session's other events
// (frames to write, the stop) are not kept waiting behind a long burst.
constexpr uint32_t kReadsPerWakeUp = 64;

void Info(LogId<> id) { DebugLogInfoId(g_pServiceLog, LOG_CAT_DRV, id); }
template <class... Kinds, class... Args>
void InfoArgs(LogId<Kinds...> id, const Args&... args) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_DRV, id, args...);
}
template <class... Kinds, class... Args>
void Fatal(LogId<Kinds...> id, const Args&... args) {
    DebugLogFatalId(g_pServiceLog, LOG_CAT_DRV, id, args...);
}
// The message goes in as an argument of "%s", so a percent sign in it is not read as a format.
void Text(const char* text) { DebugLogInfo(g_pServiceLog, LOG_CAT_SERVICE, "%s", text); }

}  // namespace

// --- construction and set-up ---

CZRVNICCom::CZRVNICCom(const std::string& hardwareId, int reserved) {
    HRESULT error = S_OK;
    m_driver = CZRDriver::Create(hardwareId, reserved, &error);
    // Kept even when no driver object came back, because GetAdapterErrorCode then has nothing to
    // ask.
    m_adapterError = error;
    Init();
}

CZRVNICCom::CZRVNICCom(std::unique_ptr<CZRDriver> driver, HRESULT driverError)
    : m_driver(std::move(driver)), m_adapterError(driverError) {
    Init();
}

// Both constructors set m_driver before calling this, since the peer address is checked against
// the driver.
void CZRVNICCom::Init() {
    auto read = qv::platform::Event::Create(qv::platform::Event::Mode::kAutoReset);
    // Manual reset: the event stays set until OnWriteComplete resets it, including when OnWrite
    // sets it by hand.
    auto write = qv::platform::Event::Create(qv::platform::Event::Mode::kManualReset);
    // Both events or neither: if one cannot be made the other is discarded too, and the first
    // ReadPacket fails on the empty m_readEvent, which makes Connect return 0.
    if (read && write) {
        m_readEvent.emplace(std::move(read).value());
        m_writeEvent.emplace(std::move(write).value());
    } else {
        SetWin32Error(read ? write.error().win32 : read.error().win32);
    }
    m_adapterMac.fill(0);
    CreateMACAddress(m_peerMac);
}

CZRVNICCom::~CZRVNICCom() {
    // The adapter first: closing the device completes what is in flight, which sets the
    // events, so they and the records must outlive it.
    m_driver.reset();
    m_pendingReadRecord = nullptr;
    m_pendingWriteRecord = nullptr;
    // At most one packet per direction is held outside its list, and it goes back here so that the
    // session's pools are complete again.
    if (m_pendingReadPacket) Drop(m_pendingReadPacket);
    if (m_pendingWritePacket && m_recvList) m_recvList->RemovePacket(m_pendingWritePacket);
}

void CZRVNICCom::SetSendPacList(CZRSendPacketList* list) {
    m_sendList = list;
    Info(kLogSetSendPacList);
}

qv::platform::WaitItem CZRVNICCom::GetReadEvent() const {
    return m_readEvent ? m_readEvent->AsWaitItem() : qv::platform::WaitItem{};
}

qv::platform::WaitItem CZRVNICCom::GetWriteEvent() const {
    return m_writeEvent ? m_writeEvent->AsWaitItem() : qv::platform::WaitItem{};
}

int CZRVNICCom::SetMTUSize(uint32_t mtu) { return m_driver ? m_driver->SetMTUSize(mtu) : 0; }

int CZRVNICCom::ExecIpconfig(const std::string& option) {
    return m_driver ? m_driver->ExecIpconfig(option) : 0;
}

HRESULT CZRVNICCom::GetAdapterErrorCode() {
    // The first code other than S_OK sticks; later failures do not replace it.
    if (m_adapterError == S_OK && m_driver) m_adapterError = m_driver->GetErrorCode();
    return m_adapterError;
}

// Call it straight after the failed driver call and before logging, because the log lines print
// the GetErrorCode value set here.
void CZRVNICCom::AdapterFailed() {
    if (m_adapterError == S_OK && m_driver) m_adapterError = m_driver->GetErrorCode();
    SetErrorCode(ZRVNIC_E_ADAPTER);
}

int CZRVNICCom::SetAddress(const std::string& address) {
    if (auto v4 = Kvor::Util::ParseIPv4Text(address)) {
        m_ipv4Address = address;
        m_ipv4Bytes = *v4;
        m_routeList.push_back(address + "/32");
        return 1;
    }
    // An IPv6 address is accepted but not stored; Neighbor Solicitations are answered without
    // comparing the target with an own address.
    if (Kvor::Util::ParseIPv6Text(address)) return 1;
    SetWin32Error(qv::platform::win32::kInvalidParameter);
    return 0;
}

void CZRVNICCom::SetDNSList(const std::vector<std::string>& servers) {
    m_dnsList.insert(m_dnsList.end(), servers.begin(), servers.end());
}

void CZRVNICCom::SetRouteList(const std::vector<std::string>& routes) {
    // Appending instead of assigning keeps the host route that SetAddress may already have put in
    // the list.
    m_routeList.insert(m_routeList.end(), routes.begin(), routes.end());
}

void CZRVNICCom::CreateMACAddress(std::array<uint8_t, 6>& mac) {
    for (uint32_t attempt = 0; attempt < kMacTries; ++attempt) {
        std::array<unsigned char, 5> random{};
        if (!qv::platform::FillRandom(random)) {
            for (auto& byte : random) byte = static_cast<unsigned char>(std::rand());
        }
        // A first byte of zero leaves the group bit clear, so the peer's address is a unicast one;
        // the other five bytes vary.
        mac[0] = 0x00;
        std::copy(random.begin(), random.end(), mac.begin() + 1);
        // Without a driver there is nothing to check the candidate against, so the first one is
        // taken.
        if (!m_driver) return;
        // Six pairs of hex digits, five colons and the terminator: 12 + 5 + 1 = 18.
        char text[18];
        std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                      mac[4], mac[5]);
        if (m_driver->CheckMACAddress(text)) return;
    }
}

// --- the device ---

int CZRVNICCom::Connect() {
    Info(kLogConnect);
    // Set before anything can fail, so a failed Connect leaves the built-in address rather than
    // zeros.
    m_adapterMac = DEFAULT_ADAPTER_MAC;
    std::array<uint8_t, 6> current{};
    if (!m_driver || !m_driver->Connect(1, 0) || !m_driver->GetMACAddress(current)) {
        AdapterFailed();
        LogFatalId(g_pServiceLog, LOG_CAT_DRV, kLogConnectError, GetErrorCode());
        Fatal(kLogConnectError, GetErrorCode());
        return 0;
    }
    // Frames go to the address the adapter has now, which its configuration may have changed.
    m_adapterMac = current;
    if (!ReadPacket()) {
        Fatal(kLogConnectReadError);
        return 0;
    }
    Info(kLogConnectFin);
    return 1;
}

int CZRVNICCom::ReadPacket() {
    Info(kLogReadPacket);
    CZRPacket* packet = m_sendList ? m_sendList->CreatePacket() : nullptr;
    // With the pool empty the read still starts, into the spare packet. This keeps a read pending,
    // at the price of losing that frame.
    if (!packet) packet = &m_sparePacket;
    if (!packet->GetBuffer()) {
        Fatal(kLogReadNoBuffer);
        return 0;
    }
    if (!m_driver || !m_readEvent ||
        !m_driver->ReadNextFrame(&m_readRecord, packet->GetBufferCapacity(), packet->GetBuffer(),
                                 &*m_readEvent)) {
        AdapterFailed();
        Fatal(kLogReadNextFrameError, GetErrorCode());
        Drop(packet);
        return 0;
    }
    // Recorded only after the read has started. On the failure path above the packet is already
    // dropped, and a pointer to it would make the destructor return it twice.
    m_pendingReadRecord = &m_readRecord;
    m_pendingReadPacket = packet;
    Info(kLogReadPacketFin);
    return 1;
}

qv::platform::WaitItem CZRVNICCom::PumpCompletions() {
    return m_driver ? m_driver->PumpCompletions() : qv::platform::WaitItem{};
}

int CZRVNICCom::OnCompletions() {
    // A connection that ended has failed the pending read: OnReadComplete reports it.
    const bool open = m_driver->TakeCompletions();
    // The read is looked at before the connection state, so a frame that has already arrived is
    // still handled when the connection has ended.
    if (m_pendingReadRecord && m_driver->IsAsyncComplete(m_pendingReadRecord, 0)) return OnReadComplete();
    if (open) return 1;
    AdapterFailed();
    return 0;
}

int CZRVNICCom::OnReadComplete() {
    Info(kLogOnReadComplete);
    // Every read that has completed by now is taken in this one wake-up, while the send
    // list has room: the device file holds frames read ahead, so the next read is often
    // done as soon as it is started.
    for (uint32_t taken = 0;; ++taken) {
        if (!m_pendingReadPacket || !m_pendingReadRecord) {
            Text("SERVICE:{CZRVNICCom::OnReadComplete} m_pPenddingReadPacket == NULL ");
            return 0;
        }
        uint32_t bytes = 0;
        int done = m_driver->GetFrameResult(m_pendingReadRecord, &bytes, 0);
        // The request goes back to the device's pool now; the record serves the next read.
        m_readRecord.request.reset();
        // Both pointers are cleared before the packet is passed on: ReadPacket sets them again for
        // the next read, and each early return leaves nothing that the destructor would release a
        // second time.
        m_pendingReadRecord = nullptr;
        CZRPacket* packet = m_pendingReadPacket;
        m_pendingReadPacket = nullptr;
        if (!done) {
            AdapterFailed();
            Fatal(kLogReadResultError, GetErrorCode());
            Text("SERVICE:{CZRVNICCom::OnReadComplete} m_pDriver->GetFrameResult return FALSE");
            Drop(packet);
            return 0;
        }
        // HandleFrame takes the frame's length from the packet, so the size has to be stored
        // first.
        packet->SetBufferSize(bytes);
        // From here on the packet belongs to a list or the pool again and must not be touched.
        if (!HandleFrame(packet)) return 0;
        if (!ReadPacket()) {
            Fatal(kLogNextReadError);
            Text("SERVICE:{CZRVNICCom::OnReadComplete} ReadPacket return FALSE");
            return 0;
        }
        Info(kLogOnReadCompleteFin);
        // The next read is already pending at this point, so stopping loses nothing. The frame
        // just handled counts too: with taken at 63 it is the 64th, and the loop ends.
        if (taken + 1 >= kReadsPerWakeUp || !m_driver->IsAsyncComplete(m_pendingReadRecord, 0) ||
            (m_sendList && !m_sendList->HasRoom())) {
            return 1;
        }
    }
}

int CZRVNICCom::HandleFrame(CZRPacket* packet) {
    const uint32_t size = packet->GetBufferSize();
    // The EtherType can be read only when a whole Ethernet header is there.
    if (size < kEthernet) {
        Drop(packet);
        return 1;
    }
    const uint16_t type = packet->GetDataLinkProtocol();
    switch (type) {
        case CZRPacket::ETHERTYPE_IPV4:
            InfoArgs(kLogReadPacketType, "IP");
            break;
        case CZRPacket::ETHERTYPE_ARP:
            InfoArgs(kLogReadPacketType, "ARP");
            break;
        case CZRPacket::ETHERTYPE_IPV6:
            InfoArgs(kLogReadPacketType, "86DD");
            break;
        default: {
            // A 16-bit type needs at most four hex digits and the terminator.
            char hex[8];
            std::snprintf(hex, sizeof(hex), "%X", type);
            InfoArgs(kLogReadPacketType, static_cast<const char*>(hex));
        }
    }
    // With the send pool empty the frame went into the spare packet: it is lost.
    if (packet == &m_sparePacket) return 1;

    // Each branch gives the packet up exactly once: Queue passes it to the send list, while
    // ReplyARP and NeighborAdvertisement drop it themselves.
    switch (type) {
        case CZRPacket::ETHERTYPE_ARP:
            if (!ReplyARP(packet)) {
                Text("SERVICE:{CZRVNICCom::OnReadComplete} ARP and ReplyARP return FALSE");
                return 0;
            }
            return 1;
        case CZRPacket::ETHERTYPE_IPV4:
            if (size < kMinIPv4Frame) {
                Drop(packet);
            } else if (packet->IsMulticastFrame()) {
                // Nothing sent to a group address reaches the server; DHCP is answered.
                ReplyDHCP(packet);
                // ReplyDHCP writes its answer into a packet of the receive list and leaves this
                // one alone, so it is released here whether or not an answer was made.
                Drop(packet);
            } else {
                Queue(packet);
            }
            return 1;
        case CZRPacket::ETHERTYPE_IPV6:
            break;
        default:
            Drop(packet);
            InfoArgs(kLogNotSent, type);
            return 1;
    }

    // The next header field is read only after this check, and the ICMPv6 type only after the
    // longer one below.
    if (size < kMinIPv6Frame) {
        Drop(packet);
        return 1;
    }
    if (packet->GetNextHeader() != CZRPacket::IPPROTO_ICMPV6_NUMBER) {
        Queue(packet);
        return 1;
    }
    if (size < kMinICMPv6Frame) {
        Drop(packet);
        return 1;
    }
    switch (packet->GetICMPv6Type()) {
        case kNeighborSolicitation: {
            // A solicitation from :: probes whether the host's own new address is taken:
            // answering it would make the host give the address up.
            if (size < kMinNeighborSolicitation || IsZero(packet->GetSourceAddress().data(), 16)) {
                Drop(packet);
                return 1;
            }
            // Copies are needed, because NeighborAdvertisement returns the packet to the pool
            // before it uses the addresses.
            const auto source = packet->GetSourceAddress();
            const auto destination = packet->GetDestinationAddress();
            const auto target = packet->GetTargetAddress();
            if (!NeighborAdvertisement(packet, source, destination, target)) {
                Text("SERVICE:{CZRVNICCom::OnReadComplete} NeighborAdvertisement return FALSE");
                return 0;
            }
            return 1;
        }
        // These messages concern only the local link, which ends at this adapter; other ICMPv6,
        // such as an echo request, goes on to the server.
        case kRouterSolicitation:
        case kRouterAdvertisement:
        case kNeighborAdvertisement:
            Drop(packet);
            return 1;
        default:
            Queue(packet);
            return 1;
    }
}

void CZRVNICCom::Drop(CZRPacket* packet) {
    if (packet != &m_sparePacket && m_sendList) m_sendList->RemovePacket(packet);
}

bool CZRVNICCom::Queue(CZRPacket* packet) {
    // The Ethernet header stays in front of the payload; only the size forgets it.
    packet->SetBufferSize(packet->GetBufferSize() - kEthernet);
    // A refused packet is back in the send pool already.
    if (m_sendList->AddPacket(packet)) return true;
    // A refusal costs one frame, not the session: HandleFrame ignores the result and still returns
    // 1.
    Info(kLogAddPacketError);
    return false;
}

// --- writing ---

bool CZRVNICCom::PrepareFrameForWrite(CZRPacket* packet) const {
    const uint16_t type = packet->GetEtherType();
    const uint32_t size = packet->GetBufferSize();
    // An ARP answer was built as a complete frame, so its size already includes the Ethernet
    // header and is compared with the whole capacity.
    if (type == CZRPacket::ETHERTYPE_ARP) return size >= kMinARPFrame && size <= packet->GetBufferCapacity();
    if (type != CZRPacket::ETHERTYPE_IPV4 && type != CZRPacket::ETHERTYPE_IPV6) return false;
    // An IP packet's size leaves the Ethernet header out, so 14 bytes of the capacity must remain
    // for the header written below.
    if (size == 0 || size > packet->GetBufferCapacity() - kEthernet) return false;
    packet->SetEthernetHeader(m_adapterMac.data(), m_peerMac.data(), type);
    return true;
}

int CZRVNICCom::WritePacket() {
    Info(kLogWritePacket);
    // Runs until the list is empty or a write stays pending; the single write record allows no
    // second write beside it.
    while (!m_pendingWritePacket) {
        // The packet is now out of the queue, so every path below must either return it with
        // RemovePacket or keep it as the pending write.
        CZRPacket* packet = m_recvList->GetHeadPacket();
        if (!packet) {
            Text("SERVICE:{CZRVNICCom::WritePacket} GetHeadPacket returned NULL");
            // The writes taken at once go to the driver together. Writes that cannot go
            // are frames lost (the device file counts them); a device that has gone ends
            // the session through its reads.
            if (m_driver) (void)m_driver->FlushWrites();
            return 1;
        }
        // Anything but IPv4, IPv6 and the ARP answers has no business on the adapter.
        if (!PrepareFrameForWrite(packet)) {
            m_recvList->RemovePacket(packet);
            continue;
        }
        if (!packet->GetBuffer()) {
            Fatal(kLogWriteNoBuffer);
            m_recvList->RemovePacket(packet);
            return 0;
        }
        if (!m_driver || !m_writeEvent ||
            !m_driver->WriteNextFrame(&m_writeRecord, packet->GetBufferSize(), packet->GetBuffer(),
                                      &*m_writeEvent)) {
            AdapterFailed();
            Fatal(kLogWriteNextFrameError, GetErrorCode());
            m_recvList->RemovePacket(packet);
            return 0;
        }
        // A byte count already in the record means that the write finished at once: its result is
        // collected here, the packet is released and the loop takes the next one without waiting
        // for the event.
        if (m_writeRecord.bytes != 0) {
            uint32_t bytes = 0;
            (void)m_driver->GetFrameResult(&m_writeRecord, &bytes, 0);
            m_recvList->RemovePacket(packet);
            continue;
        }
        // The driver still uses the buffer, so the packet is held until OnWriteComplete collects
        // the result.
        m_pendingWriteRecord = &m_writeRecord;
        m_pendingWritePacket = packet;
    }
    Info(kLogWritePacketFin);
    return 1;
}

int CZRVNICCom::OnWrite() {
    Info(kLogOnWrite);
    if (!m_recvList) return 0;
    if (!m_pendingWritePacket) {
        int written = WritePacket();
        Info(kLogOnWriteFin);
        return written;
    }
    // A new packet arrived while a write is out. No second write is started; if the first has
    // finished, setting the event makes the session call OnWriteComplete, which collects it and
    // continues with the list.
    if (m_driver->IsAsyncComplete(m_pendingWriteRecord, 0)) {
        Text("SERVICE:{CZRVNICCom::OnWrite} IsAsyncComplete");
        m_writeEvent->Set();
    }
    Info(kLogOnWritePending);
    return 1;
}

int CZRVNICCom::OnWriteComplete() {
    Info(kLogOnWriteComplete);
    if (!m_recvList || !m_writeEvent) return 0;
    // Reset before WritePacket starts another write: doing it afterwards could wipe out the signal
    // of a write that completes quickly.
    m_writeEvent->Reset();
    // The event may be set with no write pending; the handler then just goes on with the list.
    if (m_pendingWritePacket) {
        uint32_t bytes = 0;
        int done = m_driver->GetFrameResult(m_pendingWriteRecord, &bytes, 0);
        m_writeRecord.request.reset();
        m_pendingWriteRecord = nullptr;
        // Released before the result is checked, so a failed write returns its packet as well.
        m_recvList->RemovePacket(m_pendingWritePacket);
        m_pendingWritePacket = nullptr;
        if (!done) {
            AdapterFailed();
            Fatal(kLogWriteResultError, GetErrorCode());
            return 0;
        }
    }
    // An empty list is a normal end: the next packet's arrival brings the session back through
    // OnWrite.
    if (m_recvList->IsEmpty()) {
        Info(kLogRecvListEmpty);
        return 1;
    }
    int written = WritePacket();
    if (!written) {
        Fatal(kLogNextWriteError);
        return 0;
    }
    Info(kLogOnWriteCompleteFin);
    return 1;
}
