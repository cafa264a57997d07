#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::platform {

// The page side of the bridge (qvbridge.js), served beside every page.
std::string_view BridgeScript();

// The files built into the program (generated from platform/html and its pages folder).
std::vector<std::pair<std::string_view, std::string_view>> EmbeddedBridgeFiles();
std::vector<std::pair<std::string_view, std::string_view>> EmbeddedPromptPages();

class PageSource;
// The platform's own pages (boxes, save-as, the tray page) as one page source.
std::shared_ptr<const PageSource> PlatformPages();

}  // namespace qv::platform
