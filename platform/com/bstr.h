#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// The text type of the object contract: UTF-16 units with their count kept in front of
// the first one and a zero unit after the last. A null BSTR is no text at all and is
// kept apart from an empty one. Both sides of a library boundary allocate and free
// them here, so a text made on one side may be freed on the other.
using BSTR = char16_t*;

// A copy of the zero-terminated text; null for a null text, and when memory runs out.
BSTR SysAllocString(const char16_t* text);
// length units copied from text (or zeroed when text is null); null when memory runs out.
BSTR SysAllocStringLen(const char16_t* text, uint32_t length);
// Null is fine.
void SysFreeString(BSTR text);
// The count of units; 0 for null.
uint32_t SysStringLen(const char16_t* text);

namespace qv::platform::com {

// A new BSTR holding the UTF-8 text (an empty text gives an empty BSTR, not null);
// null only when memory runs out.
BSTR BstrFromUtf8(std::string_view text);
// The text of a BSTR as UTF-8; empty for null.
std::string Utf8FromBstr(const char16_t* text);

// Owns one BSTR.
class UniqueBstr {
public:
    UniqueBstr() = default;
    explicit UniqueBstr(BSTR text) : text_(text) {}
    ~UniqueBstr() { SysFreeString(text_); }
    UniqueBstr(UniqueBstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
    UniqueBstr& operator=(UniqueBstr&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.text_, nullptr));
        return *this;
    }
    UniqueBstr(const UniqueBstr&) = delete;
    UniqueBstr& operator=(const UniqueBstr&) = delete;

    static UniqueBstr FromUtf8(std::string_view text) { return UniqueBstr(BstrFromUtf8(text)); }

    BSTR Get() const { return text_; }
    bool IsNull() const { return text_ == nullptr; }
    std::string Utf8() const { return Utf8FromBstr(text_); }
    BSTR Release() { return std::exchange(text_, nullptr); }
    void Reset(BSTR text = nullptr) {
        if (text != text_) SysFreeString(text_);
        text_ = text;
    }
    // For an output parameter: frees what is held and gives the slot.
    BSTR* Out() {
        Reset();
        return &text_;
    }

private:
    BSTR text_ = nullptr;
};

}  // namespace qv::platform::com
