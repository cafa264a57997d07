#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/event.h"
#include "service/adapter_control/zr_driver.h"
#include "service/frame_path/zr_packet.h"
#include "service/frame_path/zr_packet_list.h"
#include "service/frame_path/zr_send_packet_list.h"
#include "service/zr_service_error.h"

// Error code of a failed adapter call (connect, read, write, completion).
inline constexpr HRESULT ZRVNIC_E_ADAPTER = 0x80000101;

// The frame pump between the virtual adapter's device and one session. It keeps one
// read of the device pending; each frame read is classified: IPv4 unicast and most
// IPv6 frames lose their Ethernet header and go to the send list for the server link;
// ARP requests, Neighbor Solicitations and DHCP requests are answered here, as if a
// router sat at the other end of the cable; the rest is dropped. In the other
// direction it writes the packets of the receive list to the device with an Ethernet
// header, one write at a time, in list order.
//
// Everything runs on the session's thread: the set-up calls, and the three handlers
// that the session calls from its event loop (a handler returning 0 ends the session).
// The packet lists are the session's and lock themselves.
class CZRVNICCom : public CZRServiceError {
public:
    // The adapter's built-in address (the driver's default).
    static constexpr std::array<uint8_t, 6> DEFAULT_ADAPTER_MAC = {0x02, 0x3C, 0xA9, 0x00, 0x03, 0x00};

    // Takes an adapter with CZRDriver::Create; GetDriver is null when none could be
    // had, and GetAdapterErrorCode tells why.
    CZRVNICCom(const std::string& hardwareId, int reserved);
    // Works on the given adapter object (null: none; the frame logic still works, for
    // tests and benchmarks).
    explicit CZRVNICCom(std::unique_ptr<CZRDriver> driver, HRESULT driverError = S_OK);
    ~CZRVNICCom() override;
    CZRVNICCom(const CZRVNICCom&) = delete;
    CZRVNICCom& operator=(const CZRVNICCom&) = delete;

    void SetRecvPacList(CZRPacketList* list) { m_recvList = list; }
    void SetSendPacList(CZRSendPacketList* list);

    // Invalid items when the events could not be made (the constructor's error code).
    qv::platform::WaitItem GetReadEvent() const;
    qv::platform::WaitItem GetWriteEvent() const;
    CZRDriver* GetDriver() const { return m_driver.get(); }

    int SetMTUSize(uint32_t mtu);
    int ExecIpconfig(const std::string& option);
    // The adapter object's error code of the first adapter failure (GetErrorCode is this
    // object's own: 0x80000101 after an adapter failure).
    HRESULT GetAdapterErrorCode();

    // What the server assigned, handed over before Connect. SetAddress keeps an IPv4
    // address for the answers and adds its host route; other texts change nothing.
    int SetAddress(const std::string& address);
    void SetDNSList(const std::vector<std::string>& servers);
    void SetRouteList(const std::vector<std::string>& routes);

    // Opens the device, tells the driver that the medium is connected, learns the
    // adapter's current MAC address and starts the first read; nonzero on success.
    int Connect();

    // The pump's own thread takes the adapter's completions from now on: the item to wait
    // on for them (invalid when the adapter cannot), handled by OnCompletions.
    qv::platform::WaitItem PumpCompletions();

    // The session's handlers: the read event, the receive list's event, the write event,
    // the adapter's completions.
    int OnReadComplete();
    int OnCompletions();
    int OnWrite();
    int OnWriteComplete();

    // What OnReadComplete does with the frame of a completed read (its size the frame's
    // length): answered, queued for the server or dropped. The packet is the send list's
    // (or the spare, whose frames are dropped); it goes back to the pool or the queue.
    // 0 when the session must end. Tests and benchmarks feed frames through it directly.
    int HandleFrame(CZRPacket* packet);

    // Adds the Ethernet header to a packet of the receive list as the writer does (IPv4
    // and IPv6 packets; ARP answers carry theirs); false for a packet that must not be
    // written (any other EtherType, or a size the buffer cannot hold).
    bool PrepareFrameForWrite(CZRPacket* packet) const;

    // The packet a read uses when the send pool is empty.
    CZRPacket* GetSparePacket() { return &m_sparePacket; }
    const std::array<uint8_t, 6>& GetAdapterMAC() const { return m_adapterMac; }
    const std::array<uint8_t, 6>& GetPeerMAC() const { return m_peerMac; }
    void SetAdapterMAC(const std::array<uint8_t, 6>& mac) { m_adapterMac = mac; }
    void SetPeerMAC(const std::array<uint8_t, 6>& mac) { m_peerMac = mac; }
    const std::string& GetIPv4Address() const { return m_ipv4Address; }
    const std::vector<std::string>& GetDNSList() const { return m_dnsList; }
    const std::vector<std::string>& GetRouteList() const { return m_routeList; }
    bool HasPendingRead() const { return m_pendingReadRecord != nullptr; }
    bool HasPendingWrite() const { return m_pendingWriteRecord != nullptr; }

    // The Internet checksum (RFC 1071) of the data, added to the initial sum; the
    // result in host order, to be stored big-endian.
    static uint16_t CheckSum(const uint8_t* data, uint32_t length, uint32_t initialSum);
    // The UDP checksum of the datagram at udp (its length from its header) under the
    // 20-byte IPv4 header at ip.
    static uint16_t UDPCheckSum(const uint8_t* ip, const uint8_t* udp);

private:
    void Init();
    int ReadPacket();
    int WritePacket();
    int ReplyARP(CZRPacket* packet);
    int NeighborAdvertisement(CZRPacket* packet, const std::array<uint8_t, 16>& source,
                              const std::array<uint8_t, 16>& destination,
                              const std::array<uint8_t, 16>& target);
    int ReplyDHCP(CZRPacket* packet);
    void CreateMACAddress(std::array<uint8_t, 6>& mac);
    // Keeps the adapter object's code of the first failure and records an adapter failure.
    void AdapterFailed();
    // A read frame the pump does not keep goes back to the send pool (the spare stays).
    void Drop(CZRPacket* packet);
    bool Queue(CZRPacket* packet);

    CZRPacketList* m_recvList = nullptr;      // not owned
    CZRSendPacketList* m_sendList = nullptr;  // not owned
    std::unique_ptr<CZRDriver> m_driver;
    std::optional<qv::platform::Event> m_readEvent;
    std::optional<qv::platform::Event> m_writeEvent;
    // The one read and the one write in flight use these records, frame after frame; a
    // pending one points at its record.
    ZR_OVERLAPPED m_readRecord;
    ZR_OVERLAPPED m_writeRecord;
    ZR_OVERLAPPED* m_pendingReadRecord = nullptr;
    CZRPacket* m_pendingWritePacket = nullptr;
    ZR_OVERLAPPED* m_pendingWriteRecord = nullptr;
    CZRPacket* m_pendingReadPacket = nullptr;
    HRESULT m_adapterError = S_OK;
    // Holds the largest frame the adapter sends, like a pool packet.
    CZRPacket m_sparePacket{CZRPacket::PACKET_BUFFER_SIZE};
    std::array<uint8_t, 6> m_adapterMac{};
    std::array<uint8_t, 6> m_peerMac{};
    std::string m_ipv4Address;
    std::optional<std::array<uint8_t, 4>> m_ipv4Bytes;  // the same, for the answers
    std::vector<std::string> m_dnsList;
    std::vector<std::string> m_routeList;
};
