#pragma once

// qvdrv: an Ethernet miniport without hardware. The frames the stack sends through an
// adapter wait in a short queue for the service's READ requests on the adapter's
// device; every WRITE request carries one frame that is indicated to the stack as
// received.

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "driver/zrdrv_ioctl.h"
#include "driver/zrdrv_ndis.h"
#include "platform/ndis/config.h"
#include "platform/ndis/io.h"
#include "platform/ndis/list.h"
#include "platform/ndis/memory.h"
#include "platform/ndis/miniport.h"
#include "platform/ndis/sync.h"
#include "platform/ndis/timer.h"

namespace ndis = qv::platform::ndis;

// Pool tag of everything the driver allocates ("ZR32" as it reads in a memory dump).
inline constexpr uint32_t ZRDRV_POOL_TAG = '2' << 24 | '3' << 16 | 'R' << 8 | 'Z';

// The built-in (permanent) MAC address of every adapter.
inline constexpr uint8_t ZRDRV_PERMANENT_ADDRESS[ZRDRV_MAC_ADDRESS_LENGTH] = {0x02, 0x3C, 0xA9,
                                                                              0x00, 0x03, 0x00};

// The maker's name answered for OID_GEN_VENDOR_DESCRIPTION: 14 characters and a NUL.
inline constexpr char ZRDRV_VENDOR_DESCRIPTION[] = "Quvonet Tunnel";
static_assert(sizeof(ZRDRV_VENDOR_DESCRIPTION) == 15);

inline constexpr uint32_t ZRDRV_VENDOR_DRIVER_VERSION = 0x00010000;
inline constexpr uint16_t ZRDRV_NDIS_DRIVER_VERSION = 0x0500;
inline constexpr uint32_t ZRDRV_MAXIMUM_LIST_SIZE = 32;
inline constexpr uint32_t ZRDRV_PACKET_FILTERS = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_MULTICAST |
                                                 NDIS_PACKET_TYPE_ALL_MULTICAST | NDIS_PACKET_TYPE_BROADCAST |
                                                 NDIS_PACKET_TYPE_PROMISCUOUS;
inline constexpr uint32_t ZRDRV_MAC_OPTIONS =
    NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA | NDIS_MAC_OPTION_TRANSFERS_NOT_PEND | NDIS_MAC_OPTION_NO_LOOPBACK;

// Adapter flags.
inline constexpr uint32_t ZRDRV_FLAG_LOOKASIDE_INITIALIZED = 0x20;

// Values of the out-of-resources error log entry: which receive resource failed.
inline constexpr uint32_t ZRDRV_ERRLOG_BUFFER_POOL = 1028;
inline constexpr uint32_t ZRDRV_ERRLOG_PACKET_POOL = 1030;
inline constexpr uint32_t ZRDRV_ERRLOG_RECEIVE_BUFFER = 1032;

inline constexpr uint32_t ZRDRV_PROTOCOL_RESERVED_LENGTH = 32;
// How many READ requests may wait at once; the service keeps one.
inline constexpr uint32_t ZRDRV_MAX_PENDING_READS = 64;

// A counted UTF-16 string in pool memory owned by the adapter.
struct ZRDRV_STRING {
    uint16_t Length = 0;  // bytes, without the terminator
    uint16_t MaximumLength = 0;
    char16_t* Buffer = nullptr;

    std::u16string_view View() const { return {Buffer ? Buffer : u"", Length / sizeof(char16_t)}; }
};

// A receive buffer: carries no frame (WRITEs are indicated from their own buffer) but
// is made and given back with the adapter.
struct ZRDRV_RCV_BUFFER {
    ZRDRV_RCV_BUFFER* Next;
    ndis::Packet* Packet;
    // EtherMTU + 1 data bytes follow.
};

// One adapter.
struct ZRDRV_ADAPTER {
    ndis::MiniportAdapter* MiniportAdapterHandle = nullptr;
    uint32_t Flags = 0;
    uint8_t PermanentAddress[ZRDRV_MAC_ADDRESS_LENGTH] = {};
    uint8_t CurrentAddress[ZRDRV_MAC_ADDRESS_LENGTH] = {};  // under MediaLock

    // The send queue, under ReadLock.
    uint32_t QueuedSendCount = 0;
    ndis::Packet* SendQueueHead = nullptr;
    ndis::Packet* SendQueueTail = nullptr;

    ndis::PacketPool RecvPacketPool;
    ndis::BufferPool RecvBufferPool;

    ndis::SpinLock MediaLock;  // MediaState, OpenFlag, CurrentAddress
    uint32_t CurrentLookahead = 0;

    std::atomic<uint64_t> TransmitOkCount{0};
    std::atomic<uint64_t> ReceiveOkCount{0};
    std::atomic<uint32_t> TransmitErrorCount{0};
    std::atomic<uint32_t> ReceiveErrorCount{0};
    std::atomic<uint32_t> ReceiveNoBufferCount{0};

    uint32_t MediaState = NdisMediaStateDisconnected;
    uint32_t DevicePowerState = 0;
    uint32_t OtherPowerState = 0;

    ndis::SpinLock ReadLock;   // the send queue, the pending READ list, WatchdogArmed, Halting
    ndis::SpinLock WriteLock;  // the start and the completion of WRITE requests

    // The device (its object is also the registration's handle).
    ndis::DeviceObject* DeviceObject = nullptr;
    ndis::ListEntry PendingReadList;
    uint32_t PendingReadCount = 0;

    ZRDRV_STRING InstanceId;  // NetCfgInstanceId, upper-cased
    uint32_t TxNum = 0;
    uint32_t RxNum = 0;
    ZRDRV_RCV_BUFFER* FreeRecvBuffers = nullptr;
    ndis::LookasideList RecvBufferLookaside;
    uint32_t MTU = 0;
    uint16_t LinkSpeed = 0;
    uint32_t TxTime = 0;
    uint8_t OpenFlag = 0;
    ndis::Timer SendWatchdogTimer;
    uint8_t WatchdogArmed = 0;
    uint32_t EtherMTU = 0;
    ZRDRV_STRING DeviceNamePrefix;  // OpenDevName
    ZRDRV_ADAPTER* NextAdapter = nullptr;

    // Dispatch and cancel routines hold a reference while they use the adapter; the
    // halt waits them out before freeing it.
    ndis::Rundown RundownRef;
    // Set by the halt: READ requests are refused from then on.
    bool Halting = false;
    // Keeps media state indications in the order the state changed.
    ndis::SpinLock MediaIndicateLock;
};

// One registry parameter.
struct ZRDRV_PARAM {
    const char* Name;
    bool Mandatory;
    void* (*Field)(ZRDRV_ADAPTER* adapter);
    uint32_t Size;  // bytes of the field: 1, 2 or 4
    uint32_t Default;
    uint32_t Minimum;
    uint32_t Maximum;
    bool BetweenTakesDefault;  // a value strictly inside the range gives the default
};

inline constexpr size_t ZRDRV_PARAM_COUNT = 6;
extern const ZRDRV_PARAM ZrDrvParameters[ZRDRV_PARAM_COUNT];
inline constexpr const char* ZRDRV_OPEN_DEV_NAME = "OpenDevName";
inline constexpr const char* ZRDRV_NET_CFG_INSTANCE_ID = "NetCfgInstanceId";

// The OIDs the driver answers, in the order of OID_GEN_SUPPORTED_LIST.
inline constexpr NDIS_OID ZrDrvSupportedOids[] = {
    OID_GEN_SUPPORTED_LIST,
    OID_GEN_HARDWARE_STATUS,
    OID_GEN_MEDIA_SUPPORTED,
    OID_GEN_MEDIA_IN_USE,
    OID_GEN_MAXIMUM_LOOKAHEAD,
    OID_GEN_MAXIMUM_FRAME_SIZE,
    OID_GEN_LINK_SPEED,
    OID_GEN_TRANSMIT_BUFFER_SPACE,
    OID_GEN_RECEIVE_BUFFER_SPACE,
    OID_GEN_TRANSMIT_BLOCK_SIZE,
    OID_GEN_RECEIVE_BLOCK_SIZE,
    OID_GEN_VENDOR_ID,
    OID_GEN_VENDOR_DESCRIPTION,
    OID_GEN_VENDOR_DRIVER_VERSION,
    OID_GEN_CURRENT_PACKET_FILTER,
    OID_GEN_CURRENT_LOOKAHEAD,
    OID_GEN_DRIVER_VERSION,
    OID_GEN_MAXIMUM_TOTAL_SIZE,
    OID_GEN_PROTOCOL_OPTIONS,
    OID_GEN_MAC_OPTIONS,
    OID_GEN_MEDIA_CONNECT_STATUS,
    OID_GEN_MAXIMUM_SEND_PACKETS,
    OID_GEN_XMIT_OK,
    OID_GEN_RCV_OK,
    OID_GEN_XMIT_ERROR,
    OID_GEN_RCV_ERROR,
    OID_GEN_RCV_NO_BUFFER,
    OID_802_3_PERMANENT_ADDRESS,
    OID_802_3_CURRENT_ADDRESS,
    OID_802_3_MULTICAST_LIST,
    OID_802_3_MAXIMUM_LIST_SIZE,
    OID_802_3_RCV_ERROR_ALIGNMENT,
    OID_802_3_XMIT_ONE_COLLISION,
    OID_802_3_XMIT_MORE_COLLISIONS,
    OID_PNP_CAPABILITIES,
    OID_PNP_SET_POWER,
    OID_PNP_QUERY_POWER,
};
static_assert(sizeof(ZrDrvSupportedOids) == 148);

// The driver's process-wide state: its registration and the list of its adapters.
struct ZRDRV_GLOBALS {
    ndis::DriverObject* WrapperHandle = nullptr;
    ndis::SpinLock AdapterListLock;
    ZRDRV_ADAPTER* AdapterList = nullptr;  // newest first
};
extern ZRDRV_GLOBALS g_ZrDrv;

// The miniport.
NDIS_STATUS DriverEntry(ndis::DriverObject* driverObject, std::u16string_view registryPath);
NDIS_STATUS ZrDrvInitialize(uint32_t* selectedMediumIndex, std::span<const uint32_t> mediumArray,
                            ndis::MiniportAdapter* miniportAdapterHandle,
                            const ndis::ConfigSource* configuration);
void ZrDrvHalt(void* miniportAdapterContext);
NDIS_STATUS ZrDrvReset(bool* addressingReset, void* miniportAdapterContext);
NDIS_STATUS ZrDrvQueryInformation(void* miniportAdapterContext, NDIS_OID oid, std::span<uint8_t> buffer,
                                  uint32_t* bytesWritten, uint32_t* bytesNeeded);
NDIS_STATUS ZrDrvSetInformation(void* miniportAdapterContext, NDIS_OID oid, std::span<const uint8_t> buffer,
                                uint32_t* bytesRead, uint32_t* bytesNeeded);
NDIS_STATUS ZrDrvReadParameters(ZRDRV_ADAPTER* adapter, const ndis::ConfigSource* configuration);
// True for an address an adapter may use as its own: unicast and not all zero.
bool ZrDrvIsUsableAddress(const uint8_t* address);

// The device and the frame queues.
NDIS_STATUS ZrDrvRegisterDevice(ZRDRV_ADAPTER* adapter);
uint32_t ZrDrvDispatchCreate(ndis::DeviceObject* deviceObject, ndis::Irp* irp);
uint32_t ZrDrvDispatchCleanup(ndis::DeviceObject* deviceObject, ndis::Irp* irp);
uint32_t ZrDrvDispatchClose(ndis::DeviceObject* deviceObject, ndis::Irp* irp);
uint32_t ZrDrvDispatchDeviceControl(ndis::DeviceObject* deviceObject, ndis::Irp* irp);
uint32_t ZrDrvDispatchRead(ndis::DeviceObject* deviceObject, ndis::Irp* irp);
uint32_t ZrDrvDispatchWrite(ndis::DeviceObject* deviceObject, ndis::Irp* irp);
void ZrDrvSendPackets(void* miniportAdapterContext, std::span<ndis::Packet* const> packets);
void ZrDrvSetMediaState(ZRDRV_ADAPTER* adapter, uint32_t disconnected);
void ZrDrvDeliverSends(ZRDRV_ADAPTER* adapter);
void ZrDrvAbortSends(ZRDRV_ADAPTER* adapter);
void ZrDrvFailPendingReads(ZRDRV_ADAPTER* adapter);
uint32_t ZrDrvIndicateWrite(ZRDRV_ADAPTER* adapter, ndis::Irp* irp);
void ZrDrvCancelRead(ndis::DeviceObject* deviceObject, ndis::Irp* irp);
void ZrDrvSendWatchdog(void* context);

// The adapter that owns a device object, with a rundown reference; null when none.
ZRDRV_ADAPTER* ZrDrvReferenceAdapter(ndis::DeviceObject* deviceObject);
void ZrDrvDereferenceAdapter(ZRDRV_ADAPTER* adapter);
