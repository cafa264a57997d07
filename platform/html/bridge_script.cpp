/*
 * Finds the bridge script among the embedded files by name, and copies the embedded prompt pages
 * once, on first use, into an in-memory source that every later caller shares.
 */
#include "platform/html/bridge_script.h"

#include <map>
#include <string>

#include "platform/html/page_source.h"

namespace qv::platform {

std::string_view BridgeScript() {
    for (const auto& [name, bytes] : EmbeddedBridgeFiles()) {
        if (name == "qvbridge.js") return bytes;
    }
    // An empty view tells the caller that no embedded file has that name.
    return {};
}

std::shared_ptr<const PageSource> PlatformPages() {
    static const auto pages = [] {
        std::map<std::string, std::string, std::less<>> files;
        for (const auto& [name, bytes] : EmbeddedPromptPages()) files.emplace(name, bytes);
        return std::make_shared<MemoryPageSource>(std::move(files));
    }();
    return pages;
}

}  // namespace qv::platform
