#pragma once

#include <cstdint>
#include <string>

#include "platform/registry/registry.h"

// Reads and writes single values under HKEY_LOCAL_MACHINE of the registry store.
class CZr32Reg {
public:
    using Key = qv::platform::RegKey;

    // A text value holds at most this many bytes with its terminator (129 UTF-16 units).
    static constexpr size_t STRING_MAX_BYTES = 260;

    virtual ~CZr32Reg() = default;

    // Opens the key for reading and writing, creating it when missing. A process that
    // may not change the store still gets the key for reading when it exists.
    bool OpenKey(Key& key, const std::string& subKey);
    void CloseKey(Key& key) { key = Key(); }

    // True and the value when it exists and has the asked type; false otherwise, and
    // the output is left as it was.
    bool ReadDword(const Key& key, const std::string& name, uint32_t& value);
    // True and the text when it exists, is a string and fits STRING_MAX_BYTES; false
    // and an empty text otherwise.
    bool ReadString(const Key& key, const std::string& name, std::string& value);
    bool WriteString(const Key& key, const std::string& name, const std::string& value);
    bool WriteDword(const Key& key, const std::string& name, uint32_t value);
};
