#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "sclib/zr32sc.h"

// How a late-bound call's variants become a member's parameters, one adapter per
// parameter type: an input is read from its variant (numbers of any width and decimal
// texts are taken when they fit), an output is written after the call, to the caller's
// by-reference variant or to the call's result.
namespace dispatch_args {

// A number held by a variant (or by the variant it refers to, or a decimal text).
struct Number {
    bool negative = false;
    uint64_t magnitude = 0;
};
HRESULT ReadNumber(const VARIANT& v, Number& out);
HRESULT ReadUnsigned(const VARIANT& v, uint64_t max, uint64_t& out);
HRESULT ReadSigned(const VARIANT& v, int64_t& out);
HRESULT ReadBool(const VARIANT& v, VARIANT_BOOL& out);
HRESULT ReadText(const VARIANT& v, BSTR& out);

// The slot an output goes to: the result, or the by-reference variant of that type.
template <class T>
T* OutputSlot(VARIANT* v, uint16_t type, bool isResult) {
    if (!v) return nullptr;
    if (isResult) {
        VariantClear(v);
        v->vt = type;
        return reinterpret_cast<T*>(&v->llVal);
    }
    if (v->vt != (VT_BYREF | type)) return nullptr;
    return static_cast<T*>(v->byref);
}

template <class T, class Enable = void>
struct Arg;  // no adapter: the member cannot be called late-bound

template <class T>
struct UnsignedIn {
    T value{};
    HRESULT Load(VARIANT* v, bool) {
        uint64_t read = 0;
        HRESULT hr = ReadUnsigned(*v, static_cast<uint64_t>(static_cast<T>(~T{})), read);
        value = static_cast<T>(read);
        return hr;
    }
    T Get() { return value; }
    void Store() {}
};

template <>
struct Arg<uint16_t> : UnsignedIn<uint16_t> {};
template <>
struct Arg<uint32_t> : UnsignedIn<uint32_t> {};
template <>
struct Arg<uint64_t> : UnsignedIn<uint64_t> {};

template <>
struct Arg<intptr_t> {
    intptr_t value = 0;
    HRESULT Load(VARIANT* v, bool) {
        int64_t read = 0;
        HRESULT hr = ReadSigned(*v, read);
        value = static_cast<intptr_t>(read);
        return hr;
    }
    intptr_t Get() { return value; }
    void Store() {}
};

template <>
struct Arg<VARIANT_BOOL> {
    VARIANT_BOOL value = VARIANT_FALSE;
    HRESULT Load(VARIANT* v, bool) { return ReadBool(*v, value); }
    VARIANT_BOOL Get() { return value; }
    void Store() {}
};

template <>
struct Arg<BSTR> {
    BSTR value = nullptr;  // the caller's: not freed here
    HRESULT Load(VARIANT* v, bool) { return ReadText(*v, value); }
    BSTR Get() { return value; }
    void Store() {}
};

// Outputs of plain values.
template <class T, uint16_t Type>
struct ValueOut {
    T value{};
    T* slot = nullptr;
    HRESULT Load(VARIANT* v, bool isResult) {
        slot = OutputSlot<T>(v, Type, isResult);
        return slot || (isResult && !v) ? S_OK : DISP_E_TYPEMISMATCH;
    }
    T* Get() { return &value; }
    void Store() {
        if (slot) *slot = value;
    }
};

template <>
struct Arg<uint16_t*> : ValueOut<uint16_t, VT_UI2> {};
template <>
struct Arg<uint32_t*> : ValueOut<uint32_t, VT_UI4> {};
template <>
struct Arg<VARIANT_BOOL*> : ValueOut<VARIANT_BOOL, VT_BOOL> {};

template <>
struct Arg<BSTR*> {
    BSTR value = nullptr;
    BSTR* slot = nullptr;
    bool stored = false;
    ~Arg() {
        if (!stored) SysFreeString(value);
    }
    HRESULT Load(VARIANT* v, bool isResult) {
        slot = OutputSlot<BSTR>(v, VT_BSTR, isResult);
        return slot || (isResult && !v) ? S_OK : DISP_E_TYPEMISMATCH;
    }
    BSTR* Get() { return &value; }
    void Store() {
        if (!slot) return;
        *slot = value;
        stored = true;
    }
};

// An interface handed out (a dual interface, so an IDispatch to the caller).
template <class I>
struct Arg<I**, std::enable_if_t<std::is_base_of_v<IDispatch, I>>> {
    I* value = nullptr;
    IDispatch** slot = nullptr;
    bool stored = false;
    ~Arg() {
        if (!stored && value) value->Release();
    }
    HRESULT Load(VARIANT* v, bool isResult) {
        slot = OutputSlot<IDispatch*>(v, VT_DISPATCH, isResult);
        return slot || (isResult && !v) ? S_OK : DISP_E_TYPEMISMATCH;
    }
    I** Get() { return &value; }
    void Store() {
        if (!slot) return;
        *slot = value;
        stored = true;
    }
};

}  // namespace dispatch_args
