#include "service/adapter_control/zr_driver_list.h"

#include <algorithm>

#include "platform/base/text.h"
#include "service/adapter_control/zr_driver.h"

CZRDriverList& CZRDriverList::GetInstance() {
    static CZRDriverList list;
    return list;
}

bool CZRDriverList::Find(const std::string& netCfgInstanceId) const {
    std::lock_guard lock(m_lock);
    return std::any_of(m_list.begin(), m_list.end(), [&](const CZRDriver* driver) {
        return qv::platform::EqualsNoCase(driver->GetNetCfgInstanceId(), netCfgInstanceId);
    });
}

void CZRDriverList::AddTail(CZRDriver* driver) {
    std::lock_guard lock(m_lock);
    m_list.push_back(driver);
}

void CZRDriverList::Remove(CZRDriver* driver) {
    std::lock_guard lock(m_lock);
    m_list.remove(driver);
}

size_t CZRDriverList::GetCount() const {
    std::lock_guard lock(m_lock);
    return m_list.size();
}
