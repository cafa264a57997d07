// Blowfish is deprecated in OpenSSL 3 but stays the cipher of the stored files.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "common/encrypt.h"

#include <openssl/blowfish.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "common/log_output.h"
#include "platform/base/text.h"

namespace {

// The position of a character is its 6-bit value, which Base64Value must mirror: 'a' stands at 26
// and '0' at 52.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a Base64 character, or -1 for one outside the alphabet ('=' included).
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

CEncrypt::CEncrypt() = default;
// Defined here and not in the header, because destroying the unique_ptr needs the complete BF_KEY
// type.
CEncrypt::~CEncrypt() = default;

bool CEncrypt::Init(std::string_view keyText) {
    try {
        // A further Init replaces the earlier schedule. Until the first one succeeds key_ is null,
        // and both Blowfish methods return 0.
        key_ = std::make_unique<BF_KEY>();
    } catch (const std::bad_alloc&) {
        DebugLogFatal(g_pEncryptLog, LOG_CAT_BFB, "LIB_BFB:{CEncrypt::Init} alloc error");
        return false;
    }
    std::string bytes = qv::platform::Utf8ToAnsi(keyText);
    // Where characters take two bytes in the code page, the tail is cut: three such characters
    // give six bytes, of which three are kept. Existing files depend on this key, so changing the
    // cut makes them unreadable. The min keeps resize from padding with zeros.
    bytes.resize(std::min(bytes.size(), qv::platform::Utf16Length(keyText)));
    // An empty text keys with its terminator alone, the one byte the schedule then reads.
    int length = bytes.empty() ? 1 : static_cast<int>(bytes.size());
    BF_set_key(key_.get(), length, reinterpret_cast<const unsigned char*>(bytes.c_str()));
    DebugLogInfo(g_pEncryptLog, LOG_CAT_BFB, "LIB_BFB:{CEncrypt::Init} Init OK");
    return true;
}

int32_t CEncrypt::EncodeBlowFish(const uint8_t* in, uint8_t* out, int32_t length) {
    if (!key_ || length < 0) return 0;
    // The vector and the position start afresh on each call, so one call must cover a whole
    // message; data encrypted in one call can't be decrypted in separate pieces.
    unsigned char iv[8] = {};
    int num = 0;
    BF_cfb64_encrypt(in, out, length, key_.get(), iv, &num, BF_ENCRYPT);
    DebugLogInfo(g_pEncryptLog, LOG_CAT_BFB, "LIB_BFB:{CEncrypt::EncodeBlowFish} EncodeBlowFish OK");
    return length;
}

int32_t CEncrypt::DecodeBlowFish(const uint8_t* in, uint8_t* out, int32_t length) {
    if (!key_ || length < 0) return 0;
    unsigned char iv[8] = {};
    int num = 0;
    BF_cfb64_encrypt(in, out, length, key_.get(), iv, &num, BF_DECRYPT);
    DebugLogInfo(g_pEncryptLog, LOG_CAT_BFB, "LIB_BFB:{CEncrypt::DecodeBlowFish} DecodeBlowFish OK");
    // Cuts at the first zero byte, so this suits text and not binary data: "abc" followed by two
    // zeros has length 5 and returns 3. A wrong key isn't detected here; it just yields other
    // bytes.
    const void* end = std::memchr(out, 0, static_cast<size_t>(length));
    return end ? static_cast<int32_t>(static_cast<const uint8_t*>(end) - out) : length;
}

std::string CEncrypt::EncodeBase64(const uint8_t* data, size_t length) {
    std::string text;
    // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        text += kBase64Alphabet[(group >> 18) & 63];
        text += kBase64Alphabet[(group >> 12) & 63];
        text += kBase64Alphabet[(group >> 6) & 63];
        text += kBase64Alphabet[group & 63];
    }
    // One or two bytes remain. The single byte 0x41 becomes the group 0x410000, whose top two
    // 6-bit values are both 16, giving "QQ==".
    if (i < length) {
        uint32_t group = data[i] << 16;
        if (i + 1 < length) group |= data[i + 1] << 8;
        text += kBase64Alphabet[(group >> 18) & 63];
        text += kBase64Alphabet[(group >> 12) & 63];
        text += i + 1 < length ? kBase64Alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    DebugLogInfo(g_pEncryptLog, LOG_CAT_BFB, "LIB_BFB:{CEncrypt::EncodeBase64} EncodeBase64 OK");
    return text;
}

int32_t CEncrypt::DecodeBase64(std::string_view text, uint8_t* out, int32_t capacity) {
    // Compares with the text's length, not the decoded length, so four characters need a capacity
    // of 4 though they give at most 3 bytes. This bound also covers every write below.
    if (capacity < 0 || text.size() > static_cast<size_t>(capacity)) return -1;
    int32_t written = 0;
    uint32_t group = 0;
    int count = 0;
    for (unsigned char c : text) {
        int value = Base64Value(c);
        // Padding ends the loop here too, since '=' has no value.
        if (value < 0) break;
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++count == 4) {
            out[written++] = static_cast<uint8_t>(group >> 16);
            out[written++] = static_cast<uint8_t>(group >> 8);
            out[written++] = static_cast<uint8_t>(group);
            group = 0;
            count = 0;
        }
    }
    // A single leftover character holds only 6 bits, less than a byte, and is dropped.
    if (count >= 2) {
        // Moves the bits up to where a full group would have them: "QQ" gives 1040, shifted by 12
        // it is 0x410000, and the top byte is 0x41 again.
        group <<= 6 * (4 - count);
        out[written++] = static_cast<uint8_t>(group >> 16);
        if (count == 3) out[written++] = static_cast<uint8_t>(group >> 8);
    }
    DebugLogInfo(g_pEncryptLog, LOG_CAT_BFB, "LIB_BFB:{CEncrypt::DecodeBase64} DecodeBase64 OK OutData");
    return written;
}
