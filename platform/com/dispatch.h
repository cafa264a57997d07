#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

// Late-bound calls: members looked up by name and called with their arguments in
// variants, for callers that know an object only at run time (the pages' scripts).

using DISPID = int32_t;
using LCID = uint32_t;
using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = 0x80020001;
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = 0x80020003;
inline constexpr HRESULT DISP_E_TYPEMISMATCH = 0x80020005;
inline constexpr HRESULT DISP_E_UNKNOWNNAME = 0x80020006;
inline constexpr HRESULT DISP_E_NONAMEDARGS = 0x80020007;
inline constexpr HRESULT DISP_E_BADVARTYPE = 0x80020008;
inline constexpr HRESULT DISP_E_EXCEPTION = 0x80020009;
inline constexpr HRESULT DISP_E_OVERFLOW = 0x8002000A;
inline constexpr HRESULT DISP_E_BADINDEX = 0x8002000B;
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = 0x8002000E;
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = 0x8002000F;

inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_UNKNOWN = -1;

// Variant types (the ones this system passes).
inline constexpr uint16_t VT_EMPTY = 0;
inline constexpr uint16_t VT_NULL = 1;
inline constexpr uint16_t VT_I2 = 2;
inline constexpr uint16_t VT_I4 = 3;
inline constexpr uint16_t VT_BSTR = 8;
inline constexpr uint16_t VT_DISPATCH = 9;
inline constexpr uint16_t VT_ERROR = 10;
inline constexpr uint16_t VT_BOOL = 11;
inline constexpr uint16_t VT_VARIANT = 12;
inline constexpr uint16_t VT_UNKNOWN = 13;
inline constexpr uint16_t VT_I1 = 16;
inline constexpr uint16_t VT_UI1 = 17;
inline constexpr uint16_t VT_UI2 = 18;
inline constexpr uint16_t VT_UI4 = 19;
inline constexpr uint16_t VT_I8 = 20;
inline constexpr uint16_t VT_UI8 = 21;
inline constexpr uint16_t VT_INT = 22;
inline constexpr uint16_t VT_UINT = 23;
inline constexpr uint16_t VT_RECORD = 36;
inline constexpr uint16_t VT_BYREF = 0x4000;

struct IDispatch;

struct VARIANT {
    uint16_t vt;
    uint16_t reserved1;
    uint16_t reserved2;
    uint16_t reserved3;
    union {
        int64_t llVal;
        uint64_t ullVal;
        int32_t lVal;
        uint32_t ulVal;
        int16_t iVal;
        uint16_t uiVal;
        int8_t cVal;
        uint8_t bVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        void* byref;
        int64_t* pllVal;
        uint64_t* pullVal;
        int32_t* plVal;
        uint32_t* pulVal;
        int16_t* piVal;
        uint16_t* puiVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        // A record passed by reference (VT_RECORD | VT_BYREF): its bytes.
        struct {
            void* pvRecord;
            void* pRecInfo;
        } record;
    };
};

// The arguments of a call, the last one first; named arguments only for a property put.
struct DISPPARAMS {
    VARIANT* rgvarg;
    DISPID* rgdispidNamedArgs;
    uint32_t cArgs;
    uint32_t cNamedArgs;
};

struct EXCEPINFO {
    uint16_t wCode;
    uint16_t wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    uint32_t dwHelpContext;
    void* pvReserved;
    void* pfnDeferredFillIn;
    HRESULT scode;
};

// Type information is not offered here; the name is only for the contract's slots.
struct ITypeInfo;

struct IDispatch : IUnknown {
    static constexpr IID kIid = qv::platform::com::MakeGuid("{00020400-0000-0000-C000-000000000046}");

    virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(uint32_t index, LCID locale, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID reserved, const char16_t* const* names, uint32_t count, LCID locale,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID member, REFIID reserved, LCID locale, uint16_t flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, uint32_t* argumentError) = 0;

protected:
    ~IDispatch() = default;
};

inline constexpr IID IID_IDispatch = IDispatch::kIid;
inline constexpr IID IID_NULL{};

void VariantInit(VARIANT* value);
// Frees what the variant owns (its text, its interface's count) and empties it.
HRESULT VariantClear(VARIANT* value);
