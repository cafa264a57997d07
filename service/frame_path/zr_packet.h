#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "service/zr_service_error.h"

class CZRPacketList;

// One frame on its way between the adapter and the tunnel server, in a fixed buffer:
// the Ethernet header at byte 0 and the payload (an IP packet) at byte 14. Packets come
// from the pool of a packet list and go back to it; nothing is allocated per frame.
//
// What the size counts depends on the list: on the send list the IP packet without the
// Ethernet header (whose bytes stay in front of it), on the receive list the IP packet
// to which the writer adds the header, except for ARP answers, which hold the whole
// frame.
class CZRPacket : public CZRServiceError {
public:
    // Pool packets hold the largest frame the adapter sends (an MTU of 4095 plus the
    // Ethernet header) and the largest payload of a tunnel frame.
    static constexpr uint32_t PACKET_BUFFER_SIZE = 4110;
    static constexpr uint32_t DEFAULT_BUFFER_SIZE = 4096;
    static constexpr uint32_t ETHERNET_HEADER_SIZE = 14;
    static constexpr uint32_t MAX_PAYLOAD_SIZE = PACKET_BUFFER_SIZE - ETHERNET_HEADER_SIZE;

    static constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
    static constexpr uint16_t ETHERTYPE_ARP = 0x0806;
    static constexpr uint16_t ETHERTYPE_IPV6 = 0x86DD;
    static constexpr uint8_t IPPROTO_ICMPV6_NUMBER = 58;

    // Status values (ChangeStatus).
    static constexpr uint32_t STATUS_FREE = 0;
    static constexpr uint32_t STATUS_TAKEN = 1;

    CZRPacket();
    // Always a pool packet's buffer, whatever the argument.
    explicit CZRPacket(uint32_t size);
    CZRPacket(const CZRPacket&) = delete;
    CZRPacket& operator=(const CZRPacket&) = delete;
    ~CZRPacket() override = default;

    // Sets the status and returns the previous one.
    uint32_t ChangeStatus(uint32_t status);
    uint32_t GetStatus() const { return m_status; }

    uint8_t* GetBuffer() { return m_buffer; }
    const uint8_t* GetBuffer() const { return m_buffer; }
    uint32_t GetBufferCapacity() const { return m_capacity; }
    uint32_t GetBufferSize() const { return m_size; }
    // The size is kept within the buffer: a larger value becomes the capacity.
    void SetBufferSize(uint32_t size);
    uint8_t* GetPayloadData() { return m_buffer + ETHERNET_HEADER_SIZE; }
    const uint8_t* GetPayloadData() const { return m_buffer + ETHERNET_HEADER_SIZE; }

    // Copies an IP packet to byte 14 and makes it the size; false (nothing copied)
    // when it does not fit.
    bool SetPayload(const uint8_t* data, uint32_t length);
    // Copies a whole frame from byte 0 and makes it the size; false when it does not fit.
    bool SetFrame(const uint8_t* data, uint32_t length);

    // The EtherType (bytes 12-13). For IPv6 it also parses the IPv6 header and, for
    // next header 58, the ICMPv6 header, as far as the size (the frame's length) holds
    // them; the parsed fields are cleared first, so they never describe an earlier frame.
    uint16_t GetDataLinkProtocol();
    // The EtherType alone, without parsing.
    uint16_t GetEtherType() const { return static_cast<uint16_t>(m_buffer[12] << 8 | m_buffer[13]); }
    void SetDataLinkProtocol(uint16_t type);
    // Writes both addresses and the EtherType; for any type but ARP the size grows by the
    // 14 header bytes (the payload was counted alone).
    void SetEthernetHeader(const uint8_t* destination, const uint8_t* source, uint16_t type);
    // The group bit of the destination address.
    bool IsMulticastFrame() const;

    uint8_t GetVersion() const { return m_version; }
    uint8_t GetTrafficClass() const { return m_trafficClass; }
    uint32_t GetFlowLabel() const { return m_flowLabel; }
    uint16_t GetPayloadLength() const { return m_payloadLength; }
    uint8_t GetNextHeader() const { return m_nextHeader; }
    uint8_t GetHopLimit() const { return m_hopLimit; }
    const std::array<uint8_t, 16>& GetSourceAddress() const { return m_sourceAddress; }
    const std::array<uint8_t, 16>& GetDestinationAddress() const { return m_destinationAddress; }
    uint8_t GetICMPv6Type() const { return m_icmpType; }
    uint8_t GetICMPv6Code() const { return m_icmpCode; }
    uint16_t GetICMPv6Checksum() const { return m_icmpChecksum; }
    const std::array<uint8_t, 16>& GetTargetAddress() const { return m_targetAddress; }

    // The list whose pool this packet belongs to (null for a packet of no list).
    CZRPacketList* GetOwner() const { return m_owner; }

private:
    friend class CZRPacketQueue;
    friend class CZRPacketList;

    // A pool packet: its buffer is a slice of the list's block, which outlives it.
    CZRPacket(uint8_t* buffer, uint32_t capacity);

    void ParseIPv6Header();
    void ParseICMPv6Header();
    void ClearParsedFields();

    std::unique_ptr<uint8_t[]> m_ownBuffer;  // a packet of no list only
    uint8_t* m_buffer;
    uint32_t m_status = STATUS_FREE;
    uint32_t m_capacity;
    uint32_t m_size = 0;

    uint8_t m_version = 0;
    uint8_t m_trafficClass = 0;
    uint32_t m_flowLabel = 0;
    uint16_t m_payloadLength = 0;
    uint8_t m_nextHeader = 0;
    uint8_t m_hopLimit = 0;
    std::array<uint8_t, 16> m_sourceAddress{};
    std::array<uint8_t, 16> m_destinationAddress{};
    uint8_t m_icmpType = 0;
    uint8_t m_icmpCode = 0;
    uint16_t m_icmpChecksum = 0;
    std::array<uint8_t, 16> m_targetAddress{};

    // The pool or the queue that holds the packet links it through m_next; a packet is in
    // at most one of them, which m_linked guards against a second insertion.
    CZRPacket* m_next = nullptr;
    std::atomic<bool> m_linked{false};
    CZRPacketList* m_owner = nullptr;
};
