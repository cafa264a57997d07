/*
 * Sends one operation to the driver host and turns its reply into a device state or an error. Each
 * call opens its own connection, sends a single message and reads a single one back, so the only
 * state calls share is the id counter.
 */
#include "platform/netdev/host_control.h"

#include <atomic>
#include <vector>

#include "platform/netdev/device_paths.h"
#include "platform/netdev/netdev_error.h"
#include "platform/netdev/seqpacket.h"

namespace qv::platform {

Result<HostDeviceState> AskDriverHost(HostOperation operation, std::string_view instanceId,
                                      std::chrono::milliseconds limit) {
    if (instanceId.empty() || instanceId.size() > kMaxDeviceInstanceIdLength)
        return Error{win32::kInvalidParameter};
    auto socket = SeqPacketSocket::Connect(HostControlSocketPath());
    if (!socket) {
        // A socket path that does not exist means that no host is running; other connect errors go
        // to the caller as they are.
        if (socket.error().win32 == win32::kFileNotFound) return Error{win32::kServiceNotActive};
        return socket.error();
    }
    // Atomic, since callers on several threads draw from it; the reply must carry the same id.
    static std::atomic<uint64_t> nextId{1};
    DeviceMessage request;
    request.type = DeviceMessageType::kControl;
    request.code = static_cast<uint32_t>(operation);
    request.id = nextId++;
    request.data.assign(instanceId.begin(), instanceId.end());
    auto header = EncodeDeviceMessageHeader(request);
    if (auto sent = socket->Send(header, request.data, true); !sent) return Error{win32::kServiceNotActive};

    std::vector<uint8_t> buffer(kMaxDeviceMessage);
    if (WaitForOne(socket->Readable(), limit) != 0) return Error{win32::kSemTimeout};
    auto received = socket->Receive(buffer);
    // Zero bytes mean that the host closed the connection without answering.
    if (!received || *received == 0) return Error{win32::kServiceNotActive};
    auto reply = ParseDeviceMessage(std::span(buffer).first(*received));
    if (!reply || reply->type != DeviceMessageType::kControlReply || reply->id != request.id)
        return Error{win32::kInvalidData};
    if (reply->code != 0) return Error{reply->code};
    return static_cast<HostDeviceState>(reply->aux);
}

}  // namespace qv::platform
