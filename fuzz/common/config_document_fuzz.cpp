// The bytes of a configuration file as they come off the disk: the Base64 and Blowfish
// layers undone, the text parsed as XML. Whatever parses must serialise to a text that
// parses again and serialises to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/encrypt.h"
#include "platform/base/text.h"
#include "platform/xml/xml_document.h"

namespace {

void CheckDocument(std::string_view ansi) {
    std::string text = qv::platform::AnsiToUtf8(ansi.substr(0, ansi.find('\0')));
    auto doc = qv::platform::xml::Document::Parse(text, "UTF-8");
    if (!doc) return;
    auto latin1 = [](char32_t cp) { return cp < 0x100; };
    std::string once = doc->Root().Serialize(latin1);
    auto again = qv::platform::xml::Document::Parse(once, "UTF-8");
    if (!again) std::abort();
    if (again->Root().Serialize(latin1) != once) std::abort();
    (void)doc->Root().Text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckDocument(input);

    CEncrypt encrypt;
    encrypt.Init("Wxlorpadumbeqny");
    std::vector<uint8_t> decoded(size + 1, 0);
    int32_t n =
        encrypt.DecodeBase64(input.substr(0, input.find('\0')), decoded.data(), static_cast<int32_t>(size));
    if (n < 0 || static_cast<size_t>(n) > size) std::abort();
    n = encrypt.DecodeBlowFish(decoded.data(), decoded.data(), n);
    CheckDocument(std::string_view(reinterpret_cast<const char*>(decoded.data()), static_cast<size_t>(n)));
    return 0;
}
