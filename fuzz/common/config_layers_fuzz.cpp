// The two layers of the configuration files on their own. Base64: any text decodes to no
// more bytes than it can hold, and the decoded bytes encode to a text that decodes to
// them again. Blowfish: decryption hands back the bytes up to their first zero, and
// encryption undoes it.
//
// Input: byte 0 picks the key text (the built-in ones or a key taken from the input), the
// rest is the layer's input.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/encrypt.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckBase64(CEncrypt& encrypt, std::string_view text) {
    std::vector<uint8_t> out(text.size() + 1, 0xAA);
    int32_t n = encrypt.DecodeBase64(text, out.data(), static_cast<int32_t>(text.size()));
    Check(n >= 0 && static_cast<size_t>(n) <= text.size() / 4 * 3 + 2);
    Check(out[text.size()] == 0xAA);  // nothing past the capacity
    std::string again = encrypt.EncodeBase64(out.data(), static_cast<size_t>(n));
    Check(again.size() == (static_cast<size_t>(n) + 2) / 3 * 4);
    std::vector<uint8_t> twice(again.size() + 1);
    int32_t m = encrypt.DecodeBase64(again, twice.data(), static_cast<int32_t>(again.size()));
    Check(m == n && std::equal(out.begin(), out.begin() + n, twice.begin()));
    // A text longer than the room is refused before anything is written.
    if (!text.empty()) {
        uint8_t guard = 0xAA;
        Check(encrypt.DecodeBase64(text, &guard, static_cast<int32_t>(text.size()) - 1) == -1 &&
              guard == 0xAA);
    }
}

void CheckBlowFish(CEncrypt& encrypt, std::string_view bytes) {
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    std::vector<uint8_t> plain(bytes.size() + 1, 0xAA);
    int32_t n = encrypt.DecodeBlowFish(in, plain.data(), length);
    Check(n >= 0 && n <= length);
    Check(plain[bytes.size()] == 0xAA);
    Check(std::find(plain.begin(), plain.begin() + n, 0) == plain.begin() + n);
    std::vector<uint8_t> cipher(bytes.size());
    Check(encrypt.EncodeBlowFish(plain.data(), cipher.data(), length) == length);
    Check(std::equal(cipher.begin(), cipher.end(), in));
    // In place, as the file layer decrypts.
    std::vector<uint8_t> inPlace(in, in + bytes.size());
    Check(encrypt.DecodeBlowFish(inPlace.data(), inPlace.data(), length) == n);
    Check(std::equal(inPlace.begin(), inPlace.begin() + n, plain.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string key;
    switch (data[0] % 4) {
        case 0:
            key = "Wxlorpadumbeqny";
            break;
        case 1:
            key = "";
            break;
        default: {
            // The key is the text up to the first blank.
            size_t blank = std::min(input.find(' '), input.size());
            key = std::string(input.substr(0, blank));
            input.remove_prefix(std::min(blank + 1, input.size()));
            break;
        }
    }
    CEncrypt encrypt;
    Check(encrypt.Init(key));
    CheckBase64(encrypt, input);
    CheckBlowFish(encrypt, input);
    return 0;
}
