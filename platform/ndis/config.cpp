/*
 * Gives a driver typed access to its adapter's configuration values. A Configuration reads through
 * a ConfigSource, turns integers and strings into the driver's form and parses the network address
 * text into bytes. MemoryConfigSource is a source held in a map under a mutex, which can also be
 * told to fail its reads.
 */
#include "platform/ndis/config.h"

#include "platform/base/text.h"
#include "platform/ndis/fault_plan.h"

namespace qv::platform::ndis {
namespace {

constexpr size_t kMaxNetworkAddressBytes = 32;
constexpr std::string_view kNetworkAddressName = "NetworkAddress";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Keys are stored in lower case, so setting a name again with other capitals replaces its value.
void MemoryConfigSource::Set(std::string_view name, ConfigValue value) {
    std::lock_guard lock(mutex_);
    values_[ToLowerAscii(name)] = std::move(value);
}

void MemoryConfigSource::Remove(std::string_view name) {
    std::lock_guard lock(mutex_);
    values_.erase(ToLowerAscii(name));
}

void MemoryConfigSource::FailReads(uint32_t win32Error) {
    std::lock_guard lock(mutex_);
    failure_ = win32Error;
}

Result<ConfigValue> MemoryConfigSource::Read(std::string_view name) const {
    std::lock_guard lock(mutex_);
    // Checked before the lookup, so absent names report the injected error too, not kFileNotFound.
    if (failure_ != 0) return Error{failure_};
    auto it = values_.find(ToLowerAscii(name));
    if (it == values_.end()) return Error{win32::kFileNotFound};
    return it->second;
}

// The configuration keeps only a pointer to the source, which must outlive it. Each call counts as
// one request in the fault plan.
Result<Configuration> Configuration::Open(const ConfigSource& source) {
    if (FaultPlan::Global().ShouldFail(Resource::kConfiguration)) return Error{win32::kNotEnoughMemory};
    return Configuration(source);
}

Result<ConfigurationParameter> Configuration::Read(std::string_view name, ParameterType) const {
    Result<ConfigValue> value = source_->Read(name);
    if (!value) return value.error();
    ConfigurationParameter parameter;
    if (const auto* integer = std::get_if<uint32_t>(&*value)) {
        parameter.type = ParameterType::kInteger;
        parameter.integer = *integer;
        return parameter;
    }
    if (const auto* text = std::get_if<std::string>(&*value)) {
        parameter.type = ParameterType::kString;
        parameter.string = Utf8ToUtf16(*text);
        return parameter;
    }
    // Only raw bytes get here, as the other two alternatives have returned.
    return Error{win32::kInvalidParameter};
}

Result<std::vector<uint8_t>> Configuration::ReadNetworkAddress() const {
    Result<ConfigValue> value = source_->Read(kNetworkAddressName);
    if (!value) return value.error();
    const auto* text = std::get_if<std::string>(&*value);
    if (!text) return Error{win32::kInvalidParameter};
    std::optional<std::vector<uint8_t>> address = ParseNetworkAddress(*text);
    if (!address) return Error{win32::kInvalidParameter};
    return std::move(*address);
}

std::optional<std::vector<uint8_t>> ParseNetworkAddress(std::string_view text) {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    while (pos < text.size()) {
        // A separator is skipped only after a complete pair, and only one at a time: "02-1A:3b"
        // gives 02 1A 3B, while "-02" and "02--1A" fail in HexValue.
        if (!bytes.empty() && (text[pos] == '-' || text[pos] == ':')) {
            ++pos;
            if (pos == text.size()) return std::nullopt;
        }
        if (text.size() - pos < 2) return std::nullopt;
        int high = HexValue(text[pos]);
        int low = HexValue(text[pos + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // A 33rd pair rejects the whole text; nothing is truncated.
        if (bytes.size() == kMaxNetworkAddressBytes) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
        pos += 2;
    }
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

}  // namespace qv::platform::ndis
