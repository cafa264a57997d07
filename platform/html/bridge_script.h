#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace qv::platform {

// The page side of the bridge (qvbridge.js), served beside every page.
std::string_view BridgeScript();

// The files built into the program (generated from platform/html's page folders).
std::vector<std::pair<std::string_view, std::string_view>> EmbeddedBridgeFiles();

}  // namespace qv::platform
