/*
 * Turns device channel messages into datagrams and back. Both parsers go through ParseOne, which
 * checks the header, takes a view of the data and lets FieldsFit apply the rules of the type.
 * Encoding checks none of those rules, so a badly filled message is refused only by the side that
 * reads it. Views borrow the caller's bytes, while DeviceMessage owns a copy.
 */
#include "platform/netdev/device_message.h"

#include <algorithm>

namespace qv::platform {
namespace {

// Shifting makes the byte order independent of the machine: 0x01020304 is stored as 04 03 02 01.
void Put32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void Put64(uint8_t* out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Starts at the highest byte and shifts it up as lower ones join. Reading single bytes also means
// the input needs no alignment.
uint32_t Get32(const uint8_t* in) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | in[i];
    return value;
}

uint64_t Get64(const uint8_t* in) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | in[i];
    return value;
}

// Tests the raw number against the ends of the enum, so the operations must stay contiguous: 1 to
// 3 pass, 0 and 4 do not.
bool IsKnownOperation(uint32_t op) {
    return op >= static_cast<uint32_t>(HostOperation::kQuery) &&
           op <= static_cast<uint32_t>(HostOperation::kRestart);
}

// The per-type rules; the header's own checks are done.
bool FieldsFit(const DeviceMessageView& m) {
    const bool noData = m.data.empty();
    switch (m.type) {
        case DeviceMessageType::kRead:
            return m.code <= kMaxDeviceTransfer && m.aux == 0 && m.information == 0 && noData;
        case DeviceMessageType::kWrite:
            // The data needs no limit here: both parsers cap the datagram at kMaxDeviceMessage,
            // which leaves at most 65536 bytes after the header.
            return m.code == 0 && m.aux == 0 && m.information == 0;
        case DeviceMessageType::kDeviceControl:
            return m.aux <= kMaxDeviceTransfer && m.information == 0;
        case DeviceMessageType::kCancel:
            return m.code == 0 && m.aux == 0 && m.information == 0 && noData;
        case DeviceMessageType::kOpened:
            return m.aux == 0 && m.id == 0 && m.information == 0 && noData;
        case DeviceMessageType::kCompleted:
            // The count may exceed the data, since a finished write reports its bytes without
            // returning them. A count of 1500 with no data passes; 1500 bytes of data with a count
            // of 1000 do not.
            return m.aux == 0 && m.information <= kMaxDeviceTransfer && m.data.size() <= m.information;
        case DeviceMessageType::kControl:
            // The instance id must have 1 to 200 bytes. Bytes of 0x80 and above pass, so UTF-8
            // text gets through.
            return IsKnownOperation(m.code) && m.aux == 0 && m.information == 0 && !m.data.empty() &&
                   m.data.size() <= kMaxDeviceInstanceIdLength &&
                   std::none_of(m.data.begin(), m.data.end(), [](uint8_t c) { return c < 0x20; });
        case DeviceMessageType::kControlReply:
            return m.aux <= static_cast<uint32_t>(HostDeviceState::kStarted) && m.information == 0 && noData;
    }
    return false;
}

}  // namespace

DeviceMessageHeader EncodeDeviceMessageHeader(const DeviceMessageView& message) {
    // Zeroing the header also sets reserved bytes 2 and 3, which ParseOne requires to be 0.
    DeviceMessageHeader header{};
    header[0] = kDeviceMessageVersion;
    header[1] = static_cast<uint8_t>(message.type);
    Put32(&header[4], message.code);
    Put32(&header[8], message.aux);
    Put32(&header[12], static_cast<uint32_t>(message.data.size()));
    Put64(&header[16], message.id);
    Put64(&header[24], message.information);
    return header;
}

DeviceMessageHeader EncodeDeviceMessageHeader(const DeviceMessage& message) {
    return EncodeDeviceMessageHeader(
        DeviceMessageView{message.type, message.code, message.aux, message.id, message.information, message.data});
}

std::vector<uint8_t> EncodeDeviceMessage(const DeviceMessage& message) {
    DeviceMessageHeader header = EncodeDeviceMessageHeader(message);
    std::vector<uint8_t> bytes(kDeviceMessageHeaderSize + message.data.size());
    std::copy(header.begin(), header.end(), bytes.begin());
    std::copy(message.data.begin(), message.data.end(), bytes.begin() + kDeviceMessageHeaderSize);
    return bytes;
}

namespace {

// The message at the start of rest, and how many bytes it takes.
Result<size_t> ParseOne(std::span<const uint8_t> rest, DeviceMessageView& message) {
    const Error invalid{win32::kInvalidData};
    // Must come first: it covers the fixed header reads below and keeps the subtraction in the
    // length check from wrapping.
    if (rest.size() < kDeviceMessageHeaderSize) return invalid;
    const uint8_t* h = rest.data();
    if (h[0] != kDeviceMessageVersion) return invalid;
    if (h[1] < static_cast<uint8_t>(DeviceMessageType::kRead) ||
        h[1] > static_cast<uint8_t>(DeviceMessageType::kControlReply)) {
        return invalid;
    }
    if (h[2] != 0 || h[3] != 0) return invalid;
    const uint32_t length = Get32(h + 12);
    // With 100 bytes left, a length of up to 68 is accepted.
    if (length > rest.size() - kDeviceMessageHeaderSize) return invalid;
    message.type = static_cast<DeviceMessageType>(h[1]);
    message.code = Get32(h + 4);
    message.aux = Get32(h + 8);
    message.id = Get64(h + 16);
    message.information = Get64(h + 24);
    // Points into the datagram, so the view is valid only while that buffer is.
    message.data = rest.subspan(kDeviceMessageHeaderSize, length);
    if (!FieldsFit(message)) return invalid;
    return kDeviceMessageHeaderSize + length;
}

}  // namespace

Result<DeviceMessage> ParseDeviceMessage(std::span<const uint8_t> datagram) {
    const Error invalid{win32::kInvalidData};
    if (datagram.size() > kMaxDeviceMessage) return invalid;
    DeviceMessageView view;
    auto taken = ParseOne(datagram, view);
    if (!taken) return taken.error();
    // Bytes after the first message are refused here, while ParseDeviceBatch reads them as the
    // next message.
    if (*taken != datagram.size()) return invalid;
    return DeviceMessage{view.type, view.code, view.aux, view.id, view.information,
                         std::vector<uint8_t>(view.data.begin(), view.data.end())};
}

Status ParseDeviceBatch(std::span<const uint8_t> datagram, std::vector<DeviceMessageView>& messages) {
    messages.clear();
    if (datagram.empty() || datagram.size() > kMaxDeviceMessage) return Error{win32::kInvalidData};
    // Each round takes at least the 32 header bytes, so the loop ends. One bad message discards
    // the views already gathered.
    while (!datagram.empty()) {
        DeviceMessageView view;
        auto taken = ParseOne(datagram, view);
        if (!taken) {
            messages.clear();
            return taken.error();
        }
        messages.push_back(view);
        datagram = datagram.subspan(*taken);
    }
    return {};
}

bool DeviceBatch::Add(const DeviceMessageView& message) {
    const size_t size = kDeviceMessageHeaderSize + message.data.size();
    // Only a batch that already holds something is measured. At 65500 bytes, a message with 36
    // bytes of data just fits the limit of 65568, and one with 37 is turned away.
    if (count_ > 0 && bytes_.size() + size > kMaxDeviceMessage) return false;
    DeviceMessageHeader header = EncodeDeviceMessageHeader(message);
    bytes_.insert(bytes_.end(), header.begin(), header.end());
    bytes_.insert(bytes_.end(), message.data.begin(), message.data.end());
    ++count_;
    return true;
}

}  // namespace qv::platform
