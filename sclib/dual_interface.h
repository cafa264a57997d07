#pragma once

#include <cstring>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include "platform/base/text.h"
#include "platform/com/dispatch.h"
#include "platform/com/error_info.h"
#include "sclib/dispatch_args.h"

// One member as late-bound callers reach it: its dispid and name, what kind of call it
// answers, and how it is called. A member whose parameters carry raw pointers (a logger,
// the event queue's contexts) or records is listed but refused: a late-bound caller
// could neither give one safely nor own one.
enum class DispKind { kMethod, kGet, kPut, kRefused };

// Where the variants of a call are: the arguments (the last one first), and the result.
struct DispCall {
    DISPPARAMS* params;
    VARIANT* result;
    uint32_t* argumentError;
};

template <class I>
struct DispEntry {
    DISPID id;
    const char* name;
    DispKind kind;
    HRESULT (*invoke)(I* self, const DispCall& call);
};

namespace dispatch_detail {

template <auto Member>
struct Invoker;

// Calls Member with its arguments read from the call's variants. With ResultLast the
// last parameter (a property get's value, a method's [out, retval]) is the call's result.
template <class I, class... Args, HRESULT (I::*Member)(Args...)>
struct Invoker<Member> {
    using Interface = I;

    template <bool ResultLast>
    static HRESULT Call(I* self, const DispCall& call) {
        constexpr uint32_t kPassed = ResultLast ? sizeof...(Args) - 1 : sizeof...(Args);
        if (call.params->cArgs != kPassed) return DISP_E_BADPARAMCOUNT;
        std::tuple<dispatch_args::Arg<Args>...> args;
        HRESULT hr = Load<ResultLast>(args, call, std::index_sequence_for<Args...>{});
        if (FAILED(hr)) return hr;
        hr = std::apply([&](auto&... arg) { return (self->*Member)(arg.Get()...); }, args);
        if (SUCCEEDED(hr)) std::apply([](auto&... arg) { (arg.Store(), ...); }, args);
        return hr;
    }

    template <bool ResultLast, class Tuple, size_t... Index>
    static HRESULT Load(Tuple& args, const DispCall& call, std::index_sequence<Index...>) {
        HRESULT hr = S_OK;
        auto one = [&](auto& arg, size_t index) {
            if (FAILED(hr)) return;
            bool isResult = ResultLast && index + 1 == sizeof...(Index);
            VARIANT* v = isResult ? call.result : &call.params->rgvarg[call.params->cArgs - 1 - index];
            hr = arg.Load(v, isResult);
            if (FAILED(hr) && !isResult && call.argumentError)
                *call.argumentError = call.params->cArgs - 1 - static_cast<uint32_t>(index);
        };
        (one(std::get<Index>(args), Index), ...);
        (void)one;  // a member without parameters
        return hr;
    }
};

template <auto Member>
using InterfaceOf = typename Invoker<Member>::Interface;

bool NameEquals(const char16_t* name, const char* entry);

}  // namespace dispatch_detail

template <auto Member>
constexpr DispEntry<dispatch_detail::InterfaceOf<Member>> DispMethod(DISPID id, const char* name) {
    return {id, name, DispKind::kMethod, &dispatch_detail::Invoker<Member>::template Call<false>};
}
// A method whose last parameter is [out, retval].
template <auto Member>
constexpr DispEntry<dispatch_detail::InterfaceOf<Member>> DispRetval(DISPID id, const char* name) {
    return {id, name, DispKind::kMethod, &dispatch_detail::Invoker<Member>::template Call<true>};
}
template <auto Member>
constexpr DispEntry<dispatch_detail::InterfaceOf<Member>> DispGet(DISPID id, const char* name) {
    return {id, name, DispKind::kGet, &dispatch_detail::Invoker<Member>::template Call<true>};
}
template <auto Member>
constexpr DispEntry<dispatch_detail::InterfaceOf<Member>> DispPut(DISPID id, const char* name) {
    return {id, name, DispKind::kPut, &dispatch_detail::Invoker<Member>::template Call<false>};
}
template <class I>
constexpr DispEntry<I> DispRefused(DISPID id, const char* name) {
    return {id, name, DispKind::kRefused, nullptr};
}

// The IDispatch part of a dual interface I, driven by the class's table. Names compare
// without regard to ASCII case, as late-bound callers expect.
template <class I>
class DualInterface : public I {
public:
    HRESULT GetTypeInfoCount(uint32_t* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID, const char16_t* const* names, uint32_t count, LCID, DISPID* ids) override {
        if (!names || !ids) return E_POINTER;
        if (count == 0) return S_OK;
        ids[0] = DISPID_UNKNOWN;
        for (const DispEntry<I>& entry : DispatchTable()) {
            if (names[0] && dispatch_detail::NameEquals(names[0], entry.name)) ids[0] = entry.id;
        }
        // Parameters are not known by name.
        for (uint32_t i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        return ids[0] != DISPID_UNKNOWN && count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID member, REFIID, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, uint32_t* argumentError) override {
        if (!params) return E_POINTER;
        const DispEntry<I>* entry = Find(member, flags);
        if (!entry) return DISP_E_MEMBERNOTFOUND;
        if (entry->kind == DispKind::kRefused) return E_ACCESSDENIED;
        bool put = entry->kind == DispKind::kPut;
        if (params->cNamedArgs > 0 && !(put && params->cNamedArgs == 1 && params->rgdispidNamedArgs &&
                                        params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT))
            return DISP_E_NONAMEDARGS;
        if (params->cArgs > 0 && !params->rgvarg) return E_POINTER;
        HRESULT hr =
            entry->invoke(static_cast<I*>(this), DispCall{params, put ? nullptr : result, argumentError});
        if (FAILED(hr) && exception && hr != DISP_E_BADPARAMCOUNT && hr != DISP_E_TYPEMISMATCH &&
            hr != DISP_E_OVERFLOW) {
            Describe(*exception, hr);
            return DISP_E_EXCEPTION;
        }
        return hr;
    }

protected:
    ~DualInterface() = default;
    // The class's members by dispid.
    virtual std::span<const DispEntry<I>> DispatchTable() const = 0;

private:
    const DispEntry<I>* Find(DISPID member, uint16_t flags) const {
        const DispEntry<I>* method = nullptr;
        const DispEntry<I>* get = nullptr;
        const DispEntry<I>* put = nullptr;
        for (const DispEntry<I>& entry : DispatchTable()) {
            if (entry.id != member) continue;
            if (entry.kind == DispKind::kGet) get = &entry;
            if (entry.kind == DispKind::kPut) put = &entry;
            if (entry.kind == DispKind::kMethod || entry.kind == DispKind::kRefused) method = &entry;
        }
        if (flags & DISPATCH_PROPERTYPUT) return put;
        if ((flags & DISPATCH_PROPERTYGET) && get) return get;
        if (flags & DISPATCH_METHOD) return method ? method : get;
        return nullptr;
    }
    // The failure as the caller's exception record, with the thread's error information.
    static void Describe(EXCEPINFO& exception, HRESULT hr) {
        std::memset(&exception, 0, sizeof(exception));
        exception.scode = hr;
        if (auto info = qv::platform::com::GetErrorInfo()) {
            exception.bstrSource = qv::platform::com::BstrFromUtf8(info->source);
            exception.bstrDescription = qv::platform::com::BstrFromUtf8(info->description);
        }
    }
};
