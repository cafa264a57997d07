/*
 * Manages the virtual network adapters of the service and carries frames to and from one of them
 * per CZRDriver object. AddDevices first brings the set of adapters into shape; then Create claims
 * a free adapter and enters it in CZRDriverList, Connect opens its device file and reports the
 * medium as connected, and frames pass through ZR_OVERLAPPED records until Disconnect undoes it
 * all. A process-wide semaphore is held from construction to the end of a successful Connect, so
 * claims don't overlap. Names of adapters live in the shared globals under a mutex, and helper
 * programs are run through ExecCommand.
 */
#include "service/adapter_control/zr_driver.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <semaphore>

#include "common/log_output.h"
#include "driver/zrdrv_ioctl.h"
#include "platform/base/debug_output.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/process/command_line.h"
#include "platform/registry/registry.h"
#include "service/adapter_control/zr_driver_checks.h"
#include "service/adapter_control/zr_driver_list.h"
#include "service/adapter_control/zr_driver_platform.h"

namespace {

using namespace std::chrono_literals;
using qv::platform::NetDevice;

// How many frame reads the device file keeps in flight behind the pump's one.
constexpr uint32_t kFrameReadAhead = 60;

// Process-wide state of the adapter control.
struct DriverGlobals {
    // Taken in the constructor and given back by Connect or the destructor. A semaphore, unlike a
    // mutex, may be released by another thread than the one that took it.
    std::counting_semaphore<1> semaphore{1};
    std::mutex lock;  // the names below
    // The first matching adapter found. It is kept until ForgetAdapters, and Disconnect leaves
    // this adapter switched on.
    std::string primaryNetCfgInstanceId;
    std::string connectionName;
    std::string friendlyName;
    uint32_t ifIndexV6 = 0;
    // The two waits are atomic because they are read and set without taking the lock above.
    std::atomic<std::chrono::milliseconds> semaphoreWait{CZRDriver::SEMAPHORE_WAIT_LIMIT};
    std::atomic<std::chrono::milliseconds> commandWait{CZRDriver::COMMAND_WAIT_LIMIT};
};

DriverGlobals& Globals() {
    static DriverGlobals globals;
    return globals;
}

// The operating-system version the system reports of itself.
constexpr uint32_t kSystemMajor = 6;
constexpr uint32_t kSystemMinor = 1;

// The registry value buffers of the driver key: NetCfgInstanceId in 78 bytes, the
// hardware-id property in 38, OpenDevName in 66 (UTF-16 with terminators).
constexpr size_t kNetCfgInstanceIdBytes = 78;
// The property's final terminator takes 2 bytes, so a single id may have 17 characters: (17 + 1) *
// 2 + 2 = 38.
constexpr size_t kHardwareIdBytes = 38;
constexpr size_t kOpenDevNameBytes = 66;

// Create sends at most 29 On commands with 100 ms after each, so about 2.9 s plus the running time
// of the commands.
constexpr int kStartAttempts = 29;
constexpr auto kStartPause = 100ms;
// 50 polls of 100 ms give a new adapter about 5 s to start.
constexpr int kInstallPolls = 50;
constexpr auto kInstallPoll = 100ms;
constexpr auto kNamePause = 500ms;
constexpr int kNameTries = 9;
constexpr auto kNameRetry = 250ms;
constexpr int kIfIndexTries = 15;
constexpr auto kIfIndexPause = 500ms;

// The programs the adapter control may start: the names its command lines use, and the
// program of the program folder each stands for. Nothing else is started.
struct KnownProgram {
    std::string_view name;
    std::string_view program;
};
constexpr KnownProgram kKnownPrograms[] = {
    {"netsh.exe", "netsh"},   {"netsh", "netsh"},           {"ipconfig.exe", "ipconfig"},
    {"ipconfig", "ipconfig"}, {"Nicflip32.exe", "Nicflip"}, {"Nicflip64.exe", "Nicflip"},
    {"Nicflip", "Nicflip"},
};

constexpr std::string_view kNicflipProgram = "Nicflip32.exe";  // never under WOW64 here
constexpr std::string_view kDhcpEventProgram = "qvdhcpevent";

// The size including the terminator: a GUID text of 38 characters takes (38 + 1) * 2 = 78 bytes,
// just the limit for NetCfgInstanceId.
size_t Utf16Bytes(std::string_view text) { return (qv::platform::Utf16Length(text) + 1) * 2; }

// The hardware-id property as a multi-string in UTF-16: each id with its terminator,
// then one more.
size_t HardwareIdPropertyBytes(const std::vector<std::string>& ids) {
    size_t bytes = 2;
    for (const std::string& id : ids) bytes += Utf16Bytes(id);
    return bytes;
}

// Compares only the first id of the device, without regard to case. A property that wouldn't fit
// the 38-byte buffer counts as no match, even if its first id is the right one.
bool MatchesHardwareId(const NetDevice& device, const std::string& hardwareId) {
    if (device.hardwareIds.empty() || HardwareIdPropertyBytes(device.hardwareIds) > kHardwareIdBytes)
        return false;
    return qv::platform::EqualsNoCase(device.hardwareIds.front(), hardwareId);
}

// Accepts only the braced form of 38 characters, with dashes at 9, 14, 19 and 24 and hexadecimal
// digits elsewhere between the braces. PropchangeDevice puts the text into a command line, where a
// blank or a quote would change how it is split.
bool IsGuidText(std::string_view text) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    for (size_t i = 1; i < 37; ++i) {
        char c = text[i];
        bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The view returned points into the static table and so stays valid. A name given with a folder in
// front matches no entry.
std::optional<std::string_view> ResolveProgram(std::string_view name) {
    for (const KnownProgram& known : kKnownPrograms) {
        if (qv::platform::EqualsNoCase(known.name, name)) return known.program;
    }
    return std::nullopt;
}

// Skips colons and dashes wherever they stand, so 00-11-22-33-44-55 and 001122334455 give the same
// six bytes. Any other character, or a count other than 12 digits, gives no address.
std::optional<std::array<uint8_t, 6>> ParseMac(std::string_view text) {
    std::string hex;
    for (char c : text) {
        if (c == ':' || c == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        hex += c;
    }
    // Exactly 12 digits here mean that each substr below holds two of them, so stoi cannot throw.
    if (hex.size() != 12) return std::nullopt;
    std::array<uint8_t, 6> mac{};
    for (size_t i = 0; i < 6; ++i)
        mac[i] = static_cast<uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    return mac;
}

HRESULT FromError(const qv::platform::Error& error) { return HRESULT_FROM_WIN32(error.win32); }

qv::platform::NetDeviceManager& Devices() { return GetZRDriverPlatform().DeviceManager(); }

void Pause(std::chrono::milliseconds time) { GetZRDriverPlatform().Sleep(time); }

// Removes the device first and its network connection key after that; a failure to delete the key
// is ignored.
HRESULT RemoveDevice(const NetDevice& device) {
    const std::string id = device.netCfgInstanceId;
    // A device without an instance id is left alone, and this counts as success.
    if (device.instanceId.empty()) {
        DebugLogInfo(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::RemoveDevice} keep");
        return S_OK;
    }
    if (auto removed = Devices().Remove(device); !removed) {
        HRESULT hr = FromError(removed.error());
        LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::RemoveDevice} [E%08x]RemoveDevice error",
                 hr);
        return hr;
    }
    // With an empty id the path would name the key that holds all connections, and the tree below
    // it would be deleted.
    if (!id.empty())
        (void)qv::platform::Registry().DeleteKeyTree(std::string(qv::platform::kNetworkConnectionsKey) +
                                                     "\\" + id);
    DebugLogInfo(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::RemoveDevice} Remove OK");
    return S_OK;
}

// A new adapter with the hardware id, started; its NetCfgInstanceId.
qv::platform::Result<std::string> AddDevice(const std::string& hardwareId) {
    auto device = Devices().Install(hardwareId);
    if (!device) return device.error();
    // Polls until the device reports itself started. If a query fails or the 50 polls run out, the
    // device just installed is removed again, so that no adapter is left behind that the caller
    // doesn't know of.
    for (int poll = 0; poll < kInstallPolls; ++poll) {
        auto status = Devices().GetStatus(*device);
        if (!status) {
            (void)RemoveDevice(*device);
            return status.error();
        }
        if (status->started) {
            DebugLogInfo(g_pDriverLog, LOG_CAT_DRV,
                         "LIB_DRV:{CZRDriver::AddDevice} GetDeviceInstanceId ID = %s",
                         device->netCfgInstanceId);
            return device->netCfgInstanceId;
        }
        Pause(kInstallPoll);
    }
    (void)RemoveDevice(*device);
    return qv::platform::Error{qv::platform::win32::kGenFailure};
}

// Names the adapter's connection "NAME #INDEX" and remembers it for the netsh commands.
HRESULT RegConnectionName(int index, const std::string& netCfgInstanceId, const std::string& name) {
    Pause(kNamePause);
    auto key = qv::platform::Registry().OpenKey(qv::platform::ConnectionKeyPath(netCfgInstanceId), true);
    if (!key) return E_FAIL;
    bool readable = false;
    // Waits for a name to appear that can be replaced: up to nine reads with 250 ms after each
    // failed one, so 2.25 s on top of the pause above.
    for (int attempt = 0; attempt < kNameTries && !readable; ++attempt) {
        readable = key->GetValue(qv::platform::kConnectionNameValue).ok();
        if (!readable) Pause(kNameRetry);
    }
    // An adapter whose name never appears is no failure: it keeps the name it has, and the
    // remembered connection name stays as it was.
    if (!readable) {
        DebugLogInfo(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::RegConnectionName} retry out ");
        return S_OK;
    }
    std::string connectionName = *qv::platform::Format("%s #%d", name, index);
    if (auto written =
            key->SetValue(qv::platform::kConnectionNameValue, qv::platform::RegValue::String(connectionName));
        !written) {
        LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::RegConnectionName} [E%08x]RegSetValueEx",
                 FromError(written.error()));
    }
    {
        // Each call overwrites the last one, so after a run over several adapters the name of the
        // last one numbered is remembered.
        std::lock_guard lock(Globals().lock);
        Globals().connectionName = connectionName;
    }
    DebugLogInfo(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::RegConnectionName} ConnName = %s",
                 connectionName);
    return S_OK;
}

// The devices with the hardware id, in device order; the first found becomes the primary.
qv::platform::Result<std::vector<NetDevice>> DevicesWithHardwareId(const std::string& hardwareId) {
    auto devices = Devices().Enumerate();
    if (!devices) return devices.error();
    std::vector<NetDevice> matches;
    for (const NetDevice& device : *devices) {
        if (MatchesHardwareId(device, hardwareId)) matches.push_back(device);
    }
    if (!matches.empty()) {
        // Set only while empty: a later enumeration in another order doesn't change the primary
        // until ForgetAdapters clears it.
        std::lock_guard lock(Globals().lock);
        if (Globals().primaryNetCfgInstanceId.empty())
            Globals().primaryNetCfgInstanceId = matches.front().netCfgInstanceId;
    }
    return matches;
}

}  // namespace

// --- the object ---

CZRDriver::CZRDriver() {
    // A timeout doesn't stop the construction; Create looks at the flag and gives up with the
    // error TakeSemaphore has stored.
    m_semaphoreHeld = TakeSemaphore();
    m_oldSystem = kSystemMajor < 6;  // no GetProductInfo before Vista
    // With the version constants at 6 and 1 both flags are false, so Connect skips its restart of
    // the adapter.
    m_firstVista = kSystemMajor == 6 && kSystemMinor == 0;
    DebugLogInfo(g_pDriverLog, LOG_CAT_DRV,
                 m_oldSystem ? "LIB_DRV:{CZRDriver::CZRDriver} OS is old."
                             : "LIB_DRV:{CZRDriver::CZRDriver} OS is new.");
}

CZRDriver::~CZRDriver() {
    // The adapter is closed and switched off while it still stands in the list. If the entry went
    // first, another Create could claim the adapter, and the Off command would then hit its new
    // owner.
    Disconnect();
    CZRDriverList::GetInstance().Remove(this);
    ReleaseSemaphore();
}

bool CZRDriver::TakeSemaphore() {
    if (Globals().semaphore.try_acquire_for(Globals().semaphoreWait.load())) return true;
    SetWin32Error(qv::platform::win32::kTimeout);
    LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::CZRDriver} [E%08x]WaitForSingleObject",
             GetErrorCode());
    return false;
}

void CZRDriver::ReleaseSemaphore() {
    // Connect releases on success and the destructor calls this again. The flag makes the second
    // call do nothing; a second release would push the count above the semaphore's maximum of 1.
    if (!m_semaphoreHeld) return;
    m_semaphoreHeld = false;
    Globals().semaphore.release();
}

void CZRDriver::SetSemaphoreWait(std::chrono::milliseconds wait) { Globals().semaphoreWait = wait; }
void CZRDriver::SetCommandWait(std::chrono::milliseconds wait) { Globals().commandWait = wait; }

std::string CZRDriver::GetConnectionName() {
    std::lock_guard lock(Globals().lock);
    return Globals().connectionName;
}
std::string CZRDriver::GetFriendlyName() {
    std::lock_guard lock(Globals().lock);
    return Globals().friendlyName;
}
uint32_t CZRDriver::GetIfIndexV6() {
    std::lock_guard lock(Globals().lock);
    return Globals().ifIndexV6;
}
void CZRDriver::SetFriendlyName(const std::string& name, uint32_t ifIndexV6) {
    std::lock_guard lock(Globals().lock);
    Globals().friendlyName = name;
    Globals().ifIndexV6 = ifIndexV6;
}
void CZRDriver::ForgetAdapters() {
    std::lock_guard lock(Globals().lock);
    Globals().primaryNetCfgInstanceId.clear();
    Globals().connectionName.clear();
    Globals().friendlyName.clear();
    Globals().ifIndexV6 = 0;
}
std::string CZRDriver::GetPrimaryNetCfgInstanceId() {
    std::lock_guard lock(Globals().lock);
    return Globals().primaryNetCfgInstanceId;
}

// Works as a cursor: the search starts at index, and a match sets index to the position after it,
// so a match at 2 gives 3 and the next call goes on from there. The instance id takes precedence
// over the hardware id, and with both empty any device matches. When nothing is found, index and
// *found stay unchanged.
HRESULT CZRDriver::EnumurateDevice(int& index, const std::string& netCfgInstanceId,
                                   const std::string& hardwareId, NetDevice* found) {
    auto devices = Devices().Enumerate();
    if (!devices) return ZRDRV_E_SYSTEM;
    for (int i = std::max(index, 0); i < static_cast<int>(devices->size()); ++i) {
        const NetDevice& device = (*devices)[static_cast<size_t>(i)];
        bool match;
        if (!netCfgInstanceId.empty()) {
            match = Utf16Bytes(device.netCfgInstanceId) <= kNetCfgInstanceIdBytes &&
                    qv::platform::EqualsNoCase(device.netCfgInstanceId, netCfgInstanceId);
        } else if (!hardwareId.empty()) {
            match = MatchesHardwareId(device, hardwareId);
            if (match) {
                // Finding an adapter by hardware id also makes it the primary if there is none
                // yet, as in DevicesWithHardwareId.
                std::lock_guard lock(Globals().lock);
                if (Globals().primaryNetCfgInstanceId.empty())
                    Globals().primaryNetCfgInstanceId = device.netCfgInstanceId;
            }
        } else {
            match = true;
        }
        if (match) {
            index = i + 1;
            if (found) *found = device;
            return S_OK;
        }
    }
    LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::EnumurateDevice} [E%08x]Device Not found",
             ZRDRV_E_DEVICE_NOT_FOUND);
    return ZRDRV_E_DEVICE_NOT_FOUND;
}

std::optional<NetDevice> CZRDriver::FindOwnDevice() {
    int index = 0;
    NetDevice device;
    // Needs m_netCfgInstanceId to be set, as Create does; with both ids empty the search would
    // take the first device of the machine.
    HRESULT hr = EnumurateDevice(index, m_netCfgInstanceId, "", &device);
    if (hr != S_OK) {
        SetErrorCode(hr);
        return std::nullopt;
    }
    return device;
}

// --- start-up and taking an adapter ---

HRESULT CZRDriver::RemoveSurplusDevices(const std::string& hardwareId) {
    auto matches = DevicesWithHardwareId(hardwareId);
    if (!matches) return ZRDRV_E_SYSTEM;
    if (matches->empty()) return ZRDRV_E_NO_DEVICE;
    // Starts at 1 to keep the first match: of three adapters the second and third go. Removals
    // that fail are passed over.
    for (size_t i = 1; i < matches->size(); ++i) (void)RemoveDevice((*matches)[i]);
    return S_OK;
}

// Cuts the adapters down to one, cleans and names it, then installs count more. At least one
// adapter must exist beforehand: with none, RemoveSurplusDevices returns ZRDRV_E_NO_DEVICE and
// nothing is added.
HRESULT CZRDriver::AddDevices(const std::string& name, const std::string& hardwareId, int count) {
    HRESULT result = RemoveSurplusDevices(hardwareId);
    if (result != S_OK) return result;
    // Enumerates anew, because the call above may have removed devices.
    auto matches = DevicesWithHardwareId(hardwareId);
    if (!matches) return ZRDRV_E_SYSTEM;
    int number = 0;
    for (const NetDevice& device : *matches) {
        // Numbers start at 1 and run on into the added adapters: one existing adapter and a count
        // of 2 give #1, #2 and #3.
        ++number;
        if (device.netCfgInstanceId.empty()) return E_FAIL;
        // No adapter is connected yet: what connections of an earlier run left on it (a
        // service killed while connected) is taken back before anything else.
        if (auto cleared = GetZRDriverPlatform().RemoveAdapterSettings(device.interfaceName); !cleared)
            DebugLogInfo(g_pDriverLog, LOG_CAT_DRV,
                         "LIB_DRV:{CZRDriver::AddDevices} [E%08x]settings left on %s not all removed",
                         FromError(cleared.error()), device.interfaceName);
        result = RegConnectionName(number, device.netCfgInstanceId, name);
        PropchangeDevice(device.netCfgInstanceId, "Restart");
    }
    for (int added = 0; added < count; ++added) {
        auto id = AddDevice(hardwareId);
        if (!id) {
            result = FromError(id.error());
            LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::AddDevices} [E%08x]AddDevice error",
                     result);
            break;
        }
        result = RegConnectionName(++number, *id, name);
        PropchangeDevice(*id, "Restart");
        // Further adapters stay off until a session takes one.
        PropchangeDevice(*id, "Off");
    }
    // When the run ends with a failure, the adapters added by it are removed again and only the
    // first match stays.
    if (result != S_OK) (void)RemoveSurplusDevices(hardwareId);
    return result;
}

// Returns an object that owns a started adapter and still holds the semaphore, so a Create
// elsewhere waits until this one is connected or destroyed. On failure it returns null with the
// reason in *error, and the destructor of the half-made object gives the semaphore back.
std::unique_ptr<CZRDriver> CZRDriver::Create(const std::string& hardwareId, int /*reserved*/,
                                             HRESULT* error) {
    auto driver = std::make_unique<CZRDriver>();
    auto fail = [&](HRESULT hr) -> std::unique_ptr<CZRDriver> {
        if (error) *error = hr;
        return nullptr;
    };
    if (!driver->m_semaphoreHeld) return fail(driver->GetErrorCode());
    auto matches = DevicesWithHardwareId(hardwareId);
    if (!matches) return fail(ZRDRV_E_SYSTEM);
    if (matches->empty()) return fail(ZRDRV_E_NO_DEVICE);
    for (const NetDevice& device : *matches) {
        if (device.netCfgInstanceId.empty()) return fail(E_FAIL);
        // An entry in the list means that another object uses the adapter. The semaphore keeps a
        // second Create from running between this look and AddTail, so two objects can't pick the
        // same one.
        if (CZRDriverList::GetInstance().Find(device.netCfgInstanceId)) continue;
        driver->m_netCfgInstanceId = device.netCfgInstanceId;
        driver->m_interfaceName = device.interfaceName;
        auto status = Devices().GetStatus(device);
        if (!status) {
            HRESULT hr = FromError(status.error());
            LogFatal(g_pDriverLog, LOG_CAT_DRV,
                     "LIB_DRV:{CZRDriver::Create} [E%08x]CM_Get_DevNode_Status_Ex failed to enable.", hr);
            return fail(hr);
        }
        // The check comes before the command, so an adapter that runs already gets none, and the
        // status after the 29th command is still looked at before giving up.
        for (int attempt = 0; !status->started; ++attempt) {
            if (attempt == kStartAttempts) {
                LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::Create} [E%08x]EnableDevice error",
                         ZRDRV_E_NOT_STARTED);
                return fail(ZRDRV_E_NOT_STARTED);
            }
            // The result is ignored; the status read next decides whether the adapter came up.
            PropchangeDevice(device.netCfgInstanceId, "On");
            status = Devices().GetStatus(device);
            if (!status) {
                HRESULT hr = FromError(status.error());
                LogFatal(g_pDriverLog, LOG_CAT_DRV,
                         "LIB_DRV:{CZRDriver::Create} [E%08x]CM_Get_DevNode_Status_Ex failed to enable.", hr);
                return fail(hr);
            }
            if (!status->started) Pause(kStartPause);
        }
        // Entered only once the adapter has started. The list gets the bare pointer, and the
        // destructor takes the entry out.
        CZRDriverList::GetInstance().AddTail(driver.get(), driver->m_netCfgInstanceId);
        driver->SetErrorCode(S_OK);
        if (error) *error = S_OK;
        return driver;
    }
    LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::Create} [E%08x]Device Enabled",
             ZRDRV_E_ALL_IN_USE);
    // The object takes no adapter: nothing of it may be switched off on its way out.
    driver->m_netCfgInstanceId.clear();
    return fail(ZRDRV_E_ALL_IN_USE);
}

// --- programs ---

int CZRDriver::PropchangeDevice(const std::string& netCfgInstanceId, const std::string& action) {
    // Checks both parts before they go into the command line; anything else returns 0 and starts
    // no program.
    if (!IsGuidText(netCfgInstanceId) || (action != "On" && action != "Off" && action != "Restart")) return 0;
    return ExecCommand(std::string(kNicflipProgram) + " " + action + " " + netCfgInstanceId, 1);
}

// Returns 1 for success and 0 for failure. With wait 0, success means only that the program was
// started; otherwise it must also end in time and report success.
int CZRDriver::ExecCommand(const std::string& command, int wait) {
    if (command.empty()) {
        DebugLogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::ExecCommand} Command is empty.");
        return 0;
    }
    // A longer command would be cut: it fails instead.
    if (qv::platform::Utf16Length(command) >= EXEC_COMMAND_MAX) {
        DebugLogFatal(g_pDriverLog, LOG_CAT_DRV,
                      "LIB_DRV:{CZRDriver::ExecCommand} Command=%s failed. Because it is too long.", command);
        return 0;
    }
    // The command is split into arguments here, and its first word is looked up in the table of
    // known programs.
    auto args = qv::platform::SplitCommandLine(command);
    auto program = args.empty() ? std::nullopt : ResolveProgram(args[0]);
    // Stays empty when the program isn't known and holds an error when it couldn't be run; both
    // are reported the same way below.
    std::optional<qv::platform::Result<qv::platform::ProcessExit>> run;
    if (program) {
        // Replaces the name by the full path in the program folder, so the search path plays no
        // part in which file is run.
        args[0] = qv::platform::JoinPath(GetZRDriverPlatform().ProgramFolder(), *program);
        run = GetZRDriverPlatform().RunProgram(args, wait != 0, Globals().commandWait.load());
    }
    if (!run || !run->ok()) {
        DebugLogFatal(g_pDriverLog, LOG_CAT_DRV,
                      "LIB_DRV:{CZRDriver::ExecCommand} Command=%s failed. Because CreateProcess Failed.",
                      command);
        return 0;
    }
    if (!wait) return 1;
    const qv::platform::ProcessExit& exit = **run;
    if (exit.Succeeded()) return 1;
    // The program ran longer than the command wait and was ended.
    if (exit.killed) {
        DebugLogFatal(g_pDriverLog, LOG_CAT_DRV,
                      "LIB_DRV:{CZRDriver::ExecCommand} Command=%s failed. Because it did not end in time.",
                      command);
        return 0;
    }
    // The exit code as the program meant it (a negative code reads as 256 plus it).
    int code = exit.exited ? static_cast<int8_t>(exit.code) : -exit.code;
    DebugLogFatal(g_pDriverLog, LOG_CAT_DRV,
                  "LIB_DRV:{CZRDriver::ExecCommand} Command=%s failed. exitCode=%d. Because Return value of "
                  "CreateProcess is illegal.",
                  command, code);
    return 0;
}

int CZRDriver::GetOSType() { return ClassifyOS(true, kSystemMajor, kSystemMinor); }

// --- the device ---

int CZRDriver::Connect(int overlapped, int turnOn) {
    // Set in advance for the exits below that store no code of their own.
    SetErrorCode(ZRDRV_E_SYSTEM);
    m_overlapped = overlapped;
    auto device = FindOwnDevice();
    if (!device) return 0;
    m_interfaceName = device->interfaceName;

    m_devicePrefix = "ZR32";
    // The default prefix gives way only to a string value that isn't empty and fits 66 bytes with
    // its terminator, which is 32 characters.
    if (auto prefix = ReadConfigDevice("OpenDevName");
        prefix && prefix->type == qv::platform::RegType::kString && !prefix->text.empty() &&
        Utf16Bytes(prefix->text) <= kOpenDevNameBytes) {
        m_devicePrefix = prefix->text;
    }
    DebugLogInfo(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::Connect} OpenDevName = %s", m_devicePrefix);

    if (m_firstVista && !PropchangeDevice(m_netCfgInstanceId, turnOn ? "On" : "Restart")) {
        LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::Connect} [E%08x]RestartDevice error",
                 GetErrorCode());
        return 0;
    }
    // The pauses give a restarted adapter time to come back; one that is listed already
    // is taken at once.
    bool indexed = GetIfIndex();
    // Up to 15 further looks with 500 ms before each, so 7.5 s at most after the first one.
    for (int attempt = 1; attempt <= kIfIndexTries && !indexed; ++attempt) {
        Pause(kIfIndexPause);
        indexed = GetIfIndex();
        if (!indexed)
            DebugLogInfo(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::Connect} GetIfIndex Retry = %d",
                         attempt);
    }
    if (!indexed) {
        SetErrorCode(ZRDRV_E_SYSTEM);
        LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::Connect} [E%08x]GetIfIndex error",
                 GetErrorCode());
        return 0;
    }

    // With the default prefix this gives \\.\ZR32 followed directly by the braced instance id.
    std::string path = *qv::platform::Format("\\\\.\\%s%s", m_devicePrefix, m_netCfgInstanceId);
    auto file = qv::platform::DeviceFile::Open(path);
    if (!file) {
        SetWin32Error(file.error().win32);
        LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::Connect} [E%08x]CreateFile", GetErrorCode());
        return 0;
    }
    m_device = std::move(file).value();
    // The frame pump keeps one read pending; the device file keeps more in flight to the
    // driver host behind it, so a frame does not wait a round trip through the host.
    if (m_overlapped) m_device->SetReadAhead(kFrameReadAhead);
    if (m_overlapped) DebugLogInfo(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::Connect} Async Mode");
    // If the driver refuses, the device file stays open here; Disconnect, at the latest from the
    // destructor, closes it.
    if (!NotifyConnect(true)) return 0;
    // From here on the adapter is open and listed, so the next Create may look for another one.
    ReleaseSemaphore();
    return 1;
}

int CZRDriver::NotifyConnect(bool connected) {
    if (!m_device) {
        SetWin32Error(qv::platform::win32::kInvalidHandle);
        return 0;
    }
    uint32_t flag = connected ? ZRDRV_NOTIFY_CONNECTED : ZRDRV_NOTIFY_DISCONNECTED;
    // Written out byte by byte, lowest first, so the layout doesn't depend on the byte order of
    // the processor: the value 1 would go out as 1, 0, 0, 0.
    const uint8_t input[4] = {uint8_t(flag), uint8_t(flag >> 8), uint8_t(flag >> 16), uint8_t(flag >> 24)};
    auto result = m_device->DeviceIoControl(IOCTL_ZRDRV_NOTIFY_CONNECT, input, sizeof(input));
    if (result.error != 0) {
        SetWin32Error(result.error);
        LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::NotifyConnect} [E%08x]DeviceIoControl",
                 GetErrorCode());
        return 0;
    }
    // The system's DHCP client follows the medium, as Windows' own does.
    if (!connected) {
        StopDhcpClient();
    } else if (!m_dhcpClient && !m_interfaceName.empty()) {
        auto client = qv::platform::DhcpClient::Start(
            m_interfaceName,
            qv::platform::JoinPath(GetZRDriverPlatform().ProgramFolder(), kDhcpEventProgram));
        if (client) {
            m_dhcpClient.emplace(std::move(client).value());
        } else {
            // A DHCP client that doesn't start is logged only; the adapter still counts as
            // connected.
            LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::NotifyConnect} [E%08x]DHCP client",
                     FromError(client.error()));
        }
    }
    return 1;
}

void CZRDriver::StopDhcpClient() {
    if (!m_dhcpClient) return;
    m_dhcpClient->Stop();
    m_dhcpClient.reset();
}

// Takes everything back in the reverse direction: medium, device file, DHCP client, netsh
// settings, and last the adapter itself. It may run more than once, since the destructor calls it
// after any explicit call.
void CZRDriver::Disconnect() {
    if (m_device) {
        // Must come before Close, as the notice goes through the open device file.
        NotifyConnect(false);
        m_device->Close();
        // Read after Close and before the reset, which destroys the object that holds the count.
        if (uint64_t lost = m_device->LostWrites())
            qv::platform::WriteDebugOutput("qvservice: " + std::to_string(lost) +
                                           " frames written to the adapter were lost\n");
        m_device.reset();
    }
    // NotifyConnect returns early when the driver reports an error and then leaves the client
    // running, so it is stopped here in any case.
    StopDhcpClient();
    std::vector<std::string> undo;
    // Empties the member before the commands run, so a second Disconnect doesn't run them again.
    undo.swap(m_undoCommands);
    for (const std::string& command : undo) NetshCommand(command);
    if (!undo.empty())
        DebugLogInfo(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::Disconnect} Delete IPv6 Route");
    // The primary adapter stays on; the others go back to the off state in which AddDevices left
    // them.
    if (!m_netCfgInstanceId.empty() &&
        !qv::platform::EqualsNoCase(m_netCfgInstanceId, GetPrimaryNetCfgInstanceId()))
        PropchangeDevice(m_netCfgInstanceId, "Off");
}

// Finds the system's interface whose adapter name is the instance id. It returns 0 while the
// adapter isn't listed, which Connect uses to wait for it.
int CZRDriver::GetIfIndex() {
    auto adapters = qv::platform::GetAdapters();
    if (!adapters) return 0;
    for (const qv::platform::NetAdapter& adapter : *adapters) {
        if (qv::platform::EqualsNoCase(adapter.adapterName, m_netCfgInstanceId)) {
            m_ifIndex = adapter.index;
            return 1;
        }
    }
    return 0;
}

// --- frames ---

int CZRDriver::ReadNextFrame(ZR_OVERLAPPED* record, uint32_t size, uint8_t* buffer,
                             const qv::platform::Event* event) {
    if (!record) {
        SetWin32Error(qv::platform::win32::kInvalidParameter);
        return 0;
    }
    *record = ZR_OVERLAPPED{};
    if (!m_device) {
        SetWin32Error(qv::platform::win32::kInvalidHandle);
        return 0;
    }
    // Reset before the read is issued; done afterwards, it could wipe out the signal of a read
    // that finished at once.
    if (event) event->Reset();
    auto request = m_device->Read(size, event);
    if (!request) {
        SetWin32Error(request.error().win32);
        return 0;
    }
    record->request = std::move(request).value();
    record->event = event;
    record->buffer = buffer;
    record->size = size;
    return FinishSynchronous(record);
}

// In overlapped mode a write with data is posted and counts as finished at once, without a request
// in the record. Other writes get a request, which FinishSynchronous waits for unless the mode is
// overlapped.
int CZRDriver::WriteNextFrame(ZR_OVERLAPPED* record, uint32_t size, const uint8_t* buffer,
                              const qv::platform::Event* event) {
    if (!record) {
        SetWin32Error(qv::platform::win32::kInvalidParameter);
        return 0;
    }
    *record = ZR_OVERLAPPED{};
    if (!m_device) {
        SetWin32Error(qv::platform::win32::kInvalidHandle);
        return 0;
    }
    if (event) event->Reset();
    record->event = event;
    record->size = size;
    // Empty writes take the other way, because a byte count of 0 in the record can't mark it as
    // finished.
    if (m_overlapped && size > 0) {
        // Taken at once, as a write that completes synchronously; its event stays clear,
        // since the caller goes on with the next write itself.
        if (auto posted = m_device->PostWrite(std::span<const uint8_t>(buffer, size)); !posted) {
            SetWin32Error(posted.error().win32);
            *record = ZR_OVERLAPPED{};
            return 0;
        }
        // The nonzero count is the mark by which GetFrameResult and IsAsyncComplete know a
        // finished record.
        record->bytes = size;
        SetErrorCode(S_OK);
        return 1;
    }
    auto request = m_device->Write(std::span<const uint8_t>(buffer, size), event);
    if (!request) {
        SetWin32Error(request.error().win32);
        *record = ZR_OVERLAPPED{};
        return 0;
    }
    record->request = std::move(request).value();
    return FinishSynchronous(record);
}

// The common end of reads and writes: without overlapped mode it waits for the request and stores
// the count, otherwise it leaves the request pending. A failed record is cleared.
int CZRDriver::FinishSynchronous(ZR_OVERLAPPED* record) {
    if (!m_overlapped) {
        uint32_t bytes = 0;
        if (!GetFrameResult(record, &bytes, 1)) {
            *record = ZR_OVERLAPPED{};
            return 0;
        }
        record->bytes = bytes;
    }
    SetErrorCode(S_OK);
    return 1;
}

int CZRDriver::FlushWrites() {
    if (!m_device) {
        SetWin32Error(qv::platform::win32::kInvalidHandle);
        return 0;
    }
    if (auto flushed = m_device->FlushWrites(); !flushed) {
        SetWin32Error(flushed.error().win32);
        return 0;
    }
    return 1;
}

// Marks the device as pumped before handing out the item to wait on; the caller then collects with
// TakeCompletions. Without an open device or outside overlapped mode the item is empty.
qv::platform::WaitItem CZRDriver::PumpCompletions() {
    if (!m_device || !m_overlapped) return {};
    m_device->SetPumped(true);
    return m_device->CompletionsReadable();
}

int CZRDriver::TakeCompletions() {
    if (!m_device) return 0;
    return m_device->TakeCompletions() ? 1 : 0;
}

// The count lives in the device file object, so it reads 0 again after Disconnect.
uint64_t CZRDriver::GetLostWrites() const { return m_device ? m_device->LostWrites() : 0; }

// Fetches the outcome of a record. A record with a nonzero count is finished already and is
// answered from the count alone; otherwise its request is waited for or, with wait 0, only polled,
// and the data of a read is copied to the caller's buffer.
int CZRDriver::GetFrameResult(ZR_OVERLAPPED* record, uint32_t* bytes, int wait) {
    if (record && record->bytes != 0) {
        if (bytes) *bytes = record->bytes;
        return 1;
    }
    if (!record || !record->request) {
        SetWin32Error(qv::platform::win32::kInvalidParameter);
        return 0;
    }
    if (wait ? !record->request->Wait() : !record->request->Done()) {
        // With wait 0 this error means only that the request is still running and may be asked for
        // again.
        SetWin32Error(qv::platform::win32::kIoIncomplete);
        return 0;
    }
    const qv::platform::DeviceIoResult& result = record->request->Result();
    if (result.error != 0) {
        SetWin32Error(result.error);
        return 0;
    }
    uint32_t count = static_cast<uint32_t>(result.bytes);
    if (record->buffer) {
        // Bounded by the buffer and by the data received: a 60-byte frame read with a size of 1500
        // copies 60 bytes. For writes, which have no buffer in the record, the count reported by
        // the device stands.
        count = static_cast<uint32_t>(std::min<size_t>(record->size, result.data.size()));
        std::copy_n(result.data.begin(), count, record->buffer);
    }
    if (bytes) *bytes = count;
    return 1;
}

// Only answers whether the record is finished: it copies no data and sets no error code, so the
// outcome still has to come from GetFrameResult.
bool CZRDriver::IsAsyncComplete(ZR_OVERLAPPED* record, int wait) {
    if (record && record->bytes != 0) return true;
    if (!record || !record->request) return false;
    return wait ? record->request->Wait() : record->request->Done();
}

int CZRDriver::GetMACAddress(std::array<uint8_t, 6>& mac) {
    if (!m_device) {
        SetWin32Error(qv::platform::win32::kInvalidHandle);
        return 0;
    }
    auto result = m_device->DeviceIoControl(IOCTL_ZRDRV_GET_MAC_ADDRESS, {}, ZRDRV_MAC_ADDRESS_LENGTH);
    if (result.error != 0) {
        SetWin32Error(result.error);
        return 0;
    }
    // The copy below takes the whole answer, so a longer one would run past the array and a
    // shorter one would leave old bytes in it.
    if (result.data.size() != ZRDRV_MAC_ADDRESS_LENGTH) {
        SetWin32Error(qv::platform::win32::kInvalidData);
        return 0;
    }
    std::copy(result.data.begin(), result.data.end(), mac.begin());
    return 1;
}

// --- driver-key values ---

int CZRDriver::ReconfigDevice(const std::string& valueName, const qv::platform::RegValue& value) {
    auto device = FindOwnDevice();
    if (!device) return 0;
    auto key = Devices().OpenDriverKey(*device, true);
    if (!key) {
        SetWin32Error(key.error().win32);
        return 0;
    }
    if (auto set = key->SetValue(valueName, value); !set) {
        SetWin32Error(set.error().win32);
        return 0;
    }
    if (value.type == qv::platform::RegType::kDword) {
        DebugLogInfo(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::ReconfigDevice} %s = %d", valueName,
                     value.dword);
    } else {
        DebugLogInfo(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::ReconfigDevice} %s = %s", valueName,
                     value.text);
    }
    return 1;
}

// Opens the key for reading only. A missing device, key or value all give no value; Connect then
// keeps its default prefix.
std::optional<qv::platform::RegValue> CZRDriver::ReadConfigDevice(const std::string& valueName) {
    auto device = FindOwnDevice();
    if (!device) return std::nullopt;
    auto key = Devices().OpenDriverKey(*device, false);
    if (!key) return std::nullopt;
    auto value = key->GetValue(valueName);
    if (!value) return std::nullopt;
    return *value;
}

int CZRDriver::SetMTUSize(uint32_t mtu) { return ReconfigDevice("MTU", qv::platform::RegValue::Dword(mtu)); }

// Returns 1 if the address is well formed and no match is found, 0 if it is malformed
// (E_INVALIDARG) or already used. Both sides are compared as bytes, so separators and letter case
// don't matter.
int CZRDriver::CheckMACAddress(const std::string& text) {
    auto mac = ParseMac(text);
    if (!mac) {
        SetErrorCode(E_INVALIDARG);
        return 0;
    }
    auto duplicate = [&] {
        LogFatal(g_pDriverLog, LOG_CAT_DRV, "LIB_DRV:{CZRDriver::CheckMACAddress} duplicate MacAddr = %s",
                 text);
        return 0;
    };
    // Every interface of the machine, by its hardware address.
    if (auto adapters = qv::platform::GetAdapters()) {
        for (const qv::platform::NetAdapter& adapter : *adapters) {
            // The length is tested first, since an interface may have no hardware address or one
            // of another length, and equal would read past a shorter one.
            if (adapter.physicalAddress.size() == 6 &&
                std::equal(mac->begin(), mac->end(), adapter.physicalAddress.begin()))
                return duplicate();
        }
    }
    // And the addresses configured for adapters that do not run now.
    if (auto devices = Devices().Enumerate()) {
        for (const NetDevice& device : *devices) {
            auto key = Devices().OpenDriverKey(device, false);
            if (!key) continue;
            auto value = key->GetValue("NetworkAddress");
            // Only string values of at most 2048 characters are parsed; devices with no such value
            // are passed over.
            if (!value || value->type != qv::platform::RegType::kString || value->text.size() > 2048)
                continue;
            if (auto configured = ParseMac(value->text); configured && *configured == *mac)
                return duplicate();
        }
    }
    return 1;
}
