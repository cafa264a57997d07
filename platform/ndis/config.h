#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/result.h"

namespace qv::platform::ndis {

// One stored configuration value, typed as the store keeps it: an integer (dword), a
// UTF-8 string or raw bytes.
using ConfigValue = std::variant<uint32_t, std::string, std::vector<uint8_t>>;

// Where an adapter's configuration comes from: its values by name, names compared
// without regard to case. The driver host backs it with the adapter's driver key in
// the registry store; tests with MemoryConfigSource.
class ConfigSource {
public:
    virtual ~ConfigSource() = default;
    // Error kFileNotFound when the value is absent; another error when the store
    // cannot be read.
    virtual Result<ConfigValue> Read(std::string_view name) const = 0;
};

class MemoryConfigSource : public ConfigSource {
public:
    void Set(std::string_view name, ConfigValue value);
    void Remove(std::string_view name);
    // Every read fails with this error from now on (kSuccess: reads work again).
    void FailReads(uint32_t win32Error);

    Result<ConfigValue> Read(std::string_view name) const override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, ConfigValue> values_;  // lower-case names
    uint32_t failure_ = 0;
};

// How a parameter is asked for.
enum class ParameterType { kInteger, kString };

// A parameter as the driver sees it: the type it was stored with, not the one asked
// for, so that the driver can refuse a value of the wrong kind.
struct ConfigurationParameter {
    ParameterType type = ParameterType::kInteger;
    uint32_t integer = 0;
    std::u16string string;
};

// An adapter's configuration, opened for the driver (Resource::kConfiguration).
class Configuration {
public:
    static Result<Configuration> Open(const ConfigSource& source);

    // A binary value, or an absent one, is a failure.
    Result<ConfigurationParameter> Read(std::string_view name, ParameterType type) const;
    // The "NetworkAddress" value, parsed; the caller checks its length.
    Result<std::vector<uint8_t>> ReadNetworkAddress() const;

private:
    explicit Configuration(const ConfigSource& source) : source_(&source) {}
    const ConfigSource* source_;
};

// The network address text of an adapter's configuration: pairs of hexadecimal digits,
// optionally separated by '-' or ':' between pairs, at most 32 bytes.
std::optional<std::vector<uint8_t>> ParseNetworkAddress(std::string_view text);

}  // namespace qv::platform::ndis
