/*
 * Keeps each network device as registry keys: a node, a driver key and a connection key. Read
 * rebuilds a device from its node and driver key, and List, Get and FindByNetCfgInstanceId build
 * on it. Add and Remove hold a named mutex, while readers go without it and rely on the order of
 * writes: a node counts as a device only once it has a valid interface name, so that value is
 * written last and the node is deleted first.
 */
#include "platform/netdev/device_store.h"

#include <algorithm>
#include <set>

#include "platform/base/format.h"
#include "platform/base/named_mutex.h"
#include "platform/base/random.h"
#include "platform/base/text.h"
#include "platform/netdev/interface_name.h"
#include "platform/netdev/netdev_error.h"

namespace qv::platform {
namespace {

constexpr std::string_view kInstancePrefix = "ROOT\\NET\\";
constexpr std::string_view kClassName = "Net";
constexpr std::string_view kInterfacePrefix = "qv";
constexpr size_t kMaxDevices = 10000;  // four-digit instance numbers
constexpr auto kStoreLockLimit = std::chrono::seconds(30);

// Exactly four digits, so "7" and "00007" are both refused. List uses this to pass over subkeys
// that are not device nodes.
bool IsInstanceNumber(std::string_view text) {
    return text.size() == 4 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "ROOT\NET\0007" -> "0007"; empty when it is not one of ours.
std::string InstanceNumber(std::string_view instanceId) {
    // The length is checked before the prefix is cut off. The prefix matches in any case, and the
    // digit test keeps separators out of the registry paths built from the number.
    if (instanceId.size() != kInstancePrefix.size() + 4 ||
        !EqualsNoCase(instanceId.substr(0, kInstancePrefix.size()), kInstancePrefix)) {
        return {};
    }
    std::string number(instanceId.substr(kInstancePrefix.size()));
    return IsInstanceNumber(number) ? number : std::string();
}

std::string DeviceKeyPath(std::string_view number) {
    return std::string(kNetEnumKey) + "\\" + std::string(number);
}

// A value of another type gives kInvalidData, while a failed read passes on the registry's own
// error.
Result<std::string> ReadString(const RegKey& key, std::string_view name) {
    auto value = key.GetValue(name);
    if (!value) return value.error();
    if (value->type != RegType::kString) return Error{win32::kInvalidData};
    return value->text;
}

// Accepts a single non-empty string as a list of one. A missing value or another type gives an
// empty list, so the caller cannot tell these apart.
std::vector<std::string> ReadStrings(const RegKey& key, std::string_view name) {
    auto value = key.GetValue(name);
    if (!value) return {};
    if (value->type == RegType::kMultiString) return value->strings;
    if (value->type == RegType::kString && !value->text.empty()) return {value->text};
    return {};
}

// The subkey names of a key that may not exist yet.
Result<std::vector<std::string>> SubKeysOf(const Registry& registry, std::string_view path) {
    auto key = registry.OpenKey(path);
    if (!key) {
        // A missing parent key means no entries, which lets the first Add work on a registry
        // without any devices.
        if (key.error().win32 == win32::kFileNotFound) return std::vector<std::string>{};
        return key.error();
    }
    return key->SubKeyNames();
}

// The caller must keep the returned lock until its last write, since letting it go opens the store
// to other changes.
Result<NamedMutex::Lock> LockStoreChanges() { return NamedMutex("qvdevstore").Acquire(kStoreLockLimit); }

}  // namespace

std::string ConnectionKeyPath(std::string_view netCfgInstanceId) {
    // Connection is a subkey of the key named by the id, so cleaning up means deleting that parent
    // tree.
    return std::string(kNetworkConnectionsKey) + "\\" + std::string(netCfgInstanceId) + "\\Connection";
}

Result<std::string> NewNetCfgInstanceId() {
    unsigned char bytes[16];
    // Without random bytes there is no id at all, rather than one that could repeat.
    if (!FillRandom(bytes)) return Error{win32::kGenFailure};
    // Replaces the upper four bits only: 0xAB becomes 0x4B. The next line fixes the top two bits,
    // so 0xFF becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant
    std::string text = "{";
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 group the digits as 8-4-4-4-12, which with the braces
        // makes 38 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += *Format("%02X", bytes[i]);
    }
    return text + "}";
}

Result<NetDevice> DeviceStore::Read(const std::string& number) const {
    auto key = registry_.OpenKey(DeviceKeyPath(number));
    if (!key) return key.error();
    NetDevice device;
    device.instanceId = std::string(kInstancePrefix) + number;
    device.hardwareIds = ReadStrings(*key, kDeviceHardwareIdValue);
    if (auto description = ReadString(*key, kDeviceDescriptionValue)) device.description = *description;
    auto interfaceName = ReadString(*key, kDeviceInterfaceNameValue);
    // The one value a node cannot do without. kInvalidData marks an incomplete node, which List
    // skips and Get reports as not found.
    if (!interfaceName || !IsValidInterfaceName(*interfaceName)) return Error{win32::kInvalidData};
    device.interfaceName = *interfaceName;
    auto flags = key->GetValue(kDeviceConfigFlagsValue);
    // Missing flags, or flags of another type, count as enabled.
    device.disabled = flags && flags->type == RegType::kDword && (flags->dword & kConfigFlagDisabled) != 0;
    auto driver = ReadString(*key, kDeviceDriverValue);
    if (driver && !driver->empty()) {
        device.driverKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\" + *driver;
        // An unreadable driver key or id is not an error: the device is still returned, with an
        // empty netCfgInstanceId.
        if (auto driverKey = registry_.OpenKey(device.driverKey)) {
            auto id = ReadString(*driverKey, kNetCfgInstanceIdValue);
            if (id) device.netCfgInstanceId = *id;
        }
    }
    return device;
}

Result<std::vector<NetDevice>> DeviceStore::List() const {
    auto numbers = SubKeysOf(registry_, kNetEnumKey);
    if (!numbers) return numbers.error();
    // The numbers all have four digits, so sorting them as text gives numeric order.
    std::sort(numbers->begin(), numbers->end());
    std::vector<NetDevice> devices;
    for (const std::string& number : *numbers) {
        if (!IsInstanceNumber(number)) continue;
        auto device = Read(number);
        // No lock is held, so a node may vanish between the listing of names and this read, or
        // still be half written. Both are skipped; any other error ends the listing, so that a
        // partial list does not pass for a full one.
        if (device) {
            devices.push_back(std::move(device).value());
        } else if (device.error().win32 != win32::kInvalidData &&
                   device.error().win32 != win32::kFileNotFound) {
            return device.error();
        }
    }
    return devices;
}

Result<NetDevice> DeviceStore::Get(std::string_view instanceId) const {
    std::string number = InstanceNumber(instanceId);
    if (number.empty()) return Error{win32::kFileNotFound};
    auto device = Read(number);
    // Keeps Get in line with List: a node that is not listed is not found here either.
    if (!device && device.error().win32 == win32::kInvalidData) return Error{win32::kFileNotFound};
    return device;
}

Result<NetDevice> DeviceStore::FindByNetCfgInstanceId(std::string_view netCfgInstanceId) const {
    auto devices = List();
    if (!devices) return devices.error();
    for (NetDevice& device : *devices) {
        // Devices without an id are passed over, or an empty search text would match the first of
        // them.
        if (!device.netCfgInstanceId.empty() && EqualsNoCase(device.netCfgInstanceId, netCfgInstanceId))
            return std::move(device);
    }
    return Error{win32::kFileNotFound};
}

Result<NetDevice> DeviceStore::Add(std::string_view hardwareId, std::string_view description) {
    // Held until the function returns, so that no other Add can pick the same number or name
    // between the search and the writes.
    auto lock = LockStoreChanges();
    if (!lock) return lock.error();
    auto nodes = SubKeysOf(registry_, kNetEnumKey);
    if (!nodes) return nodes.error();
    auto drivers = SubKeysOf(registry_, kNetClassKey);
    if (!drivers) return drivers.error();
    auto devices = List();
    if (!devices) return devices.error();

    // A number is free only if neither a node nor a driver key uses it, because the new device
    // takes it for both. The raw subkey names also include nodes that List skips. With nodes 0000
    // and 0001 and a leftover driver key 0002, the new device gets 0003.
    std::set<std::string> usedNumbers(nodes->begin(), nodes->end());
    usedNumbers.insert(drivers->begin(), drivers->end());
    std::string number;
    for (size_t n = 0; n < kMaxDevices && number.empty(); ++n) {
        std::string candidate = *Format("%04zu", n);
        if (!usedNumbers.count(candidate)) number = candidate;
    }
    std::set<std::string> usedNames;
    for (const NetDevice& device : *devices) usedNames.insert(device.interfaceName);
    std::string interfaceName;
    // Takes the lowest free name, so gaps are filled again: with qv0 and qv2 in use, the result is
    // qv1.
    for (size_t n = 0; n < kMaxDevices && interfaceName.empty(); ++n) {
        std::string candidate = std::string(kInterfacePrefix) + std::to_string(n);
        if (!usedNames.count(candidate)) interfaceName = candidate;
    }
    // Either text is still empty only when all 10000 candidates were taken.
    if (number.empty() || interfaceName.empty()) return Error{win32::kNoSystemResources};
    auto netCfgInstanceId = NewNetCfgInstanceId();
    if (!netCfgInstanceId) return netCfgInstanceId.error();

    NetDevice device;
    device.instanceId = std::string(kInstancePrefix) + number;
    device.hardwareIds = {std::string(hardwareId)};
    device.description = std::string(description);
    // Read rebuilds this path from the node's driver value, so kNetClassKey must stay equal to the
    // Class path used there followed by kNetClassGuid.
    device.driverKey = std::string(kNetClassKey) + "\\" + number;
    device.netCfgInstanceId = *netCfgInstanceId;
    device.interfaceName = interfaceName;

    // This can fail after any of its writes, so the cleanup tries all three trees and ignores
    // errors for those not yet created.
    auto written = WriteNewDevice(device, number, hardwareId);
    if (!written) {
        // Nothing half written may stay: it would hold an instance number for ever.
        (void)registry_.DeleteKeyTree(DeviceKeyPath(number));
        (void)registry_.DeleteKeyTree(device.driverKey);
        (void)registry_.DeleteKeyTree(std::string(kNetworkConnectionsKey) + "\\" + device.netCfgInstanceId);
        return written.error();
    }
    return device;
}

Status DeviceStore::WriteNewDevice(const NetDevice& device, const std::string& number,
                                   std::string_view hardwareId) {
    // The node last: until it is there, the device is not listed.
    auto driverKey = registry_.CreateKey(device.driverKey);
    if (!driverKey) return driverKey.error();
    // The matching id is stored in lower case, while the node keeps the hardware id as it was
    // given.
    for (const auto& [name, value] :
         {std::pair{kNetCfgInstanceIdValue, device.netCfgInstanceId},
          std::pair{std::string_view("DriverDesc"), device.description},
          std::pair{std::string_view("MatchingDeviceId"), ToLowerAscii(hardwareId)}}) {
        if (auto set = driverKey->SetValue(name, RegValue::String(value)); !set) return set.error();
    }
    auto connection = registry_.CreateKey(ConnectionKeyPath(device.netCfgInstanceId));
    if (!connection) return connection.error();
    if (auto set = connection->SetValue(kConnectionNameValue, RegValue::String(device.interfaceName)); !set)
        return set.error();
    // Leads from the connection back to the device node; the name set above is what ConnectionName
    // returns.
    if (auto set = connection->SetValue(kConnectionPnpInstanceIdValue, RegValue::String(device.instanceId));
        !set)
        return set.error();

    // The driver and connection keys are complete by now, so a reader that finds the node also
    // finds its NetCfgInstanceId.
    auto node = registry_.CreateKey(DeviceKeyPath(number));
    if (!node) return node.error();
    const std::pair<std::string_view, RegValue> values[] = {
        {kDeviceHardwareIdValue, RegValue::MultiString(device.hardwareIds)},
        {kDeviceClassGuidValue, RegValue::String(std::string(kNetClassGuid))},
        {"Class", RegValue::String(std::string(kClassName))},
        {kDeviceDescriptionValue, RegValue::String(device.description)},
        {kDeviceDriverValue, RegValue::String(std::string(kNetClassGuid) + "\\" + number)},
        {kDeviceConfigFlagsValue, RegValue::Dword(0)},
        // Written last: a node without it is not listed.
        {kDeviceInterfaceNameValue, RegValue::String(device.interfaceName)},
    };
    // The array's order is the order of writing. If the flags fail, for example, the node has no
    // interface name yet and stays unlisted until Add deletes it.
    for (const auto& [name, value] : values) {
        if (auto set = node->SetValue(name, value); !set) return set.error();
    }
    return {};
}

Status DeviceStore::Remove(std::string_view instanceId) {
    auto lock = LockStoreChanges();
    if (!lock) return lock.error();
    // Read before anything is deleted, since only the node tells where the driver key lies.
    auto device = Get(instanceId);
    if (!device) return device.error();
    // The node first, so that the device stops being listed at once.
    if (auto removed = registry_.DeleteKeyTree(DeviceKeyPath(InstanceNumber(instanceId))); !removed)
        return removed;
    if (!device->driverKey.empty()) {
        auto removed = registry_.DeleteKeyTree(device->driverKey);
        // A driver key that is already gone counts as removed. Another error is returned even
        // though the node has been deleted by then.
        if (!removed && removed.error().win32 != win32::kFileNotFound) return removed;
    }
    return {};
}

Status DeviceStore::SetDisabled(std::string_view instanceId, bool disabled) {
    auto key = OpenDeviceKey(instanceId, true);
    if (!key) return key.error();
    uint32_t flags = 0;
    // Starts from the stored flags so that only the disabled bit changes and the others survive. A
    // missing value or one of another type counts as 0.
    if (auto old = key->GetValue(kDeviceConfigFlagsValue); old && old->type == RegType::kDword)
        flags = old->dword;
    flags = disabled ? flags | kConfigFlagDisabled : flags & ~kConfigFlagDisabled;
    return key->SetValue(kDeviceConfigFlagsValue, RegValue::Dword(flags));
}

Result<RegKey> DeviceStore::OpenDeviceKey(std::string_view instanceId, bool writable) const {
    std::string number = InstanceNumber(instanceId);
    // A malformed id gets the same answer as an unknown device. Unlike Get, this does not look at
    // the interface name, so it can also open a node that is not listed.
    if (number.empty()) return Error{win32::kFileNotFound};
    return registry_.OpenKey(DeviceKeyPath(number), writable);
}

Result<RegKey> DeviceStore::OpenDriverKey(const NetDevice& device, bool writable) const {
    // The path is taken from the device passed in and not read again. It is empty when the node
    // had no driver value.
    if (device.driverKey.empty()) return Error{win32::kFileNotFound};
    return registry_.OpenKey(device.driverKey, writable);
}

Result<std::string> DeviceStore::ConnectionName(std::string_view netCfgInstanceId) const {
    auto key = registry_.OpenKey(ConnectionKeyPath(netCfgInstanceId));
    if (!key) return key.error();
    // A connection name that is not a string gives kInvalidData, not an empty name.
    return ReadString(*key, kConnectionNameValue);
}

}  // namespace qv::platform
