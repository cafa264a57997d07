#pragma once

#include <string_view>

namespace qv::platform {

// One product the installation knows: its Windows Installer product code, the Debian
// package that carries it and the word size of the systems it is built for.
struct ProductEntry {
    std::string_view productCode;
    std::string_view packageName;
    int bits;
};

// The two products (the 64-bit and the 32-bit package of the product).
inline constexpr ProductEntry kProductTable[] = {
    {"{8BEF9B6A-BB6D-42E2-9426-129BB0A62FDC}", "quvonet", 64},
    {"{32617518-18E5-49CD-9059-0A155FBE6640}", "quvonet", 32},
};

// The entry of a product code (a GUID in braces, letters in either case); null for any
// other text, which is never passed on.
const ProductEntry* FindProduct(std::string_view productCode);

// The product code of this build's own package.
std::string_view OwnProductCode();

}  // namespace qv::platform
