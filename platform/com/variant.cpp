#include <cstring>

#include "platform/com/dispatch.h"

void VariantInit(VARIANT* value) {
    if (value) std::memset(value, 0, sizeof(*value));
}

HRESULT VariantClear(VARIANT* value) {
    if (!value) return E_POINTER;
    switch (value->vt) {
        case VT_BSTR:
            SysFreeString(value->bstrVal);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            // Both are counted through their IUnknown part.
            if (value->punkVal) value->punkVal->Release();
            break;
        default:
            // By-reference values and plain numbers own nothing.
            break;
    }
    VariantInit(value);
    return S_OK;
}
