/*
 * Turns the variants of a late-bound call into numbers, booleans and text for the argument
 * adapters, and compares member names for the dispatch table. The readers first pass through
 * Deref, which replaces a by-reference variant with a plain one. Numbers then become a Number, a
 * sign plus a 64-bit magnitude, so that signed and unsigned sources share one form before
 * ReadUnsigned and ReadSigned check the range. Text is lent, not copied, so the caller's variant
 * must outlive its use.
 */
#include "sclib/dispatch_args.h"

#include <limits>

#include "sclib/dual_interface.h"

namespace dispatch_args {

namespace {

// The variant a by-reference variant refers to, read as a plain one.
bool Deref(const VARIANT& v, VARIANT& plain) {
    if ((v.vt & VT_BYREF) == 0) {
        plain = v;
        return true;
    }
    if (!v.byref) return false;
    VariantInit(&plain);
    // The type without the by-reference flag selects the width to copy below and later tells
    // ReadNumber how to interpret the bits.
    plain.vt = static_cast<uint16_t>(v.vt & ~VT_BYREF);
    // Signed and unsigned types of one width share a case because just the bits are copied; the
    // sign is decided later from plain.vt.
    switch (plain.vt) {
        case VT_I1:
        case VT_UI1:
            plain.bVal = *static_cast<uint8_t*>(v.byref);
            return true;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            plain.uiVal = *static_cast<uint16_t*>(v.byref);
            return true;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
            plain.ulVal = *static_cast<uint32_t*>(v.byref);
            return true;
        case VT_I8:
        case VT_UI8:
            plain.ullVal = *static_cast<uint64_t*>(v.byref);
            return true;
        case VT_BSTR:
            plain.bstrVal = *static_cast<BSTR*>(v.byref);
            return true;
        case VT_VARIANT:
            // The inner variant may itself be a reference, so it is unwrapped again.
            return Deref(*static_cast<VARIANT*>(v.byref), plain);
        default:
            return false;
    }
}

Number Signed(int64_t value) {
    // Negating the lowest int64_t directly would overflow, so one is added before and after: -5
    // becomes -(-4) + 1 = 5, and the lowest value gives 2^63.
    return value < 0 ? Number{true, static_cast<uint64_t>(-(value + 1)) + 1}
                     : Number{false, static_cast<uint64_t>(value)};
}

HRESULT ReadDecimal(const char16_t* text, Number& out) {
    std::string digits = qv::platform::com::Utf8FromBstr(text);
    size_t at = 0;
    out = Number{};
    if (at < digits.size() && (digits[at] == '-' || digits[at] == '+')) out.negative = digits[at++] == '-';
    // An empty text or a lone sign has no digits and is no number.
    if (at == digits.size()) return DISP_E_TYPEMISMATCH;
    for (; at < digits.size(); ++at) {
        if (digits[at] < '0' || digits[at] > '9') return DISP_E_TYPEMISMATCH;
        uint64_t digit = static_cast<uint64_t>(digits[at] - '0');
        // Tested before multiplying, so the magnitude cannot wrap: after 1844674407370955161 a
        // digit 5 still fits, giving the uint64_t maximum, while a 6 is refused.
        if (out.magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return DISP_E_OVERFLOW;
        out.magnitude = out.magnitude * 10 + digit;
    }
    // "-0" becomes plain zero; otherwise ReadUnsigned would refuse it as negative.
    if (out.magnitude == 0) out.negative = false;
    return S_OK;
}

}  // namespace

HRESULT ReadNumber(const VARIANT& v, Number& out) {
    VARIANT plain;
    if (!Deref(v, plain)) return DISP_E_TYPEMISMATCH;
    switch (plain.vt) {
        case VT_I1:
            out = Signed(plain.cVal);
            return S_OK;
        case VT_UI1:
            out = {false, plain.bVal};
            return S_OK;
        case VT_I2:
        case VT_BOOL:
            // VARIANT_TRUE is -1, so a true boolean read as a number is -1, which ReadUnsigned
            // refuses with DISP_E_OVERFLOW.
            out = Signed(plain.iVal);
            return S_OK;
        case VT_UI2:
            out = {false, plain.uiVal};
            return S_OK;
        case VT_I4:
        case VT_INT:
            out = Signed(plain.lVal);
            return S_OK;
        case VT_UI4:
        case VT_UINT:
            out = {false, plain.ulVal};
            return S_OK;
        case VT_I8:
            out = Signed(plain.llVal);
            return S_OK;
        case VT_UI8:
            out = {false, plain.ullVal};
            return S_OK;
        case VT_BSTR:
            return plain.bstrVal ? ReadDecimal(plain.bstrVal, out) : DISP_E_TYPEMISMATCH;
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

HRESULT ReadUnsigned(const VARIANT& v, uint64_t max, uint64_t& out) {
    Number number;
    if (HRESULT hr = ReadNumber(v, number); FAILED(hr)) return hr;
    // For a uint16_t parameter max is 65535, so 65536 and -1 both end here, with out left
    // unchanged.
    if (number.negative || number.magnitude > max) return DISP_E_OVERFLOW;
    out = number.magnitude;
    return S_OK;
}

HRESULT ReadSigned(const VARIANT& v, int64_t& out) {
    Number number;
    if (HRESULT hr = ReadNumber(v, number); FAILED(hr)) return hr;
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // The negative side reaches one further: magnitude 2^63 is accepted with a minus sign and
    // refused without.
    if (number.magnitude > kMax + (number.negative ? 1 : 0)) return DISP_E_OVERFLOW;
    // Two's complement without a signed overflow: magnitude 5 gives ~4, which is -5.
    out = number.negative ? static_cast<int64_t>(~(number.magnitude - 1))
                          : static_cast<int64_t>(number.magnitude);
    return S_OK;
}

HRESULT ReadBool(const VARIANT& v, VARIANT_BOOL& out) {
    // A boolean goes through as it is: only VARIANT_TRUE counts as true to the members.
    VARIANT plain;
    if (Deref(v, plain) && plain.vt == VT_BOOL) {
        out = plain.boolVal;
        return S_OK;
    }
    // Other types count as true when not zero, so 5 and the text "1" both give VARIANT_TRUE.
    Number number;
    if (HRESULT hr = ReadNumber(v, number); FAILED(hr)) return hr;
    out = number.magnitude != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT ReadText(const VARIANT& v, BSTR& out) {
    VARIANT plain;
    if (!Deref(v, plain)) return DISP_E_TYPEMISMATCH;
    if (plain.vt == VT_EMPTY || plain.vt == VT_NULL) {
        // An empty or null variant is accepted as a null string, whereas a number is refused
        // rather than converted to text.
        out = nullptr;
        return S_OK;
    }
    if (plain.vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    out = plain.bstrVal;
    return S_OK;
}

}  // namespace dispatch_args

namespace dispatch_detail {

bool NameEquals(const char16_t* name, const char* entry) {
    size_t i = 0;
    for (; name[i] != u'\0' && entry[i] != '\0'; ++i) {
        char16_t a = name[i];
        // Going through unsigned char keeps a byte above 127 from being sign-extended.
        char16_t b = static_cast<unsigned char>(entry[i]);
        if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
        if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
        if (a != b) return false;
    }
    // Both must end together, otherwise "Log" would match "LogOn".
    return name[i] == u'\0' && entry[i] == '\0';
}

}  // namespace dispatch_detail
