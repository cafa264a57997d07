/*
 * Turns one named value of the adapter's driver key into the number, text or bytes the driver asks
 * for; an error in opening the key or finding the value is passed on unchanged.
 */
#include "driver/host/driver_key_config.h"

namespace qv::drvhost {

platform::Result<platform::ndis::ConfigValue> DriverKeyConfig::Read(std::string_view name) const {
    using platform::RegType;
    auto key = registry_.OpenKey(driverKey_);
    if (!key) return key.error();
    auto value = key->GetValue(name);
    if (!value) return value.error();
    switch (value->type) {
        case RegType::kDword:
            return platform::ndis::ConfigValue(value->dword);
        case RegType::kString:
            return platform::ndis::ConfigValue(value->text);
        case RegType::kBinary:
            // Binary values also arrive in the text member, so its characters are copied out as
            // bytes.
            return platform::ndis::ConfigValue(std::vector<uint8_t>(value->text.begin(), value->text.end()));
        default:
            return platform::Error{platform::win32::kInvalidData};
    }
}

}  // namespace qv::drvhost
