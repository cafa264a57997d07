/*
 * Writes a fixed set of TCP/IP registry values for the adapter with the installer's hardware id.
 * The adapter's instance id names its subkey in three places: the IPv4 interface key, the IPv6
 * interface key, which is only made to exist, and the Adapters key. InterfaceValues and
 * AdapterValues build the lists, and WriteValues stores them through OpenOrCreate. Since registry
 * failures are passed over, a return of 1 means that the writes were attempted.
 */
#include "installer/adapter_tcpip_defaults.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "service/adapter_control/zr_driver.h"

namespace {

using qv::platform::RegValue;

// The three paths end in a backslash because the adapter's id is appended directly.
constexpr const char* TCPIP_INTERFACES_KEY =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";
constexpr const char* TCPIP_ADAPTERS_KEY =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Adapters\\";
constexpr const char* TCPIP6_INTERFACES_KEY =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters\\Interfaces\\";

using Values = std::vector<std::pair<const char*, RegValue>>;

// The IPv4 interface values, in the order they are written.
Values InterfaceValues() {
    Values values;
    // Flags, lease times and the address type all start as the DWORD 0.
    for (const char* name : {"UseZeroBroadcast", "RegisterAdapterName", "Lease", "LeaseObtainedTime", "T1",
                             "T2", "LeaseTerminatesTime", "AddressType", "IsServerNapAware"})
        values.emplace_back(name, RegValue::Dword(0));
    // These switches start as 1; EnableDHCP is the one that makes the adapter ask for its address.
    for (const char* name :
         {"DhcpConnForceBroadcastFlag", "EnableDeadGWDetect", "RegistrationEnabled", "EnableDHCP"})
        values.emplace_back(name, RegValue::Dword(1));
    values.emplace_back("NameServer", RegValue::String(""));
    values.emplace_back("Domain", RegValue::String(""));
    // No lease yet: the address is the unspecified one, and the server is the broadcast address.
    values.emplace_back("DhcpIPAddress", RegValue::String("0.0.0.0"));
    values.emplace_back("DhcpSubnetMask", RegValue::String("255.0.0.0"));
    values.emplace_back("DhcpServer", RegValue::String("255.255.255.255"));
    // The static address and mask are lists in the registry, so each is a multi-string, here with
    // one entry.
    values.emplace_back("IPAddress", RegValue::MultiString({"0.0.0.0"}));
    values.emplace_back("SubnetMask", RegValue::MultiString({"0.0.0.0"}));
    return values;
}

Values AdapterValues(const std::string& adapterId) {
    // IpConfig points back to the interface key, relative to the Services key: the id "{A}" gives
    // "Tcpip\Parameters\Interfaces\{A}". Both keys must therefore use the same id.
    return {{"LLInterface", RegValue::String("")},
            {"IpConfig", RegValue::MultiString({"Tcpip\\Parameters\\Interfaces\\" + adapterId})}};
}

// Opens the key for writing or makes it; none when neither works.
std::optional<qv::platform::RegKey> OpenOrCreate(const std::string& path) {
    qv::platform::Registry registry;
    // Opening comes first, so a key that exists is used as it is and creation is only the
    // fallback.
    if (auto key = registry.OpenKey(path, true)) return *key;
    if (auto key = registry.CreateKey(path)) return *key;
    return std::nullopt;
}

// Registry failures are not reported: a key that cannot be had is skipped.
void WriteValues(const std::string& path, const Values& values) {
    auto key = OpenOrCreate(path);
    if (!key) return;
    for (const auto& [name, value] : values) (void)key->SetValue(name, value);
}

}  // namespace

int SetAdapterTcpipDefaults() {
    HRESULT error = S_OK;
    std::unique_ptr<CZRDriver> adapter = CZRDriver::Create(INSTALLER_ADAPTER_HARDWARE_ID, 0, &error);
    if (!adapter) return 0;
    // Settings the adapter has already are left alone (the store is always written
    // through, so there is nothing to flush).
    if (adapter->OpenTcpipReg(4, true, false)) return 0;

    // The id may refer into the adapter object, so the adapter has to stay alive until the last
    // write.
    const std::string& id = adapter->GetNetCfgInstanceId();
    // The two IPv4 paths take the id as the adapter gives it; the IPv6 path takes it in lower
    // case.
    WriteValues(TCPIP_INTERFACES_KEY + id, InterfaceValues());
    (void)OpenOrCreate(TCPIP6_INTERFACES_KEY + qv::platform::ToLowerAscii(id));
    WriteValues(TCPIP_ADAPTERS_KEY + id, AdapterValues(id));
    return 1;
}
