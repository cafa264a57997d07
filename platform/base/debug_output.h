#pragma once

#include <string_view>

namespace qv::platform {

// Where the debugger output goes on this platform: the standard error stream, which
// the service manager's journal collects. One write per text.
void WriteDebugOutput(std::string_view text);

}  // namespace qv::platform
