/*
 * Allocates, measures and frees counted UTF-16 texts, each laid out as one block: four count
 * bytes, the units, a zero unit. Callers hold a pointer to the first unit, so freeing and
 * measuring step back over the count first.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/base/text.h"

namespace {

// The count in front of the text is its size in bytes, as the contract keeps it.
constexpr size_t kPrefixBytes = sizeof(uint32_t);
// The largest text whose whole block size still fits 32 bits: 2147483644 units are 4294967288
// bytes, and the count and the end unit make it 4294967294.
constexpr uint32_t kMaxUnits = (std::numeric_limits<uint32_t>::max() - kPrefixBytes - 2) / 2;

// Valid only for a non-null pointer that came from SysAllocStringLen; other text has no count in
// front of it.
uint32_t* PrefixOf(const char16_t* text) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(const_cast<char16_t*>(text)) - kPrefixBytes);
}

}  // namespace

BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
    if (length > kMaxUnits) return nullptr;
    size_t bytes = size_t{length} * sizeof(char16_t);
    // malloc for both sides alike: whichever module frees the text frees it with free.
    auto* block = static_cast<char*>(std::malloc(kPrefixBytes + bytes + sizeof(char16_t)));
    if (!block) return nullptr;
    auto count = static_cast<uint32_t>(bytes);
    std::memcpy(block, &count, kPrefixBytes);
    auto* units = reinterpret_cast<char16_t*>(block + kPrefixBytes);
    if (text)
        std::memcpy(units, text, bytes);
    else
        std::memset(units, 0, bytes);
    units[length] = u'\0';
    return units;
}

BSTR SysAllocString(const char16_t* text) {
    if (!text) return nullptr;
    return SysAllocStringLen(text, static_cast<uint32_t>(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR text) {
    if (text) std::free(PrefixOf(text));
}

// Takes the length from the count, not from a search for the end, so zero units inside the text
// are included: a count of 6 bytes gives 3.
uint32_t SysStringLen(const char16_t* text) {
    if (!text) return 0;
    uint32_t bytes = 0;
    std::memcpy(&bytes, PrefixOf(text), kPrefixBytes);
    return bytes / sizeof(char16_t);
}

namespace qv::platform::com {

BSTR BstrFromUtf8(std::string_view text) {
    std::u16string units = Utf8ToUtf16(text);
    // Checked before the cast, which would cut a larger size down to a wrong small one.
    if (units.size() > kMaxUnits) return nullptr;
    return SysAllocStringLen(units.data(), static_cast<uint32_t>(units.size()));
}

std::string Utf8FromBstr(const char16_t* text) {
    if (!text) return {};
    return Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

}  // namespace qv::platform::com
