// The built qvsc.so as a program finds it: registered into the registry store by its
// own entry point, made through the registered path with dlopen, and unregistered.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/co_create.h"
#include "platform/com/com_ptr.h"
#include "platform/registry/registry.h"
#include "sclib/zr32sc.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

namespace {

using qv::platform::com::ComPtr;
using qv::platform::com::DllGetClassObjectFn;

// The same path is loaded by the fixture and expected in the registry, where registration has to
// write the module's own location.
const std::string kServer = qvtest::build::kQvscPath;

// "key" for a key, "key|name=text" for each of its values ("" names the default value);
// every key below SOFTWARE\Classes, sorted.
std::vector<std::string> DumpClasses() {
    qv::platform::Registry store;
    std::vector<std::string> lines;
    // A stack of paths still to visit takes the place of recursion. The order of the visit does
    // not matter, since the lines are sorted at the end.
    std::vector<std::string> pending = {"SOFTWARE\\Classes"};
    while (!pending.empty()) {
        std::string path = pending.back();
        pending.pop_back();
        auto key = store.OpenKey(path);
        if (!key) continue;
        // "SOFTWARE\Classes" has 16 characters, so cutting 17 also removes the backslash after it
        // and leaves paths such as "CLSID\{...}". The root itself gets no line.
        if (path != "SOFTWARE\\Classes") lines.push_back(path.substr(17));
        auto names = key->ValueNames();
        auto subKeys = key->SubKeyNames();
        if (!names || !subKeys) continue;
        for (const std::string& name : *names) {
            auto value = key->GetValue(name);
            // A value that is listed but cannot be read shows up as "?", so it causes a visible
            // difference instead of vanishing from the dump.
            lines.push_back(path.substr(17) + "|" + name + "=" + (value ? value->text : "?"));
        }
        for (const std::string& sub : *subKeys) pending.push_back(path + "\\" + sub);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// One row holds what differs between the classes; ExpectedKeys derives the remaining texts from
// it. The client class alone is registered as Apartment, the others as Both.
struct ClassRow {
    const char* coclass;
    const char* clsid;
    const char* progId;
    const char* threading;
};

const ClassRow kClassTable[] = {
    {"Zr32ClientSC", "{38406515-73E9-4889-9421-8D0FF9EA5062}", "ZR32SC.Zr32ClientSC", "Apartment"},
    {"Zr32SCConnection", "{E450F781-04F4-46BC-9F37-56781264A353}", "ZR32SC.Zr32SCConnection", "Both"},
    {"Zr32SCEnumConnections", "{C4F14BC1-F321-421F-8BF1-C97360B0A461}", "ZR32SC.Zr32SCEnumConnections",
     "Both"},
    {"Zr32SCSystem", "{9A1E21DE-7E78-42B6-870F-FF72A2F43C7D}", "ZR32SC.Zr32SCSystem", "Both"},
    {"Zr32SCEvent", "{06A99FFD-A17C-414A-8542-3840D7EE8131}", "ZR32SC.Zr32SCEvent", "Both"},
    {"Zr32SCUpdater", "{F270F7C1-3A52-4A2D-89ED-BEB4CE58400B}", "ZR32SC.Zr32SCUpdater", "Both"},
};

const std::pair<const char*, const char*> kInterfaceTable[] = {
    {"IZr32ClientSC", "{D1800F6B-3D88-45AE-BF94-BECA59F74378}"},
    {"IZr32SCConnection", "{5FD9D1AD-B0AA-4298-8C82-FA3A8A3E9FD4}"},
    {"IZr32SCEnumConnections", "{24EBD631-F64C-424D-B029-F77DA8553FE7}"},
    {"IZr32SCSystem", "{3D93D722-0258-4392-9EF8-33D3F321656F}"},
    {"IZr32SCEvent", "{171DF37C-03FE-4B28-9DF1-C0D1F7E79843}"},
    {"IZr32SCUpdater", "{C30601CA-2434-4A5F-9E39-7838A51C66BF}"},
};

const char* const kLibId = "{FA5ED4C9-ABFF-4EA3-8089-2531FAE37453}";
const char* const kAppId = "{E757C8E5-89F9-49CA-9980-FFF827124BF9}";
// The standard OLE Automation marshaller, which works from type information. That is why each
// interface key must also name its type library and version.
const char* const kDualMarshaller = "{00020424-0000-0000-C000-000000000046}";

// The keys as the application id's script, the six class scripts and the type library
// give them, with the parent keys that must stay after unregistration.
std::vector<std::string> ExpectedKeys(const std::string& module) {
    // The part before the last slash is the library's folder, expected below as HELPDIR:
    // "/a/b/qvsc.so" gives "/a/b".
    std::string folder = module.substr(0, module.rfind('/'));
    // The four parent keys are listed without values. Since the lists are compared exactly, a
    // value on one of them, or a missing key, would fail the test.
    std::vector<std::string> lines = {
        "AppID",
        "Interface",
        "TypeLib",
        "CLSID",
        std::string("AppID\\") + kAppId,
        std::string("AppID\\") + kAppId + "|=zr32sc",
        "AppID\\zr32sc.DLL",
        std::string("AppID\\zr32sc.DLL|AppID=") + kAppId,
    };
    for (const ClassRow& row : kClassTable) {
        std::string description = std::string(row.coclass) + " Class";
        // The versioned name, such as "ZR32SC.Zr32SCEvent.1". The name without a version points to
        // it through CurVer, while both names lead to the class id by their own CLSID key.
        std::string numbered = std::string(row.progId) + ".1";
        std::string key = std::string("CLSID\\") + row.clsid;
        // These are 21 lines for each class. The unversioned name is expected without a default
        // value, although its numbered form carries the description.
        std::vector<std::string> add = {
            numbered,
            numbered + "|=" + description,
            numbered + "\\CLSID",
            numbered + "\\CLSID|=" + row.clsid,
            row.progId,
            std::string(row.progId) + "\\CLSID",
            std::string(row.progId) + "\\CLSID|=" + row.clsid,
            std::string(row.progId) + "\\CurVer",
            std::string(row.progId) + "\\CurVer|=" + numbered,
            key,
            key + "|=" + description,
            key + "\\ProgID",
            key + "\\ProgID|=" + numbered,
            key + "\\VersionIndependentProgID",
            key + "\\VersionIndependentProgID|=" + row.progId,
            key + "\\Programmable",
            key + "\\InprocServer32",
            key + "\\InprocServer32|=" + module,
            key + "\\InprocServer32|ThreadingModel=" + row.threading,
            key + "\\TypeLib",
            key + "\\TypeLib|=" + kLibId,
        };
        lines.insert(lines.end(), add.begin(), add.end());
    }
    std::string lib = std::string("TypeLib\\") + kLibId;
    std::vector<std::string> add = {
        lib,
        lib + "\\1.0",
        lib + "\\1.0|=ZR32SCLib",
        lib + "\\1.0\\409",
        lib + "\\1.0\\409\\win64",
        lib + "\\1.0\\409\\win64|=" + module,
        lib + "\\1.0\\FLAGS",
        lib + "\\1.0\\FLAGS|=0",
        lib + "\\1.0\\HELPDIR",
        lib + "\\1.0\\HELPDIR|=" + folder,
    };
    lines.insert(lines.end(), add.begin(), add.end());
    // With 9 lines for each of the six interfaces, the whole table comes to 8 + 6 * 21 + 10 + 6 *
    // 9 = 198 lines.
    for (const auto& [name, iid] : kInterfaceTable) {
        std::string key = std::string("Interface\\") + iid;
        std::vector<std::string> more = {
            key,
            key + "|=" + name,
            key + "\\ProxyStubClsid",
            key + "\\ProxyStubClsid|=" + kDualMarshaller,
            key + "\\ProxyStubClsid32",
            key + "\\ProxyStubClsid32|=" + kDualMarshaller,
            key + "\\TypeLib",
            key + "\\TypeLib|=" + kLibId,
            key + "\\TypeLib|Version=1.0",
        };
        lines.insert(lines.end(), more.begin(), more.end());
    }
    // Sorted in the same way as DumpClasses, so that the two vectors can be compared directly.
    std::sort(lines.begin(), lines.end());
    return lines;
}

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_LOCAL keeps the library's symbols out of the global scope, so the tests reach them
        // through this handle. A failed load is fatal here, and GoogleTest then skips the test
        // body.
        library_ = ::dlopen(kServer.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << ::dlerror();
        registerServer_ = Entry("DllRegisterServer");
        unregisterServer_ = Entry("DllUnregisterServer");
        canUnloadNow_ = Entry("DllCanUnloadNow");
    }
    void TearDown() override {
        // By now the test body has returned and its local interface pointers are released, so no
        // Release call can reach code that has been unloaded. The handle is null if loading
        // failed.
        if (library_) ::dlclose(library_);
    }
    using EntryFn = HRESULT (*)();
    // Gives null for a name that is not exported; the first test checks the three stored entries
    // for that.
    EntryFn Entry(const char* name) { return reinterpret_cast<EntryFn>(::dlsym(library_, name)); }

    // Being a member, it is constructed before SetUp loads the library, and anew for each test,
    // because GoogleTest creates a fixture object per test.
    qvtest::IsolatedFolders folders_;
    void* library_ = nullptr;
    EntryFn registerServer_ = nullptr;
    EntryFn unregisterServer_ = nullptr;
    EntryFn canUnloadNow_ = nullptr;
};

TEST_F(RegistrationTest, ExportsItsFourEntryPointsOnly) {
    EXPECT_NE(registerServer_, nullptr);
    EXPECT_NE(unregisterServer_, nullptr);
    EXPECT_NE(canUnloadNow_, nullptr);
    EXPECT_NE(::dlsym(library_, "DllGetClassObject"), nullptr);
    // The libraries built into it stay its own.
    EXPECT_EQ(::dlsym(library_, "_ZN10CLogOutputC1Ev"), nullptr);
}

TEST_F(RegistrationTest, RegistersExactlyTheKeyTableAndRemovesItAgain) {
    ASSERT_EQ(registerServer_(), S_OK);
    EXPECT_EQ(DumpClasses(), ExpectedKeys(kServer));
    // A second registration changes nothing.
    ASSERT_EQ(registerServer_(), S_OK);
    EXPECT_EQ(DumpClasses(), ExpectedKeys(kServer));

    ASSERT_EQ(unregisterServer_(), S_OK);
    // Unregistration has to remove the server's own entries below these four keys but leave the
    // keys themselves, since other servers register under them too.
    EXPECT_EQ(DumpClasses(), (std::vector<std::string>{"AppID", "CLSID", "Interface", "TypeLib"}));
    // Removing what is not there is fine.
    EXPECT_EQ(unregisterServer_(), S_OK);
}

TEST_F(RegistrationTest, EveryClassIsMadeThroughTheRegisteredServer) {
    // CoCreateInstance finds the library through the registry, so without this call no class could
    // be created.
    ASSERT_EQ(registerServer_(), S_OK);
    const std::pair<CLSID, IID> kClasses[] = {
        {CLSID_Zr32ClientSC, IID_IZr32ClientSC},
        {CLSID_Zr32SCConnection, IID_IZr32SCConnection},
        {CLSID_Zr32SCEnumConnections, IID_IZr32SCEnumConnections},
        {CLSID_Zr32SCSystem, IID_IZr32SCSystem},
        {CLSID_Zr32SCEvent, IID_IZr32SCEvent},
        {CLSID_Zr32SCUpdater, IID_IZr32SCUpdater},
    };
    std::vector<ComPtr<IUnknown>> made;
    for (const auto& [clsid, iid] : kClasses) {
        ComPtr<IUnknown> object;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.OutVoid()), S_OK)
            << qv::platform::com::GuidToString(clsid);
        ComPtr<ISupportErrorInfo> errors;
        // Fatal, because errors is used in the next line.
        ASSERT_EQ(object.As(errors), S_OK);
        EXPECT_EQ(errors->InterfaceSupportsErrorInfo(iid), S_OK);
        // Each object claims error information for its own interface and must deny it for one that
        // it is merely derived from or unrelated to.
        EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
        // The local pointers end with each pass, so this vector alone keeps the objects alive for
        // the unload checks below.
        made.push_back(object);
    }
    // The library was loaded from the path that is also registered, so the loader shares one image
    // and this entry point sees the objects made through CoCreateInstance. It refuses to unload
    // while they live and agrees once the vector is cleared.
    EXPECT_EQ(canUnloadNow_(), S_FALSE);
    made.clear();
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(RegistrationTest, TheClientObjectAnswersForItsAggregatedObjectsWithOneIdentity) {
    ASSERT_EQ(registerServer_(), S_OK);
    ComPtr<IZr32ClientSC> client;
    ASSERT_EQ(CoCreateInstance(CLSID_Zr32ClientSC, nullptr, CLSCTX_INPROC_SERVER, IID_IZr32ClientSC,
                               client.OutVoid()),
              S_OK);
    ComPtr<IZr32SCSystem> system;
    ComPtr<IZr32SCEvent> events;
    ComPtr<IZr32SCEnumConnections> enumerator;
    ComPtr<IZr32SCUpdater> updater;
    ASSERT_EQ(client.As(system), S_OK);
    ASSERT_EQ(client.As(events), S_OK);
    ASSERT_EQ(client.As(enumerator), S_OK);
    // The updater is requested through the system object, not through the client, so an inner
    // object must pass on requests for interfaces it does not have itself.
    ASSERT_EQ(system.As(updater), S_OK);
    ComPtr<IUnknown> identity;
    // COM identifies an object by its IUnknown pointer, so this pointer is the reference for each
    // comparison in the loop.
    ASSERT_EQ(client.As(identity), S_OK);
    for (IUnknown* through :
         {static_cast<IUnknown*>(system.Get()), static_cast<IUnknown*>(events.Get()),
          static_cast<IUnknown*>(enumerator.Get()), static_cast<IUnknown*>(updater.Get())}) {
        ComPtr<IUnknown> same;
        ASSERT_EQ(through->QueryInterface(IID_IUnknown, same.OutVoid()), S_OK);
        EXPECT_EQ(same.Get(), identity.Get());
        ComPtr<IZr32ClientSC> back;
        // The way back must work too: each inner interface leads to the very client pointer the
        // test started with.
        ASSERT_EQ(through->QueryInterface(IID_IZr32ClientSC, back.OutVoid()), S_OK);
        EXPECT_EQ(back.Get(), client.Get());
    }
    // Asked twice, the same pointer.
    ComPtr<IZr32SCEvent> eventsAgain;
    // Asked through yet another inner object, the event interface must be the existing one. A
    // newly made object would have lost the settings of the first.
    ASSERT_EQ(updater.As(eventsAgain), S_OK);
    EXPECT_EQ(eventsAgain.Get(), events.Get());
    // An aggregated object's interface keeps the whole client alive.
    client.Reset();
    system.Reset();
    enumerator.Reset();
    updater.Reset();
    identity.Reset();
    eventsAgain.Reset();
    // At this point events is the last reference. If inner objects counted for themselves, the
    // client would already be destroyed and the call below would reach a dead object.
    EXPECT_EQ(canUnloadNow_(), S_FALSE);
    EXPECT_EQ(events->SetEventMask(0xFFFF), S_OK);
    events.Reset();
    // The last release must bring down the client with its inner objects; a reference held in a
    // circle would keep the answer at S_FALSE.
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(RegistrationTest, AClassOfAnotherServerIsNotAvailableHere) {
    // Calls the export directly, without the registry, so the answer comes from the library's own
    // list of classes.
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(library_, "DllGetClassObject"));
    ASSERT_NE(getClassObject, nullptr);
    void* factory = nullptr;
    // A type library id is a valid GUID but not the id of a class. The call must refuse it and
    // leave the output null.
    EXPECT_EQ(getClassObject(LIBID_ZR32SCLib, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
    ComPtr<IClassFactory> held;
    ASSERT_EQ(getClassObject(CLSID_Zr32SCEvent, IID_IClassFactory, held.OutVoid()), S_OK);
    // A class factory counts as a live object even before it has made anything, so holding one
    // keeps the library loaded.
    EXPECT_EQ(canUnloadNow_(), S_FALSE);
    ComPtr<IUnknown> object;
    // Only the classes the object graph aggregates take an outer, and then only for IUnknown.
    EXPECT_EQ(held->CreateInstance(held.Get(), IID_IZr32SCEvent, object.OutVoid()), CLASS_E_NOAGGREGATION);
    held.Reset();
    // Shows that the refused creation left no count behind: releasing the factory is enough for
    // the library to be unloadable again.
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

}  // namespace
