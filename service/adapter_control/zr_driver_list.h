#pragma once

#include <list>
#include <mutex>
#include <string>
#include <utility>

class CZRDriver;

// Every adapter object in use with the NetCfgInstanceId of its adapter, so that two
// sessions never take the same adapter. It has a lock of its own: objects leave it in
// their destructors, after the adapter semaphore that serialises the taking of adapters
// was released.
class CZRDriverList {
public:
    // The process's list.
    static CZRDriverList& GetInstance();

    // Whether an adapter object with this NetCfgInstanceId (without regard to case) is in the list.
    bool Find(const std::string& netCfgInstanceId) const;
    void AddTail(const CZRDriver* driver, const std::string& netCfgInstanceId);
    // Removes the object when it is in the list.
    void Remove(const CZRDriver* driver);
    size_t GetCount() const;

private:
    mutable std::mutex m_lock;
    std::list<std::pair<const CZRDriver*, std::string>> m_list;
};
