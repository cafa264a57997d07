/*
 * Holds the process-wide resource module behind a mutex and looks strings up in it.
 */
#include "common/resource_module.h"

#include <mutex>

namespace {
std::mutex g_moduleMutex;
std::shared_ptr<const CResourceModule> g_module;
}  // namespace

void SetResourceModule(std::shared_ptr<const CResourceModule> module) {
    std::lock_guard lock(g_moduleMutex);
    g_module = std::move(module);
}

std::shared_ptr<const CResourceModule> GetResourceModule() {
    std::lock_guard lock(g_moduleMutex);
    return g_module;
}

std::optional<std::string> LoadResString(uint32_t id) {
    // This copy of the shared pointer keeps the table alive during the lookup, even if another
    // thread replaces the module.
    auto module = GetResourceModule();
    if (!module) return std::nullopt;
    return module->LoadString(id);
}
