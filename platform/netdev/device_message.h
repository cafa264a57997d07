#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/base/result.h"

namespace qv::platform {

// The messages of the device channel (a program and the driver host, one seqpacket
// socket per open handle) and of the host's control socket. Each message is one
// datagram: a 32-byte little-endian header, then the data.
//
//   offset size
//        0    1  version (kDeviceMessageVersion)
//        1    1  type
//        2    2  reserved, 0
//        4    4  code        read: length; device control: control code; opened and
//                            completed: the driver's status; control: the operation;
//                            control reply: the Windows error
//        8    4  aux         device control: output length; control reply: the state
//       12    4  reserved, 0
//       16    8  id          the request's id, chosen by the program
//       24    8  information completed: the byte count
//       32       data        write: the frame; device control: the input; completed:
//                            what a read or device control returns; control: the
//                            device's instance id (UTF-8)
enum class DeviceMessageType : uint8_t {
    kRead = 1,           // program -> host
    kWrite = 2,          // program -> host
    kDeviceControl = 3,  // program -> host
    kCancel = 4,         // program -> host
    kOpened = 5,         // host -> program, the first message of a connection
    kCompleted = 6,      // host -> program, once per request
    kControl = 7,        // manager -> host control socket
    kControlReply = 8,   // host -> manager
};

inline constexpr uint8_t kDeviceMessageVersion = 1;
inline constexpr size_t kDeviceMessageHeaderSize = 32;
// The most a read, a write or a device control may carry; the driver refuses far less.
inline constexpr size_t kMaxDeviceTransfer = 65536;
inline constexpr size_t kMaxDeviceMessage = kDeviceMessageHeaderSize + kMaxDeviceTransfer;
inline constexpr size_t kMaxDeviceInstanceIdLength = 200;

// What a control message asks of the host about one device.
enum class HostOperation : uint32_t {
    kQuery = 1,    // is the device started?
    kApply = 2,    // bring the device to the state its record in the device store gives
    kRestart = 3,  // stop and start a started device (its parameters are read again)
};

// The state a control reply reports.
enum class HostDeviceState : uint32_t { kStopped = 0, kStarted = 1 };

struct DeviceMessage {
    DeviceMessageType type = DeviceMessageType::kRead;
    uint32_t code = 0;
    uint32_t aux = 0;
    uint64_t id = 0;
    uint64_t information = 0;
    std::vector<uint8_t> data;

    bool operator==(const DeviceMessage&) const = default;
};

using DeviceMessageHeader = std::array<uint8_t, kDeviceMessageHeaderSize>;

// The header of a message; its data follows it in the same datagram.
DeviceMessageHeader EncodeDeviceMessageHeader(const DeviceMessage& message);
// Header and data in one buffer.
std::vector<uint8_t> EncodeDeviceMessage(const DeviceMessage& message);

// Reads one datagram. kInvalidData for anything this side did not expect: a short or
// oversized datagram, another version, reserved bits set, a field outside its range
// for the type, or data where the type carries none.
Result<DeviceMessage> ParseDeviceMessage(std::span<const uint8_t> datagram);

}  // namespace qv::platform
