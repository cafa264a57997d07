#include "service/core/service_globals.h"

#include "common/config_file.h"

namespace {
std::mutex g_valuesLock;
std::string g_antiOverlapString;
}  // namespace

// One folder for the service and the common library: the configuration documents open
// their files in it.
void SetServiceConfigFolder(const std::string& folder) { SetConfigFolder(folder); }

std::string GetServiceConfigFolder() { return GetConfigFolder(); }

void SetAntiOverlapString(const std::string& text) {
    std::lock_guard lock(g_valuesLock);
    g_antiOverlapString = text;
}

std::string GetAntiOverlapString() {
    std::lock_guard lock(g_valuesLock);
    return g_antiOverlapString;
}

std::recursive_mutex& GlobalCriticalSection() {
    static std::recursive_mutex section;
    return section;
}
