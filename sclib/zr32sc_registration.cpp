/*
 * Writes and removes the registry entries through which the library's classes are found.
 * Registration builds lists of KeyWrite from the two tables of classes and interfaces and hands
 * them to Write in the order application id, classes, type library; removal walks the same tables
 * and deletes whole key trees. A failure in the first two groups is reported as SELFREG_E_CLASS,
 * one in the last as SELFREG_E_TYPELIB. Keys written before a failure stay in the store.
 */
#include "sclib/zr32sc_registration.h"

#include <optional>
#include <string_view>
#include <vector>

#include "platform/com/co_create.h"
#include "platform/registry/registry.h"
#include "sclib/zr32sc.h"

using qv::platform::RegValue;
using qv::platform::com::GuidToString;

namespace {

struct ClassEntry {
    const char* coclass;
    CLSID clsid;
    const char* progId;  // without its ".1"
    const char* threadingModel;
};

// Both registration and removal run over this table, so a row that is dropped or given another
// ProgID leaves the keys of earlier registrations behind.
constexpr ClassEntry kClasses[] = {
    {"Zr32ClientSC", CLSID_Zr32ClientSC, "ZR32SC.Zr32ClientSC", "Apartment"},
    {"Zr32SCConnection", CLSID_Zr32SCConnection, "ZR32SC.Zr32SCConnection", "Both"},
    {"Zr32SCEnumConnections", CLSID_Zr32SCEnumConnections, "ZR32SC.Zr32SCEnumConnections", "Both"},
    {"Zr32SCSystem", CLSID_Zr32SCSystem, "ZR32SC.Zr32SCSystem", "Both"},
    {"Zr32SCEvent", CLSID_Zr32SCEvent, "ZR32SC.Zr32SCEvent", "Both"},
    {"Zr32SCUpdater", CLSID_Zr32SCUpdater, "ZR32SC.Zr32SCUpdater", "Both"},
};

struct InterfaceEntry {
    const char* name;
    IID iid;
};

constexpr InterfaceEntry kInterfaces[] = {
    {"IZr32ClientSC", IID_IZr32ClientSC},
    {"IZr32SCConnection", IID_IZr32SCConnection},
    {"IZr32SCEnumConnections", IID_IZr32SCEnumConnections},
    {"IZr32SCSystem", IID_IZr32SCSystem},
    {"IZr32SCEvent", IID_IZr32SCEvent},
    {"IZr32SCUpdater", IID_IZr32SCUpdater},
};

constexpr const char* kTypeLibName = "ZR32SCLib";
constexpr const char* kTypeLibVersion = "1.0";
// The type library's locale (0x409) and platform, as the type library keys name them.
constexpr const char* kTypeLibLocaleKey = "409\\win64";
// The marshaller of dual interfaces, which every dual interface's key names.
constexpr const char* kDualMarshaller = "{00020424-0000-0000-C000-000000000046}";

// The name the application id's keys carry (the library's registration name).
constexpr const char* kRegistrationName = "zr32sc";

// Prefixes the classes root: AppID\X becomes the root, a backslash and AppID\X.
std::string ClassesKey(std::string_view sub) {
    std::string key(qv::platform::com::kClassesRoot);
    key += '\\';
    key += sub;
    return key;
}

// One key with its values: the default value (unnamed) when defaultValue is given.
struct KeyWrite {
    std::string path;
    // Without a value the key is created but its default value isn't touched; an empty string
    // would be written as a value.
    std::optional<std::string> defaultValue;
    std::vector<std::pair<std::string, std::string>> values;
};

std::vector<KeyWrite> AppIdKeys() {
    std::string name = kRegistrationName;
    return {
        {ClassesKey("AppID\\") + ZR32SC_APPID, name, {}},
        {ClassesKey("AppID\\" + name + ".DLL"), std::nullopt, {{"AppID", ZR32SC_APPID}}},
    };
}

// Links the names and the class both ways. For ZR32SC.Zr32SCEvent, that name and
// ZR32SC.Zr32SCEvent.1 each lead to the identifier through their CLSID subkey, CurVer leads from
// the plain name to the numbered one, and the class key names both again.
std::vector<KeyWrite> ClassKeys(const ClassEntry& entry, const std::string& modulePath) {
    std::string description = std::string(entry.coclass) + " Class";
    std::string clsid = GuidToString(entry.clsid);
    std::string numbered = std::string(entry.progId) + ".1";
    std::string classKey = ClassesKey("CLSID\\" + clsid);
    return {
        {ClassesKey(numbered), description, {}},
        {ClassesKey(numbered + "\\CLSID"), clsid, {}},
        {ClassesKey(entry.progId), std::nullopt, {}},
        {ClassesKey(std::string(entry.progId) + "\\CLSID"), clsid, {}},
        {ClassesKey(std::string(entry.progId) + "\\CurVer"), numbered, {}},
        {classKey, description, {}},
        {classKey + "\\ProgID", numbered, {}},
        {classKey + "\\VersionIndependentProgID", std::string(entry.progId), {}},
        {classKey + "\\Programmable", std::nullopt, {}},
        {classKey + "\\InprocServer32", modulePath, {{"ThreadingModel", entry.threadingModel}}},
        {classKey + "\\TypeLib", GuidToString(LIBID_ZR32SCLib), {}},
    };
}

std::vector<KeyWrite> TypeLibKeys(const std::string& modulePath) {
    std::string lib = ClassesKey("TypeLib\\" + GuidToString(LIBID_ZR32SCLib) + "\\" + kTypeLibVersion);
    // Relies on the check in RegisterZr32Sc that the path starts with a slash, so rfind finds one:
    // /opt/x/qvsc.so gives /opt/x.
    std::string folder = modulePath.substr(0, modulePath.rfind('/'));
    std::vector<KeyWrite> keys = {
        {lib, std::string(kTypeLibName), {}},
        {lib + "\\" + kTypeLibLocaleKey, modulePath, {}},
        {lib + "\\FLAGS", std::string("0"), {}},
        {lib + "\\HELPDIR", folder, {}},
    };
    // Four keys for each interface; the two stub keys name the same marshaller.
    for (const InterfaceEntry& entry : kInterfaces) {
        std::string key = ClassesKey("Interface\\" + GuidToString(entry.iid));
        keys.push_back({key, std::string(entry.name), {}});
        keys.push_back({key + "\\ProxyStubClsid", std::string(kDualMarshaller), {}});
        keys.push_back({key + "\\ProxyStubClsid32", std::string(kDualMarshaller), {}});
        keys.push_back({key + "\\TypeLib", GuidToString(LIBID_ZR32SCLib), {{"Version", kTypeLibVersion}}});
    }
    return keys;
}

// Stops at the first key or value that fails and takes nothing back.
bool Write(const qv::platform::Registry& store, const std::vector<KeyWrite>& keys) {
    for (const KeyWrite& write : keys) {
        auto key = store.CreateKey(write.path);
        if (!key) return false;
        // The empty name addresses the key's default value.
        if (write.defaultValue && !key->SetValue("", RegValue::String(*write.defaultValue))) return false;
        for (const auto& [name, text] : write.values) {
            if (!key->SetValue(name, RegValue::String(text))) return false;
        }
    }
    return true;
}

// A key that isn't there counts as removed, so removal can be repeated or can follow a
// registration that stopped halfway.
bool Remove(const qv::platform::Registry& store, const std::string& path) {
    auto removed = store.DeleteKeyTree(path);
    return removed || removed.error().win32 == qv::platform::win32::kFileNotFound;
}

}  // namespace

HRESULT RegisterZr32Sc(const std::string& modulePath) {
    // The path is stored for other processes to load, and a relative one would depend on the
    // working directory of each of them. An empty path, which ScModulePath gives when the lookup
    // fails, is refused here too, before anything is written.
    if (modulePath.empty() || modulePath.front() != '/') return SELFREG_E_CLASS;
    qv::platform::Registry store;
    if (!Write(store, AppIdKeys())) return SELFREG_E_CLASS;
    for (const ClassEntry& entry : kClasses) {
        if (!Write(store, ClassKeys(entry, modulePath))) return SELFREG_E_CLASS;
    }
    if (!Write(store, TypeLibKeys(modulePath))) return SELFREG_E_TYPELIB;
    return S_OK;
}

HRESULT UnregisterZr32Sc() {
    qv::platform::Registry store;
    bool ok = true;
    std::string name = kRegistrationName;
    // The &= doesn't short-circuit: each Remove runs even after one has failed, so as much as
    // possible goes.
    ok &= Remove(store, ClassesKey("AppID\\") + ZR32SC_APPID);
    ok &= Remove(store, ClassesKey("AppID\\" + name + ".DLL"));
    for (const ClassEntry& entry : kClasses) {
        ok &= Remove(store, ClassesKey(std::string(entry.progId) + ".1"));
        ok &= Remove(store, ClassesKey(entry.progId));
        ok &= Remove(store, ClassesKey("CLSID\\" + GuidToString(entry.clsid)));
    }
    // After a failure above, the type library and interface keys are left as they are.
    if (!ok) return SELFREG_E_CLASS;
    bool typeLib = Remove(store, ClassesKey("TypeLib\\" + GuidToString(LIBID_ZR32SCLib)));
    for (const InterfaceEntry& entry : kInterfaces)
        typeLib &= Remove(store, ClassesKey("Interface\\" + GuidToString(entry.iid)));
    return typeLib ? S_OK : SELFREG_E_TYPELIB;
}
