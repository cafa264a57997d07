#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

// The string table of the language resource library that a program has made its
// resource module; texts looked up by number come from it. The library's other
// resources (the dialogs' pages) are the files of its folder.
class CResourceModule {
public:
    void SetFolder(std::string folder) { folder_ = std::move(folder); }
    // Empty for a table that was not loaded from a language folder.
    const std::string& Folder() const { return folder_; }

    void SetString(uint32_t id, std::string text) { strings_[id] = std::move(text); }
    std::optional<std::string> LoadString(uint32_t id) const {
        auto it = strings_.find(id);
        if (it == strings_.end()) return std::nullopt;
        return it->second;
    }
    size_t Count() const { return strings_.size(); }

private:
    std::string folder_;
    std::unordered_map<uint32_t, std::string> strings_;
};

// The process's resource module; null while the program runs on its own resources.
void SetResourceModule(std::shared_ptr<const CResourceModule> module);
std::shared_ptr<const CResourceModule> GetResourceModule();

// The text of a string resource, or nothing when there is no such string.
std::optional<std::string> LoadResString(uint32_t id);
