// What dpkg prints about a package file and about installed packages: whatever the
// readers accept is safe to hand back to dpkg as an argument (a name that cannot be an
// option, no blank, no separator), and a status line never yields an empty package.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/installer/dpkg_text.h"

using namespace qv::platform;

namespace {

bool SafeArgument(std::string_view word) {
    if (word.empty() || word[0] == '-') return false;
    for (char c : word)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '\0') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto fields = ParsePackageFields(text)) {
        if (!SafeArgument(fields->package) || !SafeArgument(fields->architecture) ||
            !SafeArgument(fields->version))
            std::abort();
    }
    for (const PackageStatus& status : ParsePackageStatus(text)) {
        if (status.package.empty() || status.status.empty()) std::abort();
        if (status.package.find('\t') != std::string::npos || status.status.find('\n') != std::string::npos)
            std::abort();
    }
    for (const std::string& word : SplitWords(text))
        if (word.empty() || word.find('\n') != std::string::npos) std::abort();
    return 0;
}
