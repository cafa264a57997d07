/*
 * Holds one frame in a flat buffer and reads or writes its headers at fixed byte offsets.
 * SetPayload or SetFrame fill the buffer, SetEthernetHeader completes a payload into a frame, and
 * GetDataLinkProtocol fills the parsed fields that the getters return. Parsing takes the size as
 * the length of the whole frame, so the size has to be set first. Nothing here locks: one holder
 * at a time works on a packet.
 */
#include "service/frame_path/zr_packet.h"

#include <algorithm>
#include <cstring>

#include "common/log_output.h"
#include "service/service_log_ids.h"

namespace {

using namespace ServiceLog::Packet;

// Offsets in the frame of the parsed headers.
constexpr uint32_t kIPv6 = 14;
constexpr uint32_t kIPv6HeaderEnd = kIPv6 + 40;  // 54: the ICMPv6 header starts here
constexpr uint32_t kICMPv6HeaderEnd = kIPv6HeaderEnd + 4;
// 54 + 8: the target address follows the 4-byte ICMPv6 header and 4 more bytes, and ends at 78.
constexpr uint32_t kTarget = 62;
constexpr uint32_t kTargetEnd = kTarget + 16;

constexpr uint8_t kNeighborSolicitation = 135;
constexpr uint8_t kNeighborAdvertisement = 136;

void Info(LogId<> id) { DebugLogInfoId(g_pServiceLog, LOG_CAT_PACKET, id); }

}  // namespace

// m_ownBuffer is declared before m_buffer, so it is already set when its pointer is copied; the
// trailing () zeroes the bytes.
CZRPacket::CZRPacket()
    : m_ownBuffer(new uint8_t[DEFAULT_BUFFER_SIZE]()),
      m_buffer(m_ownBuffer.get()),
      m_capacity(DEFAULT_BUFFER_SIZE) {}

CZRPacket::CZRPacket(uint32_t /*size*/)
    : m_ownBuffer(new uint8_t[PACKET_BUFFER_SIZE]()),
      m_buffer(m_ownBuffer.get()),
      m_capacity(PACKET_BUFFER_SIZE) {}

// m_ownBuffer stays null, so deleting the packet leaves the slice to the list's block.
CZRPacket::CZRPacket(uint8_t* buffer, uint32_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

uint32_t CZRPacket::ChangeStatus(uint32_t status) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_PACKET, kLogChangeStatus, status);
    uint32_t previous = m_status;
    m_status = status;
    Info(kLogChangeStatusFin);
    return previous;
}

void CZRPacket::SetBufferSize(uint32_t size) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_PACKET, kLogSetBufferSize, size);
    m_size = std::min(size, m_capacity);
    Info(kLogSetBufferSizeFin);
}

bool CZRPacket::SetPayload(const uint8_t* data, uint32_t length) {
    // A pool packet of 4110 bytes takes a payload of up to 4096; a null pointer passes only with
    // length 0, which just sets the size to 0.
    if (length > m_capacity - ETHERNET_HEADER_SIZE || (length != 0 && !data)) return false;
    if (length != 0) std::memcpy(GetPayloadData(), data, length);
    m_size = length;
    return true;
}

bool CZRPacket::SetFrame(const uint8_t* data, uint32_t length) {
    if (length > m_capacity || (length != 0 && !data)) return false;
    if (length != 0) std::memcpy(m_buffer, data, length);
    m_size = length;
    return true;
}

uint16_t CZRPacket::GetDataLinkProtocol() {
    Info(kLogDataLinkProtocol);
    ClearParsedFields();
    uint16_t type = GetEtherType();
    if (type == ETHERTYPE_IPV6) {
        ParseIPv6Header();
        // The next header is still 0 when the frame was too short for the IPv6 header, so the
        // ICMPv6 step is then skipped.
        if (m_nextHeader == IPPROTO_ICMPV6_NUMBER) ParseICMPv6Header();
    }
    Info(kLogDataLinkProtocolFin);
    return type;
}

void CZRPacket::ClearParsedFields() {
    m_version = m_trafficClass = m_nextHeader = m_hopLimit = 0;
    m_flowLabel = 0;
    m_payloadLength = 0;
    m_sourceAddress.fill(0);
    m_destinationAddress.fill(0);
    m_icmpType = m_icmpCode = 0;
    m_icmpChecksum = 0;
    m_targetAddress.fill(0);
}

void CZRPacket::ParseIPv6Header() {
    Info(kLogParseIPv6);
    if (m_size >= kIPv6HeaderEnd) {
        const uint8_t* ip = m_buffer + kIPv6;
        m_version = ip[0] >> 4;
        // The class straddles two bytes: 0x6A 0xB0 gives version 6 and class 0xAB.
        m_trafficClass = static_cast<uint8_t>((ip[0] & 0x0F) << 4 | ip[1] >> 4);
        m_flowLabel = 0;
        m_payloadLength = static_cast<uint16_t>(ip[4] << 8 | ip[5]);
        m_nextHeader = ip[6];
        m_hopLimit = ip[7];
        std::memcpy(m_sourceAddress.data(), ip + 8, 16);
        std::memcpy(m_destinationAddress.data(), ip + 24, 16);
    }
    Info(kLogParseIPv6Fin);
}

void CZRPacket::ParseICMPv6Header() {
    if (m_size < kICMPv6HeaderEnd) return;
    const uint8_t* icmp = m_buffer + kIPv6HeaderEnd;
    m_icmpType = icmp[0];
    m_icmpCode = icmp[1];
    m_icmpChecksum = static_cast<uint16_t>(icmp[2] << 8 | icmp[3]);
    if ((m_icmpType == kNeighborSolicitation || m_icmpType == kNeighborAdvertisement) && m_size >= kTargetEnd)
        std::memcpy(m_targetAddress.data(), m_buffer + kTarget, 16);
}

void CZRPacket::SetDataLinkProtocol(uint16_t type) {
    Info(kLogSetDataLinkProtocol);
    m_buffer[12] = static_cast<uint8_t>(type >> 8);
    m_buffer[13] = static_cast<uint8_t>(type);
    Info(kLogSetDataLinkProtocolFin);
}

void CZRPacket::SetEthernetHeader(const uint8_t* destination, const uint8_t* source, uint16_t type) {
    std::memcpy(m_buffer, destination, 6);
    std::memcpy(m_buffer + 6, source, 6);
    m_buffer[12] = static_cast<uint8_t>(type >> 8);
    m_buffer[13] = static_cast<uint8_t>(type);
    // A 1500-byte payload becomes a 1514-byte frame; a second call for the same packet would count
    // the header again. ARP answers already include it.
    if (type != ETHERTYPE_ARP) m_size = std::min(m_size + ETHERNET_HEADER_SIZE, m_capacity);
}

bool CZRPacket::IsMulticastFrame() const {
    Info(kLogDataLinkProtocol);
    bool group = (m_buffer[0] & 0x01) != 0;
    Info(kLogDataLinkProtocolFin);
    return group;
}
