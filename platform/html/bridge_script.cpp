#include "platform/html/bridge_script.h"

namespace qv::platform {

std::string_view BridgeScript() {
    for (const auto& [name, bytes] : EmbeddedBridgeFiles()) {
        if (name == "qvbridge.js") return bytes;
    }
    return {};
}

}  // namespace qv::platform
