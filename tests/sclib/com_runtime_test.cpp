// The object runtime on its own: identifiers, texts, error information, counted objects
// with their identity and aggregation, weak references, factories and the loading of
// registered servers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/com/bstr.h"
#include "platform/com/co_create.h"
#include "platform/com/com_object.h"
#include "platform/com/error_info.h"
#include "platform/registry/registry.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

namespace {

using qv::platform::com::ClassFactory;
using qv::platform::com::ComObject;
using qv::platform::com::ComPtr;
using qv::platform::com::CreateObject;
using qv::platform::com::MakeAggregate;
using qv::platform::com::MakeGuid;
using qv::platform::com::MakeObject;
using qv::platform::com::ModuleCount;
using qv::platform::com::UniqueBstr;
using qv::platform::com::WeakPtr;

// --- identifiers ---

struct GuidCase {
    const char* text;
    bool valid;
};

class GuidParseTest : public ::testing::TestWithParam<GuidCase> {};

TEST_P(GuidParseTest, ParsesOnlyTheRegistryForm) {
    auto parsed = qv::platform::com::ParseGuid(GetParam().text);
    EXPECT_EQ(parsed.has_value(), GetParam().valid) << GetParam().text;
}

// Either letter case is accepted. Each rejected text breaks the form in one way, such as missing
// braces, one digit too few, a blank before the closing brace, an underscore for a hyphen, or G as
// a digit.
INSTANTIATE_TEST_SUITE_P(Texts, GuidParseTest,
                         ::testing::Values(GuidCase{"{38406515-73E9-4889-9421-8D0FF9EA5062}", true},
                                           GuidCase{"{38406515-73e9-4889-9421-8d0ff9ea5062}", true},
                                           GuidCase{"38406515-73E9-4889-9421-8D0FF9EA5062", false},
                                           GuidCase{"{38406515-73E9-4889-9421-8D0FF9EA506}", false},
                                           GuidCase{"{38406515-73E9-4889-9421-8D0FF9EA5062 }", false},
                                           GuidCase{"{38406515_73E9-4889-9421-8D0FF9EA5062}", false},
                                           GuidCase{"{3840651G-73E9-4889-9421-8D0FF9EA5062}", false},
                                           GuidCase{"", false}));

TEST(GuidTest, FormatsUpperCaseAndRoundTrips) {
    // constexpr makes the compiler parse the text, so a malformed identifier would fail the build
    // and not the test.
    constexpr GUID id = MakeGuid("{06a99ffd-a17c-414a-8542-3840d7ee8131}");
    EXPECT_EQ(id.Data1, 0x06A99FFDu);
    // Data4 holds the last eight bytes in written order, so index 7 is the final pair, "31".
    EXPECT_EQ(id.Data4[7], 0x31);
    EXPECT_EQ(qv::platform::com::GuidToString(id), "{06A99FFD-A17C-414A-8542-3840D7EE8131}");
    EXPECT_EQ(qv::platform::com::ParseGuid(qv::platform::com::GuidToString(id)), id);
}

// --- texts ---

TEST(BstrTest, NullStaysApartFromEmpty) {
    // A null text and an empty one both have length 0, so the length can't tell them apart. Only
    // the pointer can, and code that needs the difference must test it.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    UniqueBstr empty(SysAllocString(u""));
    ASSERT_NE(empty.Get(), nullptr);
    EXPECT_EQ(SysStringLen(empty.Get()), 0u);
    EXPECT_EQ(empty.Get()[0], u'\0');
    UniqueBstr fromUtf8 = UniqueBstr::FromUtf8("");
    EXPECT_FALSE(fromUtf8.IsNull());
    EXPECT_EQ(qv::platform::com::Utf8FromBstr(nullptr), "");
}

TEST(BstrTest, KeepsItsLengthAndItsZeroUnitsAndConvertsUtf8) {
    const char16_t withZero[] = {u'a', u'\0', u'b'};
    UniqueBstr text(SysAllocStringLen(withZero, 3));
    EXPECT_EQ(SysStringLen(text.Get()), 3u);
    // The source array has no terminator. The unit at index 3, behind the three copied ones, is
    // added by the allocation.
    EXPECT_EQ(text.Get()[3], u'\0');
    // The length is given because a std::string made from the bare literal would end at the inner
    // zero.
    EXPECT_EQ(text.Utf8(), std::string("a\0b", 3));

    // The ten units are 2 for the Japanese characters, 1 blank, 4 for "home", 1 blank and 2 for
    // the emoji.
    UniqueBstr japanese = UniqueBstr::FromUtf8("接続 home 😀");
    EXPECT_EQ(SysStringLen(japanese.Get()), 10u);  // the emoji takes two units
    EXPECT_EQ(japanese.Utf8(), "接続 home 😀");

    // Without a source there is nothing to copy, but the length still counts.
    UniqueBstr zeroed(SysAllocStringLen(nullptr, 4));
    EXPECT_EQ(SysStringLen(zeroed.Get()), 4u);
    EXPECT_EQ(zeroed.Get()[0], u'\0');
}

// --- error information ---

TEST(ErrorInfoTest, BelongsToTheThreadAndIsTakenOnce) {
    qv::platform::com::SetErrorInfo(
        {MakeGuid("{11111111-2222-3333-4444-555555555555}"), "Zr32ClientSC", "ZR service is stopped"});
    std::optional<qv::platform::com::ErrorInfo> other;
    // The other thread is joined before this one asks, so the order is fixed: its empty result
    // can't come from the information having been taken already.
    std::thread([&] { other = qv::platform::com::GetErrorInfo(); }).join();
    EXPECT_FALSE(other);
    auto info = qv::platform::com::GetErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->source, "Zr32ClientSC");
    EXPECT_EQ(info->description, "ZR service is stopped");
    // Reading the information removes it, so a second call finds nothing.
    EXPECT_FALSE(qv::platform::com::GetErrorInfo());
}

// --- counted objects ---

struct IFoo : IUnknown {
    static constexpr IID kIid = MakeGuid("{A0000000-0000-0000-0000-000000000001}");
    virtual int Foo() = 0;

protected:
    // Not virtual and not public, so nobody can delete an object through the interface. It ends
    // through Release.
    ~IFoo() = default;
};

struct IBar : IUnknown {
    static constexpr IID kIid = MakeGuid("{A0000000-0000-0000-0000-000000000002}");
    virtual int Bar() = 0;

protected:
    ~IBar() = default;
};

// Derives from IDispatch, so a class with both IFoo and IBaz has two separate IUnknown bases,
// which the identity rules have to bridge.
struct IBaz : IDispatch {
    static constexpr IID kIid = MakeGuid("{A0000000-0000-0000-0000-000000000003}");

protected:
    ~IBaz() = default;
};

// Shared by all objects of these tests. Each test has to bring it back to 0, or the next one
// starts from a wrong count.
ModuleCount g_module;
// Counts CFoo and CBar objects from constructor to destructor. It is atomic because the race test
// may destroy an object on either thread.
std::atomic<int> g_alive{0};

class CFoo : public ComObject<IFoo> {
public:
    // Permits an outer object to take this class in. CreateObject refuses an outer for classes
    // that say false.
    static constexpr bool kAggregatable = true;
    CFoo() : ComObject(&g_module) { ++g_alive; }
    ~CFoo() override { --g_alive; }
    int Foo() override { return 1; }
};

class CBar : public ComObject<IBar> {
public:
    static constexpr bool kAggregatable = false;
    // The count goes up even when construction is going to fail later, so a failed object that was
    // never destroyed would show up in g_alive.
    explicit CBar(bool failConstruct = false) : ComObject(&g_module), failConstruct_(failConstruct) {
        ++g_alive;
    }
    ~CBar() override { --g_alive; }
    int Bar() override { return 2; }

    // A plain pointer without a reference of its own. innerUnknown_ keeps the object, so this must
    // not be used after FinalRelease.
    CFoo* inner = nullptr;

protected:
    // A failure here returns before the inner object exists, so innerUnknown_ may still be null
    // when the object is torn down.
    HRESULT FinalConstruct() override {
        if (failConstruct_) return E_FAIL;
        // The inner object is given this object's controlling unknown, so references to its
        // interfaces count on the outer.
        return MakeAggregate(ControllingUnknown(), innerUnknown_, inner);
    }
    // The query goes to the inner object's own unknown. Sending it to the inner IFoo would lead
    // back to the outer object and so to this method again.
    HRESULT QueryAggregates(REFIID iid, void** object) override {
        if (iid == IFoo::kIid) return innerUnknown_->QueryInterface(iid, object);
        return E_NOINTERFACE;
    }
    // Drops the outer's hold on the inner object, which would otherwise last until the members are
    // destroyed.
    void FinalRelease() override { innerUnknown_.Reset(); }

private:
    bool failConstruct_;
    ComPtr<IUnknown> innerUnknown_;
};

// IDispatch is reachable only through IBaz, the second base. Objects of this class are not counted
// in g_alive, but the module does count them.
class CDual : public ComObject<IFoo, IBaz> {
public:
    static constexpr bool kAggregatable = false;
    CDual() : ComObject(&g_module) {}
    int Foo() override { return 3; }
    HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, const char16_t* const*, uint32_t, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*) override {
        return E_NOTIMPL;
    }
};

class ObjectTest : public ::testing::Test {
protected:
    // The test's local pointers are gone by the time this runs, so anything still counted is a
    // leaked reference.
    void TearDown() override {
        EXPECT_EQ(g_alive.load(), 0);
        EXPECT_EQ(g_module.Count(), 0);
    }
};

// The reference is dropped on return, so the result may be compared but not called, and the caller
// must keep the object alive meanwhile.
IUnknown* Identity(IUnknown* through) {
    ComPtr<IUnknown> identity;
    EXPECT_EQ(through->QueryInterface(IID_IUnknown, identity.OutVoid()), S_OK);
    return identity.Get();
}

TEST_F(ObjectTest, EveryInterfaceGivesTheSameIdentityAndTheSamePointers) {
    ComPtr<IBar> bar;
    ASSERT_EQ(CreateObject<CBar>(nullptr, IBar::kIid, bar.OutVoid()), S_OK);
    ComPtr<IFoo> foo, fooAgain;
    ASSERT_EQ(bar.As(foo), S_OK);
    ASSERT_EQ(bar.As(fooAgain), S_OK);
    EXPECT_EQ(foo.Get(), fooAgain.Get());
    EXPECT_EQ(foo->Foo(), 1);
    EXPECT_EQ(Identity(bar.Get()), Identity(foo.Get()));
    // The aggregated object's interface leads back to its outer's.
    ComPtr<IBar> barAgain;
    // The inner object doesn't implement IBar. The query succeeds because it is passed on to the
    // outer object.
    ASSERT_EQ(foo.As(barAgain), S_OK);
    EXPECT_EQ(barAgain.Get(), bar.Get());
    ComPtr<IBaz> none;
    EXPECT_EQ(bar.As(none), E_NOINTERFACE);
    // A failed query must leave the pointer null and not at an earlier value.
    EXPECT_EQ(none.Get(), nullptr);
}

TEST_F(ObjectTest, TheAggregatedObjectCountsOnItsOuterAndGoesWithIt) {
    ComPtr<IFoo> foo;
    {
        ComPtr<IBar> bar;
        ASSERT_EQ(CreateObject<CBar>(nullptr, IBar::kIid, bar.OutVoid()), S_OK);
        ASSERT_EQ(bar.As(foo), S_OK);
        // Two objects: the CBar and the CFoo it made for itself.
        EXPECT_EQ(g_alive.load(), 2);
    }
    // The interface of the inner object keeps the outer alive.
    EXPECT_EQ(g_alive.load(), 2);
    EXPECT_EQ(foo->Foo(), 1);
    // The last reference, held through the inner interface, ends the outer object, and that one
    // takes the inner along.
    foo.Reset();
    EXPECT_EQ(g_alive.load(), 0);
}

TEST_F(ObjectTest, AggregationAsksForIUnknownOnlyAndOnlyOfAggregatableClasses) {
    ComPtr<IBar> outer;
    ASSERT_EQ(CreateObject<CBar>(nullptr, IBar::kIid, outer.OutVoid()), S_OK);
    // Starts as a non-null value so that the check for null below proves the failed call cleared
    // it.
    void* object = reinterpret_cast<void*>(1);
    // CFoo does allow aggregation. The refusal is due to the interface: the outer must first
    // receive the inner's own unknown, so nothing but IID_IUnknown may be asked for.
    EXPECT_EQ(CreateObject<CFoo>(outer.Get(), IFoo::kIid, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    // Here the interface is right, but CBar doesn't allow aggregation.
    EXPECT_EQ(CreateObject<CBar>(outer.Get(), IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CreateObject<CBar>(nullptr, IBar::kIid, nullptr), E_POINTER);
}

TEST_F(ObjectTest, AFailedConstructionLeavesNothing) {
    void* object = nullptr;
    // The last argument is passed on to CBar's constructor and makes FinalConstruct return E_FAIL
    // before the inner object is made.
    EXPECT_EQ(CreateObject<CBar>(nullptr, IBar::kIid, &object, true), E_FAIL);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ObjectTest, DispatchIsTheFirstDualInterface) {
    ComPtr<IFoo> foo;
    ASSERT_EQ(CreateObject<CDual>(nullptr, IFoo::kIid, foo.OutVoid()), S_OK);
    ComPtr<IDispatch> dispatch;
    ComPtr<IBaz> baz;
    ASSERT_EQ(foo.As(dispatch), S_OK);
    ASSERT_EQ(foo.As(baz), S_OK);
    // Both pointers are compared as IDispatch, because base classes of one object can lie at
    // different addresses.
    EXPECT_EQ(static_cast<IDispatch*>(baz.Get()), dispatch.Get());
}

TEST_F(ObjectTest, AWeakReferenceFindsTheObjectOnlyWhileItLives) {
    ComPtr<CBar> bar;
    ASSERT_EQ(MakeObject(bar), S_OK);
    WeakPtr<CBar> weak(bar.Get());
    // Lock gives a counted pointer that lasts to the end of this statement, so it doesn't keep the
    // object alive for the check after Reset.
    EXPECT_EQ(weak.Lock().Get(), bar.Get());
    bar.Reset();
    EXPECT_FALSE(weak.Lock());
}

// A thread that keeps taking the object through its weak reference while the owner
// lets go: it either gets a live object or none, never one that is going.
TEST_F(ObjectTest, AWeakReferenceRacesTheLastReleaseSafely) {
    // A fresh object per round: each round gives the last release and the weak reference one
    // chance to collide, and 200 rounds make a bad timing likely to show.
    for (int round = 0; round < 200; ++round) {
        ComPtr<CBar> bar;
        ASSERT_EQ(MakeObject(bar), S_OK);
        WeakPtr<CBar> weak(bar.Get());
        std::atomic<bool> go{false};
        std::thread taker([&] {
            // Busy waiting lets the thread begin at almost the same moment as the Reset below. A
            // sleep would let the release finish first nearly every time.
            while (!go.load()) {
            }
            for (int i = 0; i < 50; ++i) {
                if (ComPtr<CBar> held = weak.Lock()) {
                    EXPECT_EQ(held->Bar(), 2);
                }
            }
        });
        go = true;
        // This needn't be the last reference. If the taker holds one at this moment, the object
        // ends on the taker's thread.
        bar.Reset();
        taker.join();
        // After the join no thread holds the object any more, so the reference must find nothing.
        EXPECT_FALSE(weak.Lock());
    }
}

TEST_F(ObjectTest, TheFactoryKeepsTheModuleWhileLockedOrHeld) {
    // The factory lives on the stack and isn't counted itself. The module's count of 1 comes from
    // the reference taken next, and the lock makes it 2.
    ClassFactory<CBar> factory(g_module);
    ComPtr<IClassFactory> held;
    ASSERT_EQ(factory.QueryInterface(IID_IClassFactory, held.OutVoid()), S_OK);
    EXPECT_EQ(g_module.Count(), 1);
    EXPECT_EQ(held->LockServer(true), S_OK);
    EXPECT_EQ(g_module.Count(), 2);
    EXPECT_EQ(held->LockServer(false), S_OK);
    // One lock allows one unlock. A further one is refused, or the count would drop below the
    // references still held.
    EXPECT_EQ(held->LockServer(false), E_UNEXPECTED);
    ComPtr<IBar> bar;
    EXPECT_EQ(held->CreateInstance(nullptr, IBar::kIid, bar.OutVoid()), S_OK);
    EXPECT_EQ(bar->Bar(), 2);
    bar.Reset();
    held.Reset();
}

// --- loading registered servers ---

class CoCreateTest : public ::testing::Test {
protected:
    static constexpr CLSID kClass = MakeGuid("{B0000000-0000-0000-0000-00000000000B}");

    // The key spells out kClass as text, so the two must change together. Registering again
    // replaces the path, which the tests use to try several in turn.
    void Register(const std::string& path) {
        qv::platform::Registry store;
        auto key = store.CreateKey(
            "SOFTWARE\\Classes\\CLSID\\{B0000000-0000-0000-0000-00000000000B}\\InprocServer32");
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->SetValue("", qv::platform::RegValue::String(path)));
    }
    // Meant for calls that fail: besides returning the result it checks that no object came back.
    HRESULT Create(uint32_t context = CLSCTX_INPROC_SERVER) {
        ComPtr<IUnknown> object;
        HRESULT hr = CoCreateInstance(kClass, nullptr, context, IID_IUnknown, object.OutVoid());
        EXPECT_EQ(object.Get(), nullptr);
        return hr;
    }

    // Redirects the registry store to a temporary folder, so the registrations here never reach
    // the user's own.
    qvtest::IsolatedFolders folders_;
};

TEST_F(CoCreateTest, AnUnregisteredClassIsNotRegistered) { EXPECT_EQ(Create(), REGDB_E_CLASSNOTREG); }

TEST_F(CoCreateTest, OnlyAFullPathToAServerIsLoaded) {
    Register("qvsc.so");
    // A bare name is refused instead of being looked up on the library search path, where another
    // file of that name could be loaded.
    EXPECT_EQ(Create(), CO_E_DLLNOTFOUND);
    Register(folders_.root() + "/missing.so");
    EXPECT_EQ(Create(), CO_E_DLLNOTFOUND);
    // A library that is no server.
    Register(qvtest::build::kQvcomPath);
    // This file exists, so the error differs from the one for a missing file: the library was
    // found but offers no class factory.
    EXPECT_EQ(Create(), CO_E_ERRORINDLL);
    // The registration is still in place. Without the in-process flag it isn't considered, so the
    // class counts as not registered.
    EXPECT_EQ(Create(0), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
}

}  // namespace
