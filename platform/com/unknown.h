#pragma once

#include <cstdint>

#include "platform/base/hresult.h"
#include "platform/com/guid.h"

// The object contract between a program and the in-process servers it loads: counted
// interfaces asked for by identifier. Both sides are built by the same compiler, so an
// interface is a class of pure virtual functions in the order its declaration gives.
//
// An interface names its identifier as kIid, so that templates can ask for it.

// Result codes of the object contract.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = 0x80040110;
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = 0x80040111;
inline constexpr HRESULT REGDB_E_CLASSNOTREG = 0x80040154;
inline constexpr HRESULT CO_E_DLLNOTFOUND = 0x800401F8;
inline constexpr HRESULT CO_E_ERRORINDLL = 0x800401F9;
inline constexpr HRESULT SELFREG_E_TYPELIB = 0x80040200;
inline constexpr HRESULT SELFREG_E_CLASS = 0x80040201;

// Every interface starts with these three. QueryInterface(IUnknown) gives the same
// pointer for the whole life of the object (its identity), whichever interface it is
// asked through; every pointer handed out carries one count, which its holder releases.
struct IUnknown {
    static constexpr IID kIid = qv::platform::com::MakeGuid("{00000000-0000-0000-C000-000000000046}");

    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

// Makes the objects of one class.
struct IClassFactory : IUnknown {
    static constexpr IID kIid = qv::platform::com::MakeGuid("{00000001-0000-0000-C000-000000000046}");

    // outer: the controlling object when the new one is aggregated; it may then ask for
    // IUnknown only, and gets the new object's own (non-delegating) unknown.
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    // Keeps the server loaded while locked.
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Which interfaces of an object set the thread's error information when they fail.
struct ISupportErrorInfo : IUnknown {
    static constexpr IID kIid = qv::platform::com::MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");

    // S_OK for an interface that does, S_FALSE for any other.
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

inline constexpr IID IID_IUnknown = IUnknown::kIid;
inline constexpr IID IID_IClassFactory = IClassFactory::kIid;
inline constexpr IID IID_ISupportErrorInfo = ISupportErrorInfo::kIid;
