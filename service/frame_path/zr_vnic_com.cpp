#include "service/frame_path/zr_vnic_com.h"

#include <cstdio>
#include <cstring>

#include "common/log_output.h"
#include "net/util/addr_text.h"
#include "platform/base/random.h"

namespace {

constexpr uint32_t kLogSetSendPacList = 4040;
constexpr uint32_t kLogOnWrite = 4041;
constexpr uint32_t kLogOnWritePending = 4042;
constexpr uint32_t kLogOnWriteFin = 4043;
constexpr uint32_t kLogOnReadComplete = 4044;
constexpr uint32_t kLogReadResultError = 4045;
constexpr uint32_t kLogReadPacketType = 4046;
constexpr uint32_t kLogAddPacketError = 4047;
constexpr uint32_t kLogNotSent = 4048;
constexpr uint32_t kLogNextReadError = 4049;
constexpr uint32_t kLogOnReadCompleteFin = 4050;
constexpr uint32_t kLogOnWriteComplete = 4051;
constexpr uint32_t kLogWriteResultError = 4052;
constexpr uint32_t kLogRecvListEmpty = 4053;
constexpr uint32_t kLogNextWriteError = 4054;
constexpr uint32_t kLogOnWriteCompleteFin = 4055;
constexpr uint32_t kLogConnect = 4056;
constexpr uint32_t kLogConnectError = 4057;
constexpr uint32_t kLogConnectReadError = 4058;
constexpr uint32_t kLogWritePacket = 4060;
constexpr uint32_t kLogWriteNoBuffer = 4062;
constexpr uint32_t kLogWriteNextFrameError = 4063;
constexpr uint32_t kLogWritePacketFin = 4064;
constexpr uint32_t kLogReadNoBuffer = 4066;
constexpr uint32_t kLogReadNextFrameError = 4067;
constexpr uint32_t kLogReadPacketFin = 4068;
constexpr uint32_t kLogReplyARP = 4069;
constexpr uint32_t kLogReplyARPFields = 4070;
constexpr uint32_t kLogReplyARPFin = 4074;
constexpr uint32_t kLogConnectFin = 4143;
constexpr uint32_t kLogReadPacket = 4510;
constexpr uint32_t kLogReplyARPAddress = 4561;

constexpr uint32_t kEthernet = CZRPacket::ETHERNET_HEADER_SIZE;

// Frame lengths below which a frame cannot hold what its type promises.
constexpr uint32_t kMinIPv4Frame = kEthernet + 20;
constexpr uint32_t kMinIPv6Frame = kEthernet + 40;
constexpr uint32_t kMinICMPv6Frame = kMinIPv6Frame + 4;
constexpr uint32_t kMinARPFrame = kEthernet + 28;                  // 42
constexpr uint32_t kMinNeighborSolicitation = kMinIPv6Frame + 24;  // 78
// 20 IP + 8 UDP + 236 BOOTP + the 4-byte magic cookie.
constexpr uint32_t kDHCPOptions = 268;
constexpr uint32_t kMinDHCPFrame = kEthernet + kDHCPOptions;  // 282

constexpr uint8_t kRouterSolicitation = 133;
constexpr uint8_t kRouterAdvertisement = 134;
constexpr uint8_t kNeighborSolicitation = 135;
constexpr uint8_t kNeighborAdvertisement = 136;

// The Neighbor Advertisement: 40 bytes of IPv6 header and 32 of ICMPv6.
constexpr uint32_t kAdvertisementLength = 72;
constexpr uint32_t kAdvertisementICMPLength = 32;
constexpr uint8_t kAdvertisementFlags = 0x60;  // Solicited and Override

// DHCP.
constexpr uint8_t kMagicCookie[4] = {99, 130, 83, 99};
constexpr uint16_t kBootpServerPort = 67;
constexpr uint16_t kBootpClientPort = 68;
constexpr uint8_t kDHCPDiscover = 1;
constexpr uint8_t kDHCPOffer = 2;
constexpr uint8_t kDHCPRequest = 3;
constexpr uint8_t kDHCPAck = 5;
constexpr uint8_t kDHCPNak = 6;
constexpr uint8_t kOptionPad = 0;
constexpr uint8_t kOptionSubnetMask = 1;
constexpr uint8_t kOptionDNSServers = 6;
constexpr uint8_t kOptionRequestedAddress = 50;
constexpr uint8_t kOptionLeaseTime = 51;
constexpr uint8_t kOptionMessageType = 53;
constexpr uint8_t kOptionServerIdentifier = 54;
constexpr uint8_t kOptionMaxMessageSize = 57;
constexpr uint8_t kOptionRenewalTime = 58;
constexpr uint8_t kOptionRebindingTime = 59;
constexpr uint8_t kOptionClasslessRoutes = 249;
constexpr uint8_t kOptionEnd = 255;
constexpr uint8_t kLeaseTime[4] = {0x12, 0xCC, 0x03, 0x00};      // 315360000 s
constexpr uint8_t kRenewalTime[4] = {0x09, 0x66, 0x01, 0x80};    // 157680000 s
constexpr uint8_t kRebindingTime[4] = {0x10, 0x72, 0x82, 0xA0};  // 275940000 s
constexpr uint8_t kHostMask[4] = {255, 255, 255, 255};
// The smallest DHCP message every client takes (IP and UDP headers included), and the
// most one option holds.
constexpr uint32_t kMinMaxMessageSize = 576;
constexpr uint32_t kMaxOptionLength = 255;
// What comes before the options area (the cookie and the options): IP, UDP and BOOTP.
constexpr uint32_t kBeforeOptionsArea = 20 + 8 + 236;
constexpr uint32_t kOptionsAreaAlignment = 64;

constexpr uint32_t kMacTries = 16;

// The most frames one wake-up of the pump takes, so that the session's other events
// (frames to write, the stop) are not kept waiting behind a long burst.
constexpr uint32_t kReadsPerWakeUp = 64;

void Info(uint32_t id) { DebugLogInfoId(g_pServiceLog, LOG_CAT_DRV, id); }
template <class... Args>
void InfoArgs(uint32_t id, const Args&... args) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_DRV, id, args...);
}
template <class... Args>
void Fatal(uint32_t id, const Args&... args) {
    DebugLogFatalId(g_pServiceLog, LOG_CAT_DRV, id, args...);
}
void Text(const char* text) { DebugLogInfo(g_pServiceLog, LOG_CAT_SERVICE, "%s", text); }

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void Write16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

bool IsZero(const uint8_t* p, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (p[i] != 0) return false;
    return true;
}

// A writer of DHCP options that never passes the end it was given.
class OptionWriter {
public:
    OptionWriter(uint8_t* begin, uint8_t* end) : pos_(begin), end_(end) {}
    size_t Room() const { return static_cast<size_t>(end_ - pos_); }
    void Put(uint8_t code, const uint8_t* value, size_t length) {
        if (length > kMaxOptionLength || Room() < length + 2) return;
        *pos_++ = code;
        *pos_++ = static_cast<uint8_t>(length);
        std::memcpy(pos_, value, length);
        pos_ += length;
    }
    void End() {
        if (Room() >= 1) *pos_++ = kOptionEnd;
    }
    uint8_t* Position() const { return pos_; }

private:
    uint8_t* pos_;
    uint8_t* end_;
};

// One pass over the options of a request, bounded by its end.
struct DHCPRequestOptions {
    uint8_t messageType = 0;
    bool refused = false;
    bool hasServerId = false;
    std::array<uint8_t, 4> serverId{};
    uint32_t maxMessageSize = kMinMaxMessageSize;
};

// Nothing when an option runs past the end (a malformed request).
std::optional<DHCPRequestOptions> ScanDHCPOptions(const uint8_t* pos, const uint8_t* end,
                                                  const std::array<uint8_t, 4>& address) {
    DHCPRequestOptions options;
    while (pos < end) {
        uint8_t code = *pos;
        if (code == kOptionPad) {
            ++pos;
            continue;
        }
        if (code == kOptionEnd) break;
        if (end - pos < 2) return std::nullopt;
        uint8_t length = pos[1];
        const uint8_t* value = pos + 2;
        if (end - value < length) return std::nullopt;
        if (code == kOptionMessageType && length >= 1) {
            options.messageType = value[0];
        } else if (code == kOptionRequestedAddress && length == 4) {
            if (std::memcmp(value, address.data(), 4) != 0) options.refused = true;
        } else if (code == kOptionServerIdentifier && length == 4) {
            options.hasServerId = true;
            std::memcpy(options.serverId.data(), value, 4);
        } else if (code == kOptionMaxMessageSize && length == 2) {
            options.maxMessageSize = std::max<uint32_t>(Read16(value), kMinMaxMessageSize);
        }
        pos = value + length;
    }
    return options;
}

// "a.b.c.d" into a stack buffer, for the log.
struct DottedText {
    char text[16];
    explicit DottedText(const uint8_t* a) {
        std::snprintf(text, sizeof(text), "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    }
};

}  // namespace

// --- construction and set-up ---

CZRVNICCom::CZRVNICCom(const std::string& hardwareId, int reserved) {
    HRESULT error = S_OK;
    m_driver = CZRDriver::Create(hardwareId, reserved, &error);
    m_adapterError = error;
    Init();
}

CZRVNICCom::CZRVNICCom(std::unique_ptr<CZRDriver> driver, HRESULT driverError)
    : m_driver(std::move(driver)), m_adapterError(driverError) {
    Init();
}

void CZRVNICCom::Init() {
    auto read = qv::platform::Event::Create(qv::platform::Event::Mode::kAutoReset);
    auto write = qv::platform::Event::Create(qv::platform::Event::Mode::kManualReset);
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
    m_pendingReadRecord.reset();
    m_pendingWriteRecord.reset();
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

HRESULT CZRVNICCom::GetErrorCode() {
    if (m_adapterError == S_OK && m_driver) m_adapterError = m_driver->GetErrorCode();
    return m_adapterError;
}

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
    if (Kvor::Util::ParseIPv6Text(address)) return 1;
    SetWin32Error(qv::platform::win32::kInvalidParameter);
    return 0;
}

void CZRVNICCom::SetDNSList(const std::vector<std::string>& servers) {
    m_dnsList.insert(m_dnsList.end(), servers.begin(), servers.end());
}

void CZRVNICCom::SetRouteList(const std::vector<std::string>& routes) {
    m_routeList.insert(m_routeList.end(), routes.begin(), routes.end());
}

void CZRVNICCom::CreateMACAddress(std::array<uint8_t, 6>& mac) {
    for (uint32_t attempt = 0; attempt < kMacTries; ++attempt) {
        std::array<unsigned char, 5> random{};
        if (!qv::platform::FillRandom(random)) {
            for (auto& byte : random) byte = static_cast<unsigned char>(std::rand());
        }
        mac[0] = 0x00;
        std::copy(random.begin(), random.end(), mac.begin() + 1);
        if (!m_driver) return;
        char text[18];
        std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                      mac[4], mac[5]);
        if (m_driver->CheckMACAddress(text)) return;
    }
}

// --- the device ---

int CZRVNICCom::Connect() {
    Info(kLogConnect);
    m_adapterMac = DEFAULT_ADAPTER_MAC;
    std::array<uint8_t, 6> current{};
    if (!m_driver || !m_driver->Connect(1, 0) || !m_driver->GetMACAddress(current)) {
        AdapterFailed();
        LogFatalId(g_pServiceLog, LOG_CAT_DRV, kLogConnectError, GetOwnErrorCode());
        Fatal(kLogConnectError, GetOwnErrorCode());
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
    if (!packet) packet = &m_sparePacket;
    if (!packet->GetBuffer()) {
        Fatal(kLogReadNoBuffer);
        return 0;
    }
    std::unique_ptr<ZR_OVERLAPPED> record;
    if (m_driver && m_readEvent)
        record = m_driver->ReadNextFrame(packet->GetBufferCapacity(), packet->GetBuffer(), &*m_readEvent);
    if (!record) {
        AdapterFailed();
        Fatal(kLogReadNextFrameError, GetOwnErrorCode());
        Drop(packet);
        return 0;
    }
    m_pendingReadRecord = std::move(record);
    m_pendingReadPacket = packet;
    Info(kLogReadPacketFin);
    return 1;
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
        int done = m_driver->GetFrameResult(m_pendingReadRecord.get(), &bytes, 0);
        m_pendingReadRecord.reset();
        CZRPacket* packet = m_pendingReadPacket;
        m_pendingReadPacket = nullptr;
        if (!done) {
            AdapterFailed();
            Fatal(kLogReadResultError, GetOwnErrorCode());
            Text("SERVICE:{CZRVNICCom::OnReadComplete} m_pDriver->GetFrameResult return FALSE");
            Drop(packet);
            return 0;
        }
        packet->SetBufferSize(bytes);
        if (!HandleFrame(packet)) return 0;
        if (!ReadPacket()) {
            Fatal(kLogNextReadError);
            Text("SERVICE:{CZRVNICCom::OnReadComplete} ReadPacket return FALSE");
            return 0;
        }
        Info(kLogOnReadCompleteFin);
        if (taken + 1 >= kReadsPerWakeUp || !m_driver->IsAsyncComplete(m_pendingReadRecord.get(), 0) ||
            (m_sendList && !m_sendList->HasRoom())) {
            return 1;
        }
    }
}

int CZRVNICCom::HandleFrame(CZRPacket* packet) {
    const uint32_t size = packet->GetBufferSize();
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
            char hex[8];
            std::snprintf(hex, sizeof(hex), "%X", type);
            InfoArgs(kLogReadPacketType, static_cast<const char*>(hex));
        }
    }
    // With the send pool empty the frame went into the spare packet: it is lost.
    if (packet == &m_sparePacket) return 1;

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
            const auto source = packet->GetSourceAddress();
            const auto destination = packet->GetDestinationAddress();
            const auto target = packet->GetTargetAddress();
            if (!NeighborAdvertisement(packet, source, destination, target)) {
                Text("SERVICE:{CZRVNICCom::OnReadComplete} NeighborAdvertisement return FALSE");
                return 0;
            }
            return 1;
        }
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
    Info(kLogAddPacketError);
    return false;
}

// --- writing ---

bool CZRVNICCom::PrepareFrameForWrite(CZRPacket* packet) const {
    const uint16_t type = packet->GetEtherType();
    const uint32_t size = packet->GetBufferSize();
    if (type == CZRPacket::ETHERTYPE_ARP) return size >= kMinARPFrame && size <= packet->GetBufferCapacity();
    if (type != CZRPacket::ETHERTYPE_IPV4 && type != CZRPacket::ETHERTYPE_IPV6) return false;
    if (size == 0 || size > packet->GetBufferCapacity() - kEthernet) return false;
    packet->SetEthernetHeader(m_adapterMac.data(), m_peerMac.data(), type);
    return true;
}

int CZRVNICCom::WritePacket() {
    Info(kLogWritePacket);
    while (!m_pendingWritePacket) {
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
        std::unique_ptr<ZR_OVERLAPPED> record;
        if (m_driver && m_writeEvent)
            record = m_driver->WriteNextFrame(packet->GetBufferSize(), packet->GetBuffer(), &*m_writeEvent);
        if (!record) {
            AdapterFailed();
            Fatal(kLogWriteNextFrameError, GetOwnErrorCode());
            m_recvList->RemovePacket(packet);
            return 0;
        }
        if (record->bytes != 0) {
            uint32_t bytes = 0;
            (void)m_driver->GetFrameResult(record.get(), &bytes, 0);
            m_recvList->RemovePacket(packet);
            continue;
        }
        m_pendingWriteRecord = std::move(record);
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
    if (m_driver->IsAsyncComplete(m_pendingWriteRecord.get(), 0)) {
        Text("SERVICE:{CZRVNICCom::OnWrite} IsAsyncComplete");
        m_writeEvent->Set();
    }
    Info(kLogOnWritePending);
    return 1;
}

int CZRVNICCom::OnWriteComplete() {
    Info(kLogOnWriteComplete);
    if (!m_recvList || !m_writeEvent) return 0;
    m_writeEvent->Reset();
    if (m_pendingWritePacket) {
        uint32_t bytes = 0;
        int done = m_driver->GetFrameResult(m_pendingWriteRecord.get(), &bytes, 0);
        m_pendingWriteRecord.reset();
        m_recvList->RemovePacket(m_pendingWritePacket);
        m_pendingWritePacket = nullptr;
        if (!done) {
            AdapterFailed();
            Fatal(kLogWriteResultError, GetOwnErrorCode());
            return 0;
        }
    }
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

// --- local answers ---

int CZRVNICCom::ReplyARP(CZRPacket* packet) {
    Info(kLogReplyARP);
    const uint32_t size = packet->GetBufferSize();
    const uint8_t* request = packet->GetBuffer();
    if (size < kMinARPFrame) {
        Drop(packet);
        return 1;
    }
    const uint8_t* arp = request + kEthernet;
    const uint16_t hardwareType = Read16(arp), protocolType = Read16(arp + 2), operation = Read16(arp + 6);
    InfoArgs(kLogReplyARPFields, hardwareType, protocolType, arp[4], arp[5], operation);
    // Only an Ethernet/IPv4 request has the layout the answer is built on.
    if (hardwareType != 1 || protocolType != CZRPacket::ETHERTYPE_IPV4 || arp[4] != 6 || arp[5] != 4 ||
        operation != 1) {
        Drop(packet);
        return 1;
    }
    const uint8_t* senderIp = arp + 14;
    const uint8_t* targetIp = arp + 24;
    // A probe from 0.0.0.0 asks whether the address is free: it is, as far as the host may know.
    if (IsZero(senderIp, 4)) {
        Drop(packet);
        return 1;
    }
    if (g_pServiceLog && g_pServiceLog->WouldWrite(CLogOutput::Channel::kDebug, LOG_LEVEL_INFO, LOG_CAT_DRV))
        InfoArgs(kLogReplyARPAddress, static_cast<const char*>(DottedText(targetIp).text), "");
    if (m_ipv4Bytes && std::memcmp(targetIp, m_ipv4Bytes->data(), 4) == 0) {
        Drop(packet);
        return 1;
    }
    CZRPacket* answer = m_recvList ? m_recvList->CreatePacket() : nullptr;
    if (!answer) {
        // No answer this time; the host asks again.
        Drop(packet);
        return 1;
    }
    answer->SetFrame(request, size);
    Drop(packet);
    answer->SetEthernetHeader(m_adapterMac.data(), m_peerMac.data(), CZRPacket::ETHERTYPE_ARP);
    uint8_t* reply = answer->GetBuffer() + kEthernet;
    Write16(reply + 6, 2);
    uint8_t asker[10];
    std::memcpy(asker, reply + 8, 10);       // the sender pair: the host
    std::memcpy(reply + 14, reply + 24, 4);  // the asked address, now at the peer
    std::memcpy(reply + 8, m_peerMac.data(), 6);
    std::memcpy(reply + 18, asker, 10);
    if (!m_recvList->AddPacket(answer)) m_recvList->RemovePacket(answer);
    Info(kLogReplyARPFin);
    return 1;
}

int CZRVNICCom::NeighborAdvertisement(CZRPacket* packet, const std::array<uint8_t, 16>& source,
                                      const std::array<uint8_t, 16>& /*destination*/,
                                      const std::array<uint8_t, 16>& target) {
    CZRPacket* answer = m_recvList ? m_recvList->CreatePacket() : nullptr;
    Drop(packet);
    if (!answer) return 1;  // no answer this time; the host solicits again
    uint8_t* ip = answer->GetPayloadData();
    std::memset(ip, 0, kAdvertisementLength);
    ip[0] = 0x60;
    Write16(ip + 4, kAdvertisementICMPLength);
    ip[6] = CZRPacket::IPPROTO_ICMPV6_NUMBER;
    ip[7] = 255;
    std::memcpy(ip + 8, target.data(), 16);
    std::memcpy(ip + 24, source.data(), 16);
    uint8_t* icmp = ip + 40;
    icmp[0] = kNeighborAdvertisement;
    icmp[4] = kAdvertisementFlags;
    std::memcpy(icmp + 8, target.data(), 16);
    icmp[24] = 2;  // target link-layer address
    icmp[25] = 1;
    std::memcpy(icmp + 26, m_peerMac.data(), 6);
    // The pseudo-header: both addresses, the upper-layer length and the next header.
    uint32_t sum = 0;
    for (int i = 8; i < 40; i += 2) sum += Read16(ip + i);
    sum += kAdvertisementICMPLength + CZRPacket::IPPROTO_ICMPV6_NUMBER;
    Write16(icmp + 2, CheckSum(icmp, kAdvertisementICMPLength, sum));
    answer->SetDataLinkProtocol(CZRPacket::ETHERTYPE_IPV6);
    answer->SetBufferSize(kAdvertisementLength);
    if (!m_recvList->AddPacket(answer)) m_recvList->RemovePacket(answer);
    return 1;
}

int CZRVNICCom::ReplyDHCP(CZRPacket* packet) {
    const uint32_t size = packet->GetBufferSize();
    if (size < kMinDHCPFrame || !m_ipv4Bytes) return 0;
    const uint8_t* request = packet->GetBuffer();
    const uint8_t* ip = request + kEthernet;
    const uint8_t* udp = ip + 20;
    if (ip[0] != 0x45 || ip[9] != 17 || Read16(udp) != kBootpClientPort ||
        Read16(udp + 2) != kBootpServerPort || std::memcmp(ip + kDHCPOptions - 4, kMagicCookie, 4) != 0)
        return 0;
    // The options end with the IP packet (Ethernet padding is not part of it) or the frame.
    uint32_t end = size;
    const uint32_t total = Read16(ip + 2);
    if (total < kDHCPOptions) return 0;
    if (kEthernet + total < end) end = kEthernet + total;
    const std::array<uint8_t, 4>& address = *m_ipv4Bytes;
    auto options = ScanDHCPOptions(request + kMinDHCPFrame, request + end, address);
    if (!options) return 0;
    if (options->messageType == kDHCPRequest && options->hasServerId &&
        std::memcmp(options->serverId.data(), address.data(), 4) != 0)
        return 0;
    const bool refused = options->refused && options->messageType != kDHCPDiscover;

    CZRPacket* answer = m_recvList ? m_recvList->CreatePacket() : nullptr;
    if (!answer) return 0;
    uint8_t* out = answer->GetPayloadData();
    std::memcpy(out, ip, kDHCPOptions);
    std::memcpy(out + 12, address.data(), 4);
    std::memcpy(out + 16, address.data(), 4);
    Write16(out + 10, 0);
    Write16(out + 20, kBootpServerPort);
    Write16(out + 22, kBootpClientPort);
    Write16(out + 26, 0);
    if (refused) {
        std::memset(out + 40, 0, 12);
    } else {
        std::memcpy(out + 44, address.data(), 4);
    }
    out[28] = 2;  // BOOTREPLY
    Write16(out + 38, 0);

    // The whole reply stays within what the client takes and within the packet.
    const uint32_t limit = std::min(options->maxMessageSize, CZRPacket::MAX_PAYLOAD_SIZE);
    const uint32_t areaLimit = limit - kBeforeOptionsArea;
    uint8_t* area = out + kBeforeOptionsArea;
    OptionWriter writer(out + kDHCPOptions, area + areaLimit - 1);  // one byte kept for the end option
    const uint8_t type = refused ? kDHCPNak : options->messageType == kDHCPDiscover ? kDHCPOffer : kDHCPAck;
    writer.Put(kOptionMessageType, &type, 1);
    if (!refused) {
        writer.Put(kOptionLeaseTime, kLeaseTime, 4);
        writer.Put(kOptionRenewalTime, kRenewalTime, 4);
        writer.Put(kOptionRebindingTime, kRebindingTime, 4);
        writer.Put(kOptionSubnetMask, kHostMask, 4);
    }
    writer.Put(kOptionServerIdentifier, address.data(), 4);
    if (!refused) {
        uint8_t value[kMaxOptionLength];
        size_t length = 0;
        for (const std::string& text : m_dnsList) {
            auto server = Kvor::Util::ParseIPv4Text(text);
            if (!server) continue;
            if (length + 4 > kMaxOptionLength || length + 4 + 2 > writer.Room()) break;
            std::memcpy(value + length, server->data(), 4);
            length += 4;
        }
        if (length > 0) writer.Put(kOptionDNSServers, value, length);

        const bool oldSystem = m_driver && m_driver->IsOldSystem();
        length = 0;
        for (const std::string& text : m_routeList) {
            std::string prefixText = text;
            auto prefixLength = Kvor::Util::SplitPrefix(prefixText);
            auto prefix = Kvor::Util::ParseIPv4Text(prefixText);
            int bits = prefixLength.value_or(32);
            if (!prefix || bits < 0 || bits > 32) continue;
            if (bits == 0 && *prefix == address) continue;
            const size_t significant = static_cast<size_t>(bits + 7) / 8;
            const size_t entry = 1 + significant + 4;
            if (length + entry > kMaxOptionLength || length + entry + 2 > writer.Room()) break;
            value[length++] = static_cast<uint8_t>(bits);
            for (size_t i = 0; i < significant; ++i) {
                // The host bits of the last byte are cleared: a client takes the
                // significant bytes as the whole prefix.
                const int left = bits - static_cast<int>(i) * 8;
                const uint8_t mask = left >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - left));
                value[length++] = (*prefix)[i] & mask;
            }
            const uint8_t* router = oldSystem ? address.data() : nullptr;
            for (size_t i = 0; i < 4; ++i) value[length++] = router ? router[i] : 0;
        }
        if (length > 0) writer.Put(kOptionClasslessRoutes, value, length);
    }
    // The end option has its byte kept outside the writer's room.
    uint8_t* pos = writer.Position();
    *pos++ = kOptionEnd;

    // The area from the cookie on is padded to a multiple of 64 bytes, within the limit.
    uint32_t areaLength = static_cast<uint32_t>(pos - area);
    uint32_t padded =
        (areaLength + kOptionsAreaAlignment - 1) / kOptionsAreaAlignment * kOptionsAreaAlignment;
    padded = std::min(padded, areaLimit);
    std::memset(pos, 0, padded - areaLength);
    const uint16_t udpLength = static_cast<uint16_t>(8 + 236 + padded);
    Write16(out + 24, udpLength);
    const uint16_t ipLength = static_cast<uint16_t>((out[0] & 0x0F) * 4 + udpLength);
    Write16(out + 2, ipLength);
    Write16(out + 26, UDPCheckSum(out, out + 20));
    Write16(out + 10, CheckSum(out, 20, 0));
    answer->SetDataLinkProtocol(CZRPacket::ETHERTYPE_IPV4);
    answer->SetBufferSize(ipLength);
    if (!m_recvList->AddPacket(answer)) {
        m_recvList->RemovePacket(answer);
        return 0;
    }
    return 1;
}

// --- checksums ---

uint16_t CZRVNICCom::CheckSum(const uint8_t* data, uint32_t length, uint32_t initialSum) {
    uint64_t sum = initialSum;
    uint32_t i = 0;
    for (; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (i < length) sum += static_cast<uint32_t>(data[i] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

uint16_t CZRVNICCom::UDPCheckSum(const uint8_t* ip, const uint8_t* udp) {
    uint32_t sum = 0;
    for (int i = 12; i < 20; i += 2) sum += Read16(ip + i);
    sum += ip[9];
    const uint16_t length = Read16(udp + 4);
    sum += length;
    uint16_t checksum = CheckSum(udp, length, sum);
    // A computed zero goes out as all ones: zero means "no checksum".
    return checksum == 0 ? 0xFFFF : checksum;
}
