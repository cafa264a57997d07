/*
 * Looks a page up in a language's own folder first, then in the one its languages share, so a
 * language folder can override a shared page by holding a file of the same path.
 */
#include "app/config/resource_pages.h"

#include <vector>

#include "common/resource_module.h"
#include "platform/base/paths.h"

namespace {

constexpr const char* SHARED_PAGES_FOLDER = "pages";

// The first source that has the file.
class LayeredPageSource : public qv::platform::PageSource {
public:
    explicit LayeredPageSource(std::vector<qv::platform::FolderPageSource> layers)
        : m_layers(std::move(layers)) {}

    std::optional<std::string> Read(std::string_view path) const override {
        // An empty file still ends the search: presence is tested, not content.
        for (const auto& layer : m_layers)
            if (auto bytes = layer.Read(path)) return bytes;
        return std::nullopt;
    }

private:
    std::vector<qv::platform::FolderPageSource> m_layers;
};

}  // namespace

std::shared_ptr<const qv::platform::PageSource> ResourcePageSource(const std::string& languageFolder) {
    // For "/res/ja" the parent is "/res", so the layers are "/res/ja" and then "/res/pages"; their
    // order here is the order of the search.
    std::string parent = languageFolder.substr(0, languageFolder.find_last_of('/'));
    std::vector<qv::platform::FolderPageSource> layers;
    layers.emplace_back(languageFolder);
    layers.emplace_back(qv::platform::JoinPath(parent, SHARED_PAGES_FOLDER));
    return std::make_shared<LayeredPageSource>(std::move(layers));
}

std::shared_ptr<const qv::platform::PageSource> ResourcePageSource() {
    auto module = GetResourceModule();
    if (!module || module->Folder().empty()) return nullptr;
    return ResourcePageSource(module->Folder());
}
