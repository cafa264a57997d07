/*
 * Seals small secrets into Base64 text and opens them again, with a key that is never stored but
 * derived anew on each call from the machine id and the purpose. Sealing runs from key to random
 * nonce, encryption, tag and Base64; opening takes the same steps backwards and gives out the
 * secret only after the tag has matched. Both directions share DeriveKey and the byte layout
 * nonce, ciphertext, tag. A change to the salt, the sizes or the way the id is read makes every
 * text sealed before unreadable.
 */
#include "platform/protect/machine_protect.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/base/file.h"

namespace qv::platform {

namespace {

// 32 bytes are the key size of AES-256. 12 bytes are GCM's default nonce length, which is why no
// call sets it, and 16 bytes are its full tag.
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr size_t kMachineIdDigits = 32;
// The same for every purpose: the purpose label goes into HKDF's info.
constexpr std::string_view kSalt = "Quvonet machine-bound protection 1";
// In order of preference; the second is used when the first cannot be read.
constexpr const char* kDefaultIdFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

using Key = std::array<uint8_t, kKeyBytes>;

// Wipes the key when it goes out of scope, whichever way the call ends.
struct KeyHolder {
    // Filled in place by DeriveKey, so that no second copy of the key is left behind unwiped.
    Key key{};
    ~KeyHolder() { OPENSSL_cleanse(key.data(), key.size()); }
};

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;

// Upper-case digits give -1 like any other character, since a machine id is written in lower case.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The 16 bytes of a machine id file: 32 lower-case hexadecimal digits and a line end.
// Anything else (systemd's "uninitialized" of early boot among it) is no id, since a key
// made from it would change under the secrets sealed with it.
Result<std::array<uint8_t, kMachineIdDigits / 2>> ParseMachineId(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::array<uint8_t, kMachineIdDigits / 2> id{};
    // Checked before the loop, which reads text[0] to text[31] without a further test.
    if (text.size() != kMachineIdDigits) return Error{win32::kNotFound};
    for (size_t i = 0; i < id.size(); ++i) {
        int hi = HexValue(text[2 * i]);
        int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return Error{win32::kNotFound};
        // Two digits make one byte: '7' and 'f' give 7 << 4 | 15, which is 127.
        id[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return id;
}

// A file named by the environment replaces both defaults, and an empty variable counts as unset.
// The first file that can be read decides: when its content is no id, the result is kNotFound and
// later files are not tried, so a half-set-up machine does not seal under a different id.
Result<std::array<uint8_t, kMachineIdDigits / 2>> ReadMachineId() {
    std::vector<std::string> files;
    if (const char* own = std::getenv("QUVONET_MACHINE_ID_FILE"); own && *own)
        files.emplace_back(own);
    else
        files.assign(std::begin(kDefaultIdFiles), std::end(kDefaultIdFiles));
    for (const auto& file : files) {
        auto text = ReadWholeFile(file, 256);
        if (text) return ParseMachineId(*text);
    }
    return Error{win32::kNotFound};
}

// The same id and purpose give the same key each time, which is what lets a later call or another
// program open the text. Different purposes give unrelated keys, so a text sealed for one cannot
// be opened for another.
Status DeriveKey(std::string_view purpose, Key& key) {
    auto id = ReadMachineId();
    if (!id) return id.error();
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) return Error{win32::kNotSupported};
    KdfCtx ctx(EVP_KDF_CTX_new(kdf));
    // The context holds its own reference to the algorithm, so this one can be dropped before the
    // context is used.
    EVP_KDF_free(kdf);
    if (!ctx) return Error{win32::kNotEnoughMemory};
    char digest[] = "SHA256";
    // The entries point at id, purpose and digest without copying them, so all three must live
    // until EVP_KDF_derive returns. The size 0 for the digest makes OpenSSL take the string's
    // length.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, id->data(), id->size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kSalt.data()), kSalt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(purpose.data()),
                                          purpose.size()),
        OSSL_PARAM_construct_end(),
    };
    bool derived = EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) == 1;
    // Wiped before the result is looked at, so that it happens on failure too.
    OPENSSL_cleanse(id->data(), id->size());
    if (!derived) return Error{win32::kGenFailure};
    return {};
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string EncodeBase64(std::string_view bytes) {
    // Each started group of 3 bytes takes 4 characters: the 28 bytes of an empty sealed secret
    // give (28 + 2) / 3 * 4 = 40. EVP_EncodeBlock also writes a zero after them, which falls on
    // the string's own terminator.
    std::string text((bytes.size() + 2) / 3 * 4, '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(n));
    return text;
}

// Standard Base64 only: whole groups of four, the alphabet, '=' padding at the end alone.
Result<std::string> DecodeBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return Error{win32::kInvalidData};
    size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
    // EVP_DecodeBlock by itself skips white space at the ends, so the alphabet is checked here
    // first. A '=' before the padding fails here as well.
    for (size_t i = 0; i < text.size() - padding; ++i) {
        if (std::string_view(kAlphabet).find(text[i]) == std::string_view::npos)
            return Error{win32::kInvalidData};
    }
    std::string bytes(text.size() / 4 * 3, '\0');
    int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return Error{win32::kInvalidData};
    // The decoder counts padding as zero bytes: "QQ==" gives n = 3, and taking off the 2 padding
    // characters leaves the one byte "A".
    bytes.resize(static_cast<size_t>(n) - padding);
    return bytes;
}

}  // namespace

Result<std::string> ProtectForMachine(std::string_view secret, std::string_view purpose) {
    // The bound also keeps the lengths within the int that OpenSSL's calls take.
    if (secret.size() > kMaxProtectedSecret) return Error{win32::kInvalidParameter};
    KeyHolder holder;
    if (auto made = DeriveKey(purpose, holder.key); !made) return made.error();

    std::string sealed(kNonceBytes + secret.size() + kTagBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // The key is the same for each secret of a purpose, and GCM loses its protection when a nonce
    // repeats under one key, so each call draws a new one. Sealing the same secret twice therefore
    // gives different texts.
    if (RAND_bytes(out, kNonceBytes) != 1) return Error{win32::kGenFailure};
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return Error{win32::kNotEnoughMemory};
    int n = 0;
    // The order matters: the tag exists only after the final step. GCM adds no padding, so the
    // ciphertext is as long as the secret and the tag starts right behind it.
    bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, holder.key.data(), out) == 1 &&
              EVP_EncryptUpdate(ctx.get(), out + kNonceBytes, &n,
                                reinterpret_cast<const unsigned char*>(secret.data()),
                                static_cast<int>(secret.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), out + kNonceBytes + n, &n) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                                  out + kNonceBytes + secret.size()) == 1;
    if (!ok) return Error{win32::kGenFailure};
    return EncodeBase64(sealed);
}

Result<std::string> UnprotectForMachine(std::string_view sealedText, std::string_view purpose) {
    // The Base64 length of the largest sealed secret: (12 + 65536 + 16 + 2) / 3 * 4 = 87420
    // characters. Longer text is refused before anything is decoded.
    constexpr size_t kMaxText = (kNonceBytes + kMaxProtectedSecret + kTagBytes + 2) / 3 * 4;
    if (sealedText.size() > kMaxText) return Error{win32::kInvalidData};
    auto sealed = DecodeBase64(sealedText);
    if (!sealed) return sealed.error();
    // Below 28 bytes the subtraction for length would wrap around; exactly 28 is a sealed empty
    // secret.
    if (sealed->size() < kNonceBytes + kTagBytes) return Error{win32::kInvalidData};
    KeyHolder holder;
    if (auto made = DeriveKey(purpose, holder.key); !made) return made.error();

    const auto* in = reinterpret_cast<const unsigned char*>(sealed->data());
    size_t length = sealed->size() - kNonceBytes - kTagBytes;
    std::string secret(length, '\0');
    auto* out = reinterpret_cast<unsigned char*>(secret.data());
    std::array<unsigned char, kTagBytes> tag;
    std::copy(in + kNonceBytes + length, in + sealed->size(), tag.begin());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return Error{win32::kNotEnoughMemory};
    int n = 0;
    // The update step already writes plaintext, but nothing vouches for it until the final step
    // has compared the tag, which must be set before that.
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, holder.key.data(), in) == 1 &&
              EVP_DecryptUpdate(ctx.get(), out, &n, in + kNonceBytes, static_cast<int>(length)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), out + n, &n) == 1;
    if (!ok) {
        // Nothing of an unauthenticated decryption leaves this function.
        OPENSSL_cleanse(secret.data(), secret.size());
        // Damage, another machine and another purpose all show as the same tag mismatch and cannot
        // be told apart.
        return Error{win32::kInvalidData};
    }
    return secret;
}

}  // namespace qv::platform
