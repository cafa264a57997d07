#include "platform/netdev/device_message.h"

#include <algorithm>

namespace qv::platform {
namespace {

void Put32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void Put64(uint8_t* out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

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

bool IsKnownOperation(uint32_t op) {
    return op >= static_cast<uint32_t>(HostOperation::kQuery) &&
           op <= static_cast<uint32_t>(HostOperation::kRestart);
}

// The per-type rules; the header's own checks are done.
bool FieldsFit(const DeviceMessage& m) {
    const bool noData = m.data.empty();
    switch (m.type) {
        case DeviceMessageType::kRead:
            return m.code <= kMaxDeviceTransfer && m.aux == 0 && m.information == 0 && noData;
        case DeviceMessageType::kWrite:
            return m.code == 0 && m.aux == 0 && m.information == 0;
        case DeviceMessageType::kDeviceControl:
            return m.aux <= kMaxDeviceTransfer && m.information == 0;
        case DeviceMessageType::kCancel:
            return m.code == 0 && m.aux == 0 && m.information == 0 && noData;
        case DeviceMessageType::kOpened:
            return m.aux == 0 && m.id == 0 && m.information == 0 && noData;
        case DeviceMessageType::kCompleted:
            return m.aux == 0 && m.information <= kMaxDeviceTransfer && m.data.size() <= m.information;
        case DeviceMessageType::kControl:
            return IsKnownOperation(m.code) && m.aux == 0 && m.information == 0 && !m.data.empty() &&
                   m.data.size() <= kMaxDeviceInstanceIdLength &&
                   std::none_of(m.data.begin(), m.data.end(), [](uint8_t c) { return c < 0x20; });
        case DeviceMessageType::kControlReply:
            return m.aux <= static_cast<uint32_t>(HostDeviceState::kStarted) && m.information == 0 && noData;
    }
    return false;
}

}  // namespace

DeviceMessageHeader EncodeDeviceMessageHeader(const DeviceMessage& message) {
    DeviceMessageHeader header{};
    header[0] = kDeviceMessageVersion;
    header[1] = static_cast<uint8_t>(message.type);
    Put32(&header[4], message.code);
    Put32(&header[8], message.aux);
    Put64(&header[16], message.id);
    Put64(&header[24], message.information);
    return header;
}

std::vector<uint8_t> EncodeDeviceMessage(const DeviceMessage& message) {
    DeviceMessageHeader header = EncodeDeviceMessageHeader(message);
    std::vector<uint8_t> bytes(kDeviceMessageHeaderSize + message.data.size());
    std::copy(header.begin(), header.end(), bytes.begin());
    std::copy(message.data.begin(), message.data.end(), bytes.begin() + kDeviceMessageHeaderSize);
    return bytes;
}

Result<DeviceMessage> ParseDeviceMessage(std::span<const uint8_t> datagram) {
    const Error invalid{win32::kInvalidData};
    if (datagram.size() < kDeviceMessageHeaderSize || datagram.size() > kMaxDeviceMessage) return invalid;
    const uint8_t* h = datagram.data();
    if (h[0] != kDeviceMessageVersion) return invalid;
    if (h[1] < static_cast<uint8_t>(DeviceMessageType::kRead) ||
        h[1] > static_cast<uint8_t>(DeviceMessageType::kControlReply)) {
        return invalid;
    }
    if (h[2] != 0 || h[3] != 0 || Get32(h + 12) != 0) return invalid;

    DeviceMessage message;
    message.type = static_cast<DeviceMessageType>(h[1]);
    message.code = Get32(h + 4);
    message.aux = Get32(h + 8);
    message.id = Get64(h + 16);
    message.information = Get64(h + 24);
    message.data.assign(datagram.begin() + kDeviceMessageHeaderSize, datagram.end());
    if (!FieldsFit(message)) return invalid;
    return message;
}

}  // namespace qv::platform
