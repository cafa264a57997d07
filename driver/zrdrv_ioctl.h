#pragma once

// The adapter device as programs see it: its name, its I/O control codes and the
// statuses its requests complete with. Shared by the driver and the service's
// adapter control.

#include <cstdint>
#include <string_view>

// I/O control codes: device type, access, function and transfer method in one number.
constexpr uint32_t ZRDRV_CTL_CODE(uint32_t deviceType, uint32_t function, uint32_t method, uint32_t access) {
    return deviceType << 16 | access << 14 | function << 2 | method;
}
inline constexpr uint32_t ZRDRV_FILE_DEVICE_UNKNOWN = 0x22;
inline constexpr uint32_t ZRDRV_DEVICE_TYPE = 0x1F57;
inline constexpr uint32_t ZRDRV_METHOD_BUFFERED = 0;
inline constexpr uint32_t ZRDRV_FILE_ANY_ACCESS = 0;

// Input: a 4-byte flag, nonzero for disconnected; output: the flag back (at most the
// output buffer's length).
inline constexpr uint32_t IOCTL_ZRDRV_NOTIFY_CONNECT =
    ZRDRV_CTL_CODE(ZRDRV_FILE_DEVICE_UNKNOWN, 0x801, ZRDRV_METHOD_BUFFERED, ZRDRV_FILE_ANY_ACCESS);
// Returns its input, as much as the output buffer takes.
inline constexpr uint32_t IOCTL_ZRDRV_ECHO =
    ZRDRV_CTL_CODE(ZRDRV_DEVICE_TYPE, 0, ZRDRV_METHOD_BUFFERED, ZRDRV_FILE_ANY_ACCESS);
// Output: the adapter's current MAC address (6 bytes).
inline constexpr uint32_t IOCTL_ZRDRV_GET_MAC_ADDRESS =
    ZRDRV_CTL_CODE(ZRDRV_DEVICE_TYPE, 1, ZRDRV_METHOD_BUFFERED, ZRDRV_FILE_ANY_ACCESS);
// Input: a unicast, non-zero MAC address (6 bytes) that becomes the current address.
inline constexpr uint32_t IOCTL_ZRDRV_SET_MAC_ADDRESS =
    ZRDRV_CTL_CODE(ZRDRV_DEVICE_TYPE, 2, ZRDRV_METHOD_BUFFERED, ZRDRV_FILE_ANY_ACCESS);

static_assert(IOCTL_ZRDRV_NOTIFY_CONNECT == 0x00222004);
static_assert(IOCTL_ZRDRV_ECHO == 0x1F570000);
static_assert(IOCTL_ZRDRV_GET_MAC_ADDRESS == 0x1F570004);
static_assert(IOCTL_ZRDRV_SET_MAC_ADDRESS == 0x1F570008);

// The flag of IOCTL_ZRDRV_NOTIFY_CONNECT.
inline constexpr uint32_t ZRDRV_NOTIFY_CONNECTED = 0;
inline constexpr uint32_t ZRDRV_NOTIFY_DISCONNECTED = 1;

inline constexpr size_t ZRDRV_MAC_ADDRESS_LENGTH = 6;
// The largest frame a WRITE may carry with the largest EtherMTU setting.
inline constexpr size_t ZRDRV_MAX_FRAME_LENGTH = 4114;
inline constexpr size_t ZRDRV_ETHERNET_HEADER_LENGTH = 14;

// Names: the kernel's "\Device\" + prefix + instance id, the link "\DosDevices\" +
// prefix + instance id, opened by programs as "\\.\" + prefix + instance id. Each name
// holds at most 260 UTF-16 units.
inline constexpr std::u16string_view ZRDRV_DEFAULT_DEVICE_PREFIX = u"ZR32";
inline constexpr std::u16string_view ZRDRV_DEVICE_NAME_PREFIX = u"\\Device\\";
inline constexpr std::u16string_view ZRDRV_LINK_NAME_PREFIX = u"\\DosDevices\\";
inline constexpr std::string_view ZRDRV_USER_PATH_PREFIX = "\\\\.\\";
inline constexpr size_t ZRDRV_NAME_BUFFER_UNITS = 261;

// Statuses the device's requests complete with.
inline constexpr uint32_t STATUS_SUCCESS = 0x00000000;
inline constexpr uint32_t STATUS_PENDING = 0x00000103;
inline constexpr uint32_t STATUS_UNSUCCESSFUL = 0xC0000001;
inline constexpr uint32_t STATUS_INVALID_PARAMETER = 0xC000000D;
inline constexpr uint32_t STATUS_INVALID_DEVICE_REQUEST = 0xC0000010;
inline constexpr uint32_t STATUS_BUFFER_TOO_SMALL = 0xC0000023;
inline constexpr uint32_t STATUS_INSUFFICIENT_RESOURCES = 0xC000009A;
inline constexpr uint32_t STATUS_CANCELLED = 0xC0000120;

// The Windows error a program's failed device call reports for a request's status.
constexpr uint32_t ZrDrvWin32FromStatus(uint32_t status) {
    switch (status) {
        case STATUS_SUCCESS:
            return 0;
        case STATUS_PENDING:
            return 997;  // ERROR_IO_PENDING
        case STATUS_UNSUCCESSFUL:
            return 31;  // ERROR_GEN_FAILURE
        case STATUS_INVALID_PARAMETER:
            return 87;  // ERROR_INVALID_PARAMETER
        case STATUS_INVALID_DEVICE_REQUEST:
            return 1;  // ERROR_INVALID_FUNCTION
        case STATUS_BUFFER_TOO_SMALL:
            return 122;  // ERROR_INSUFFICIENT_BUFFER
        case STATUS_INSUFFICIENT_RESOURCES:
            return 1450;  // ERROR_NO_SYSTEM_RESOURCES
        case STATUS_CANCELLED:
            return 995;  // ERROR_OPERATION_ABORTED
        default:
            return 31;
    }
}
