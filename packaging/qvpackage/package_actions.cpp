/*
 * Carries out the packaging steps and turns each outcome into an exit code, 0 for done and 1 for
 * failed. The document steps point the configuration classes at the folder before they load or
 * save. The hardware id read from qvclient.dat is what the caller hands to the adapter steps,
 * which compare it with the ids of the nodes in the device store. Adding and removing go by what
 * is present, so repeating a step that succeeded does no harm.
 */
#include "packaging/qvpackage/package_actions.h"

#include <cstdio>
#include <filesystem>

#include "common/config_connection_list.h"
#include "common/config_file.h"
#include "common/config_user.h"
#include "common/config_zr_client.h"
#include "platform/base/text.h"
#include "platform/installer/self_registration.h"
#include "platform/netdev/device_manager.h"
#include "platform/netdev/device_store.h"
#include "platform/netdev/netdev_error.h"

namespace {

// What the installation fixes in qvclient.dat.
constexpr const char* PRODUCT_NAME = "Quvonet";
constexpr const char* ADAPTER_NAME = "Quvo LAN Adapter";
// Both the id written to a new qvclient.dat and the fallback when that document gives none, so the
// two agree.
constexpr const char* ADAPTER_HARDWARE_ID = "QVLanAdapter";
constexpr const char* PIPE_SC_TO_SVC = "qvsctosvc";
constexpr const char* PIPE_SVC_TO_SC = "qvsvctosc";

// The error_code overload keeps a failed query from throwing; it yields false, so the document
// counts as missing.
bool Exists(const std::string& folder, const char* name) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(folder) / name, error);
}

bool WriteClientDocument(const std::string& folder) {
    CConfigZRClient client;
    CConfigZRClientClientInfo& info = *client.GetClientInfo();
    info.SetProduct(PRODUCT_NAME);
    info.SetVersion(QV_VERSION_TEXT);
    info.SetService("qvservice");
    info.SetScApp("qvapp");
    info.SetUninstall("qvhelper");
    info.SetUpdater("qvupdate");
    info.SetDriver("qvdrvhost");
    info.SetName(ADAPTER_NAME);
    info.SetHardwareId(ADAPTER_HARDWARE_ID);
    info.SetRegistry(PRODUCT_NAME);
    info.SetPipeScToSvc(PIPE_SC_TO_SVC);
    info.SetPipeSvcToSc(PIPE_SVC_TO_SC);
    info.SetInstallFolder(folder);
    return client.Save();
}

// A node can list several ids; one match, ignoring case, is enough.
bool HasHardwareId(const qv::platform::NetDevice& device, const std::string& hardwareId) {
    for (const std::string& id : device.hardwareIds)
        if (qv::platform::EqualsNoCase(id, hardwareId)) return true;
    return false;
}

}  // namespace

// Save takes no path, so the folder has to be set first. Each save stands left of "&& written", so
// it runs even after an earlier one failed; a single failure still makes the exit code 1.
int WriteMissingDocuments(const std::string& folder) {
    SetConfigFolder(folder);
    bool written = true;
    if (!Exists(folder, "qvclient.dat")) written = WriteClientDocument(folder) && written;
    if (!Exists(folder, "connection.dat")) written = CConfigConnectionList().Save() && written;
    if (!Exists(folder, "user.dat")) written = CConfigUser().Save() && written;
    if (!written)
        std::fprintf(stderr, "qvpackage: the configuration documents could not be written in %s\n",
                     folder.c_str());
    return written ? 0 : 1;
}

std::string InstalledHardwareId(const std::string& folder) {
    SetConfigFolder(folder);
    CConfigZRClient client;
    // A document that does not load and one with an empty id are treated alike: both lead to the
    // built-in id.
    if (client.Load() && !client.GetClientInfo()->GetHardwareId().empty())
        return client.GetClientInfo()->GetHardwareId();
    return ADAPTER_HARDWARE_ID;
}

int AddAdapter(const std::string& hardwareId) {
    qv::platform::DeviceStore store;
    auto devices = store.List();
    if (!devices) {
        std::fprintf(stderr, "qvpackage: the device store cannot be read (error %u)\n",
                     devices.error().win32);
        return 1;
    }
    // A node that already has the id counts as success, and no second one is made.
    for (const qv::platform::NetDevice& device : *devices)
        if (HasHardwareId(device, hardwareId)) return 0;
    auto added = store.Add(hardwareId, qv::platform::kAdapterDescription);
    if (!added) {
        std::fprintf(stderr, "qvpackage: the adapter cannot be added (error %u)\n", added.error().win32);
        return 1;
    }
    return 0;
}

int RemoveAdapters(const std::string& hardwareId) {
    qv::platform::HostDeviceManager manager;
    auto devices = manager.store().List();
    if (!devices) return 1;
    int result = 0;
    for (const qv::platform::NetDevice& device : *devices) {
        if (!HasHardwareId(device, hardwareId)) continue;
        // A node that cannot be removed keeps its connection key and sets the exit code to 1,
        // while the loop goes on to the remaining nodes. The outcome of deleting the key does not
        // affect the exit code. With no matching node the result is 0.
        if (!manager.Remove(device)) {
            result = 1;
            continue;
        }
        (void)manager.store().registry().DeleteKeyTree(std::string(qv::platform::kNetworkConnectionsKey) +
                                                       "\\" + device.netCfgInstanceId);
    }
    return result;
}

int RegisterLibrary(const std::string& path, bool unregister) {
    auto result = qv::platform::CallServerRegistration(path, unregister);
    if (!result) {
        std::fprintf(stderr, "qvpackage: %s cannot be loaded for its registration (error %u)\n", path.c_str(),
                     result.error().win32);
        return 1;
    }
    // The call came through, but the library's own result may still report failure in its high
    // bit: 0x80004005 gives 1, while 0 and 1 both count as success.
    if (*result & 0x80000000u) {
        std::fprintf(stderr, "qvpackage: the registration of %s failed (0x%08x)\n", path.c_str(), *result);
        return 1;
    }
    return 0;
}
