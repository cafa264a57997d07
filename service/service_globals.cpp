/*
 * Keeps two process-wide strings behind one mutex, handing them out as copies so that no caller
 * reads one while it changes, and owns one shared recursive lock.
 */
#include "service/service_globals.h"

namespace {
std::mutex g_valuesLock;
std::string g_configFolder;
std::string g_antiOverlapString;
}  // namespace

void SetServiceConfigFolder(const std::string& folder) {
    std::lock_guard lock(g_valuesLock);
    g_configFolder = folder;
}

std::string GetServiceConfigFolder() {
    std::lock_guard lock(g_valuesLock);
    return g_configFolder;
}

void SetAntiOverlapString(const std::string& text) {
    std::lock_guard lock(g_valuesLock);
    g_antiOverlapString = text;
}

std::string GetAntiOverlapString() {
    std::lock_guard lock(g_valuesLock);
    return g_antiOverlapString;
}

// Created on the first call; a thread that holds it may lock it again.
std::recursive_mutex& GlobalCriticalSection() {
    static std::recursive_mutex section;
    return section;
}
