#pragma once

#include <string>

#include "platform/ndis/config.h"
#include "platform/registry/registry.h"

namespace qv::drvhost {

// An adapter's configuration as the driver reads it: the values of its driver key in
// the registry store, read afresh each time (the adapter control changes them between
// restarts).
class DriverKeyConfig : public platform::ndis::ConfigSource {
public:
    DriverKeyConfig(platform::Registry registry, std::string driverKey)
        : registry_(std::move(registry)), driverKey_(std::move(driverKey)) {}

    // Strings, numbers and bytes as the store keeps them; a multi-string is no
    // parameter of the driver's and reads as kInvalidData.
    platform::Result<platform::ndis::ConfigValue> Read(std::string_view name) const override;

private:
    platform::Registry registry_;
    std::string driverKey_;
};

}  // namespace qv::drvhost
