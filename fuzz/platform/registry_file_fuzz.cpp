// The registry store's file as it comes off the disk: whatever the reader accepts is
// written back to a text that it accepts again and writes to the same bytes, so a load
// and save never changes or loses a value; a refusal names a line within the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry/registry_file.h"

using namespace qv::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    RegTree tree;
    RegParseError error;
    if (!ParseRegistryFile(bytes, tree, error)) {
        size_t lines = 1;
        for (char c : bytes) lines += c == '\n';
        if (error.reason.empty() || error.line > lines) std::abort();
        return 0;
    }
    for (const auto& [folded, key] : tree) {
        if (FoldKeyPath(key.path) != folded) std::abort();
        for (const auto& [name, value] : key.values) {
            if (!IsValidValueName(name) || !IsValidValue(value)) std::abort();
        }
    }
    std::string once = SerializeRegistryFile(tree);
    RegTree again;
    if (!ParseRegistryFile(once, again, error)) std::abort();
    if (SerializeRegistryFile(again) != once) std::abort();
    return 0;
}
