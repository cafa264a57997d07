#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qv::platform {

// The service manager's notification socket (NOTIFY_SOCKET): one datagram per state
// change, "READY=1", "STOPPING=1", "STATUS=...". Taken from the environment once and
// removed from it, so the programs this process starts do not report for it.
class SystemdNotifier {
public:
    // Null when the process was not started with a notification socket.
    static std::optional<SystemdNotifier> FromEnvironment();
    explicit SystemdNotifier(std::string socketPath) : path_(std::move(socketPath)) {}

    Status Send(std::string_view message) const;

private:
    std::string path_;  // '@' at the start stands for the abstract namespace
};

}  // namespace qv::platform
