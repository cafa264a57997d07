/*
 * Opens registry keys and moves single typed values in and out of them. Callers get a Key from
 * OpenKey and pass it to the read and write methods; the class itself keeps no state between
 * calls.
 */
#include "common/zr32_reg.h"

#include "platform/base/text.h"

using qv::platform::RegType;
using qv::platform::RegValue;

bool CZr32Reg::OpenKey(Key& key, const std::string& subKey) {
    key = Key();
    qv::platform::Registry store;
    auto created = store.CreateKey(subKey);
    if (created) {
        key = std::move(created).value();
        return true;
    }
    // Only a denied access gets the second try, which creates nothing. Any other error returns
    // with the key already reset to an empty one.
    if (created.error().win32 != qv::platform::win32::kAccessDenied) return false;
    auto opened = store.OpenKey(subKey);
    if (!opened) return false;
    key = std::move(opened).value();
    return true;
}

bool CZr32Reg::ReadDword(const Key& key, const std::string& name, uint32_t& value) {
    auto read = key.GetValue(name);
    if (!read || read->type != RegType::kDword) return false;
    value = read->dword;
    return true;
}

bool CZr32Reg::ReadString(const Key& key, const std::string& name, std::string& value) {
    value.clear();
    auto read = key.GetValue(name);
    if (!read || read->type != RegType::kString) return false;
    // Counts the terminator too: 129 units make (129 + 1) * 2 = 260 bytes and pass, 130 make 262
    // and fail.
    if ((qv::platform::Utf16Length(read->text) + 1) * 2 > STRING_MAX_BYTES) return false;
    value = read->text;
    return true;
}

bool CZr32Reg::WriteString(const Key& key, const std::string& name, const std::string& value) {
    return key.SetValue(name, RegValue::String(value)).ok();
}

bool CZr32Reg::WriteDword(const Key& key, const std::string& name, uint32_t value) {
    return key.SetValue(name, RegValue::Dword(value)).ok();
}
