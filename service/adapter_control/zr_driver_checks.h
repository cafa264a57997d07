#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/format.h"
#include "platform/iphelper/ip_address.h"
#include "platform/iphelper/ip_helper.h"

// The adapter control's pure checks: what they decide depends only on their arguments.

// Whether the request collides with a row of the IPv4 table, under the shorter mask.
bool CollidesV4(const std::vector<qv::platform::RouteRow>& table, const qv::platform::IpPrefix& request);

// The private IPv4 addresses the IPv6 mode may take, in the order they are tried.
const std::vector<std::string>& CandidateAddresses();
// The first candidate that collides with no row; nullopt when each does.
std::optional<std::string> ChooseSecondAddress(const std::vector<qv::platform::RouteRow>& table);

// Whether an adapter description is ours: it holds "Quvo LAN Adapter" followed by
// nothing, or by no letter up to the end or a "-".
bool IsAdapterDescription(const std::string& description);

// Whether a name may stand in double quotes on a command line: no quote, no control
// character.
bool IsSafeName(std::string_view text);

// The longest netsh command line, with its terminator (in UTF-16 units).
inline constexpr size_t NETSH_COMMAND_MAX = 256;
// "interface ipv6 ..." argument texts as netsh gets them; empty when one would exceed
// the command buffer or a name holds a quote or a control character.
std::string NetshText(const char* format, const std::vector<qv::platform::FormatArg>& args);

// 1 XP, 2 2000, 3 2003, 4 Vista (or not NT), 5 other, 0 Windows 7 and later 6.x.
int ClassifyOS(bool nt, uint32_t major, uint32_t minor);
