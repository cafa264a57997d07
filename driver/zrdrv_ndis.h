/*
 * Supplies the numeric contract between the miniport and NDIS as compile-time constants, with no
 * state or code of its own. The stack picks an item by OID, the handlers answer with a status, and
 * the flag groups are ORed into masks such as ZRDRV_PACKET_FILTERS and ZRDRV_MAC_OPTIONS. NDIS
 * compares the raw numbers, so a changed value still compiles but breaks the exchange.
 */
#pragma once

// The network stack's numbers the driver answers with: statuses, object identifiers
// and flags, as publicly defined for NDIS 5.

#include <cstdint>

#include "driver/zrdrv_ioctl.h"

using NDIS_STATUS = uint32_t;
using NDIS_OID = uint32_t;

inline constexpr NDIS_STATUS NDIS_STATUS_SUCCESS = 0x00000000;
// The top two bits give the severity, and here they are 00 as for success, so a severity test
// can't tell the two apart; compare with this value explicitly.
inline constexpr NDIS_STATUS NDIS_STATUS_PENDING = 0x00000103;
// Severity 01, informational: the connect and disconnect codes are indicated to the stack as
// events, not returned as the result of a request.
inline constexpr NDIS_STATUS NDIS_STATUS_MEDIA_CONNECT = 0x4001000B;
inline constexpr NDIS_STATUS NDIS_STATUS_MEDIA_DISCONNECT = 0x4001000C;
inline constexpr NDIS_STATUS NDIS_STATUS_FAILURE = 0xC0000001;
inline constexpr NDIS_STATUS NDIS_STATUS_RESOURCES = 0xC000009A;
inline constexpr NDIS_STATUS NDIS_STATUS_NOT_SUPPORTED = 0xC00000BB;
inline constexpr NDIS_STATUS NDIS_STATUS_REQUEST_ABORTED = 0xC001000C;
inline constexpr NDIS_STATUS NDIS_STATUS_INVALID_LENGTH = 0xC0010014;
inline constexpr NDIS_STATUS NDIS_STATUS_BUFFER_TOO_SHORT = 0xC0010016;
inline constexpr NDIS_STATUS NDIS_STATUS_INVALID_OID = 0xC0010017;
inline constexpr NDIS_STATUS NDIS_STATUS_UNSUPPORTED_MEDIA = 0xC0010019;
inline constexpr NDIS_STATUS NDIS_STATUS_NO_CABLE = 0xC001001F;

inline constexpr uint32_t NDIS_ERROR_CODE_OUT_OF_RESOURCES = 0xC0001389;

// General objects.
inline constexpr NDIS_OID OID_GEN_SUPPORTED_LIST = 0x00010101;
// An OID reads by bytes: 0x01020103 is 01 for Ethernet, 02 for statistics, 01 for the mandatory
// set and 03 for the item.
inline constexpr NDIS_OID OID_GEN_HARDWARE_STATUS = 0x00010102;
inline constexpr NDIS_OID OID_GEN_MEDIA_SUPPORTED = 0x00010103;
inline constexpr NDIS_OID OID_GEN_MEDIA_IN_USE = 0x00010104;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_LOOKAHEAD = 0x00010105;
// Excludes the 14-byte Ethernet header, which OID_GEN_MAXIMUM_TOTAL_SIZE includes: 1500 here goes
// with 1514 there.
inline constexpr NDIS_OID OID_GEN_MAXIMUM_FRAME_SIZE = 0x00010106;
// Counted in units of 100 bit/s, so 10 Mbit/s is 100000.
inline constexpr NDIS_OID OID_GEN_LINK_SPEED = 0x00010107;
inline constexpr NDIS_OID OID_GEN_TRANSMIT_BUFFER_SPACE = 0x00010108;
inline constexpr NDIS_OID OID_GEN_RECEIVE_BUFFER_SPACE = 0x00010109;
inline constexpr NDIS_OID OID_GEN_TRANSMIT_BLOCK_SIZE = 0x0001010A;
inline constexpr NDIS_OID OID_GEN_RECEIVE_BLOCK_SIZE = 0x0001010B;
inline constexpr NDIS_OID OID_GEN_VENDOR_ID = 0x0001010C;
inline constexpr NDIS_OID OID_GEN_VENDOR_DESCRIPTION = 0x0001010D;
inline constexpr NDIS_OID OID_GEN_CURRENT_PACKET_FILTER = 0x0001010E;
inline constexpr NDIS_OID OID_GEN_CURRENT_LOOKAHEAD = 0x0001010F;
inline constexpr NDIS_OID OID_GEN_DRIVER_VERSION = 0x00010110;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_TOTAL_SIZE = 0x00010111;
inline constexpr NDIS_OID OID_GEN_PROTOCOL_OPTIONS = 0x00010112;
inline constexpr NDIS_OID OID_GEN_MAC_OPTIONS = 0x00010113;
inline constexpr NDIS_OID OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_SEND_PACKETS = 0x00010115;
// The vendor's own version, while OID_GEN_DRIVER_VERSION gives the NDIS version, 0x0500 for 5.0.
// ZrDrvSupportedOids places it before 0x0001010E, so that list isn't sorted by value.
inline constexpr NDIS_OID OID_GEN_VENDOR_DRIVER_VERSION = 0x00010116;
// General statistics.
inline constexpr NDIS_OID OID_GEN_XMIT_OK = 0x00020101;
inline constexpr NDIS_OID OID_GEN_RCV_OK = 0x00020102;
inline constexpr NDIS_OID OID_GEN_XMIT_ERROR = 0x00020103;
inline constexpr NDIS_OID OID_GEN_RCV_ERROR = 0x00020104;
inline constexpr NDIS_OID OID_GEN_RCV_NO_BUFFER = 0x00020105;
// Ethernet objects and statistics.
inline constexpr NDIS_OID OID_802_3_PERMANENT_ADDRESS = 0x01010101;
inline constexpr NDIS_OID OID_802_3_CURRENT_ADDRESS = 0x01010102;
inline constexpr NDIS_OID OID_802_3_MULTICAST_LIST = 0x01010103;
inline constexpr NDIS_OID OID_802_3_MAXIMUM_LIST_SIZE = 0x01010104;
inline constexpr NDIS_OID OID_802_3_RCV_ERROR_ALIGNMENT = 0x01020101;
inline constexpr NDIS_OID OID_802_3_XMIT_ONE_COLLISION = 0x01020102;
inline constexpr NDIS_OID OID_802_3_XMIT_MORE_COLLISIONS = 0x01020103;
// Power management.
inline constexpr NDIS_OID OID_PNP_CAPABILITIES = 0xFD010100;
inline constexpr NDIS_OID OID_PNP_SET_POWER = 0xFD010101;
inline constexpr NDIS_OID OID_PNP_QUERY_POWER = 0xFD010102;

inline constexpr uint32_t NdisMedium802_3 = 0;
inline constexpr uint32_t NdisHardwareStatusReady = 0;
inline constexpr uint32_t NdisInterfaceInternal = 0;
// Power states count from 1 because 0 means unspecified; a zeroed field is therefore not D0.
inline constexpr uint32_t NdisDeviceStateD0 = 1;

// Tells NDIS not to serialize calls into the miniport, which then has to protect its queues and
// state with its own locks.
inline constexpr uint32_t NDIS_ATTRIBUTE_DESERIALIZE = 0x20;
inline constexpr uint32_t NDIS_ATTRIBUTE_NO_HALT_ON_SUSPEND = 0x40;

inline constexpr uint32_t NDIS_PACKET_TYPE_DIRECTED = 0x01;
inline constexpr uint32_t NDIS_PACKET_TYPE_MULTICAST = 0x02;
inline constexpr uint32_t NDIS_PACKET_TYPE_ALL_MULTICAST = 0x04;
inline constexpr uint32_t NDIS_PACKET_TYPE_BROADCAST = 0x08;
// Absent from ZRDRV_PACKET_FILTERS, whose bits add up to 0x2F.
inline constexpr uint32_t NDIS_PACKET_TYPE_SOURCE_ROUTING = 0x10;
inline constexpr uint32_t NDIS_PACKET_TYPE_PROMISCUOUS = 0x20;

inline constexpr uint32_t NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA = 0x01;
inline constexpr uint32_t NDIS_MAC_OPTION_TRANSFERS_NOT_PEND = 0x04;
// Leaves loopback of sent packets to NDIS.
inline constexpr uint32_t NDIS_MAC_OPTION_NO_LOOPBACK = 0x08;

// Media state values of the adapter.
inline constexpr uint32_t NdisMediaStateConnected = 0;
// Nonzero means disconnected, so a bare truth test on the state reads inverted.
inline constexpr uint32_t NdisMediaStateDisconnected = 1;
