/*
 * Searches the small product table from its start, by code without regard to case or by the word
 * size of this build.
 */
#include "platform/installer/product_table.h"

#include "platform/base/text.h"

namespace qv::platform {

const ProductEntry* FindProduct(std::string_view productCode) {
    for (const ProductEntry& entry : kProductTable)
        if (EqualsNoCase(entry.productCode, productCode)) return &entry;
    return nullptr;
}

std::string_view OwnProductCode() {
    // Pointers of eight bytes give 64 and pick the first entry; four bytes give 32 and the second.
    constexpr int bits = sizeof(void*) * 8;
    for (const ProductEntry& entry : kProductTable)
        if (entry.bits == bits) return entry.productCode;
    return {};
}

}  // namespace qv::platform
