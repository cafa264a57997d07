#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/base/result.h"

namespace qv::platform {

// The messages of the device channel (a program and the driver host, one seqpacket
// socket per open handle) and of the host's control socket. A message is a 32-byte
// little-endian header, then its data:
//
//   offset size
//        0    1  version (kDeviceMessageVersion)
//        1    1  type
//        2    2  reserved, 0
//        4    4  code        read: length; device control: control code; opened and
//                            completed: the driver's status; control: the operation;
//                            control reply: the Windows error
//        8    4  aux         device control: output length; control reply: the state
//       12    4  length      of the data that follows
//       16    8  id          the request's id, chosen by the program; 0 for a posted
//                            write, which is answered only when it fails
//       24    8  information completed: the byte count
//       32       data        write: the frame; device control: the input; completed:
//                            what a read or device control returns; control: the
//                            device's instance id (UTF-8)
//
// On a device connection a datagram carries one message or a batch of them back to
// back (up to kMaxDeviceMessage bytes in all), so that many reads, writes or
// completions cost one system call and one wake-up on each side. Control messages go
// one a datagram.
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

inline constexpr uint8_t kDeviceMessageVersion = 2;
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

// A message as it lies in a datagram: the data is not copied.
struct DeviceMessageView {
    DeviceMessageType type = DeviceMessageType::kRead;
    uint32_t code = 0;
    uint32_t aux = 0;
    uint64_t id = 0;
    uint64_t information = 0;
    std::span<const uint8_t> data;
};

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
DeviceMessageHeader EncodeDeviceMessageHeader(const DeviceMessageView& message);
// Header and data in one buffer.
std::vector<uint8_t> EncodeDeviceMessage(const DeviceMessage& message);

// Reads a datagram of exactly one message. kInvalidData for anything this side did not
// expect: a short or oversized datagram, another version, reserved bits set, a data
// length other than what follows, a field outside its range for the type, or data
// where the type carries none.
Result<DeviceMessage> ParseDeviceMessage(std::span<const uint8_t> datagram);

// Reads every message of a datagram into views of it, in order; kInvalidData (and no
// message) when any of them is refused, or when the datagram is empty or oversized.
Status ParseDeviceBatch(std::span<const uint8_t> datagram, std::vector<DeviceMessageView>& messages);

// A datagram being filled with messages. Its memory is kept across Clear, so a batch
// that is reused allocates nothing once it has grown.
class DeviceBatch {
public:
    // False (and nothing added) when the message would take the datagram past
    // kMaxDeviceMessage; an empty batch takes any message the parser accepts.
    bool Add(const DeviceMessageView& message);
    std::span<const uint8_t> Bytes() const { return bytes_; }
    size_t Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    void Clear() {
        bytes_.clear();
        count_ = 0;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

}  // namespace qv::platform
