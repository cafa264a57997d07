#pragma once

#include <string>
#include <vector>

#include "platform/base/result.h"

namespace qv::platform {

// The ipconfig commands the system runs: "/release" or "/renew" (also with "-"), and
// optionally the adapter's connection name; without a name every adapter with a DHCP
// client of ours.
struct IpconfigRequest {
    enum class Action { kRelease, kRenew };
    Action action = Action::kRelease;
    std::string adapter;  // empty: all
};

Result<IpconfigRequest> ParseIpconfigArguments(const std::vector<std::string>& args);

// The whole program: 0 when the DHCP client of the adapter took the request, else 1.
int RunIpconfig(const std::vector<std::string>& args);

}  // namespace qv::platform
