#pragma once

#include <string_view>

namespace qv::platform {

// A Linux interface name: 1 to 15 bytes, no '/', ':' or blank, not "." or "..".
bool IsValidInterfaceName(std::string_view name);

}  // namespace qv::platform
