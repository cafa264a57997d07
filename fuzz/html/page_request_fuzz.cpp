// The parts of a request the page server reads: the target, the query and the Cookie
// header. A target it accepts names a page of hex digits and a plain relative file (no
// name that is empty or starts with a dot, so no way out of the page's folder); what
// it finds lies inside the text it was given.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/html/page_request.h"

using namespace qv::platform;

namespace {

bool Within(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto target = ParsePageTarget(text)) {
        if (target->page.empty() || target->file.empty()) std::abort();
        if (target->file.front() == '/' || target->file.back() == '/') std::abort();
        if (target->file.front() == '.' || target->file.find("/.") != std::string::npos) std::abort();
        if (target->file.find("//") != std::string::npos) std::abort();
        for (char c : target->page) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
        }
    }
    if (auto value = QueryValue(text, "code"); value && !Within(*value, text)) std::abort();
    if (auto value = CookieValue(text, "qv"); value && !Within(*value, text)) std::abort();
    return 0;
}
