/*
 * Keeps the process's record of taken adapters as pairs of object pointer and id. Each operation
 * holds the list's own mutex only for itself, so a Find followed by an AddTail is two steps, and
 * callers need an outer lock to make them one.
 */
#include "service/adapter_control/zr_driver_list.h"

#include <algorithm>

#include "platform/base/text.h"

CZRDriverList& CZRDriverList::GetInstance() {
    static CZRDriverList list;
    return list;
}

bool CZRDriverList::Find(const std::string& netCfgInstanceId) const {
    std::lock_guard lock(m_lock);
    return std::any_of(m_list.begin(), m_list.end(), [&](const auto& entry) {
        return qv::platform::EqualsNoCase(entry.second, netCfgInstanceId);
    });
}

void CZRDriverList::AddTail(const CZRDriver* driver, const std::string& netCfgInstanceId) {
    std::lock_guard lock(m_lock);
    m_list.emplace_back(driver, netCfgInstanceId);
}

void CZRDriverList::Remove(const CZRDriver* driver) {
    std::lock_guard lock(m_lock);
    m_list.remove_if([driver](const auto& entry) { return entry.first == driver; });
}

size_t CZRDriverList::GetCount() const {
    std::lock_guard lock(m_lock);
    return m_list.size();
}
