#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

// The string table of the language resource library that a program has made its
// resource module; texts looked up by number come from it.
class CResourceModule {
public:
    void SetString(uint32_t id, std::string text) { strings_[id] = std::move(text); }
    std::optional<std::string> LoadString(uint32_t id) const {
        auto it = strings_.find(id);
        if (it == strings_.end()) return std::nullopt;
        return it->second;
    }
    size_t Count() const { return strings_.size(); }

private:
    std::unordered_map<uint32_t, std::string> strings_;
};

// The process's resource module; null while the program runs on its own resources.
void SetResourceModule(std::shared_ptr<const CResourceModule> module);
std::shared_ptr<const CResourceModule> GetResourceModule();

// The text of a string resource, or nothing when there is no such string.
std::optional<std::string> LoadResString(uint32_t id);
