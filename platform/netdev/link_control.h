#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/base/result.h"

namespace qv::platform {

// What to change on a network interface; unset fields stay as they are.
struct LinkSettings {
    std::optional<uint32_t> mtu;
    std::optional<std::array<uint8_t, 6>> address;
    std::optional<std::string> alias;  // at most kMaxLinkAliasLength bytes; empty clears it
    std::optional<bool> up;
};

inline constexpr size_t kMaxLinkAliasLength = 255;

// The interface's index; kFileNotFound when there is no such interface.
Result<uint32_t> LinkIndex(const std::string& name);

// Applies the settings in one rtnetlink request (the address and MTU before the
// state). kFileNotFound when there is no such interface, kInvalidParameter for an
// alias that is too long; otherwise the kernel's refusal.
Status ChangeLink(const std::string& name, const LinkSettings& settings);

// The kernel's answer to a request: 0 or its errno. kInvalidData when the answer is
// not an acknowledgement of the request with this sequence number.
Result<int> ParseNetlinkAck(std::span<const uint8_t> datagram, uint32_t sequence);

}  // namespace qv::platform
