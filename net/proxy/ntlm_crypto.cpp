// MD4 and single DES are outside OpenSSL 3's default provider; their low-level calls
// stay in libcrypto itself and need neither the legacy provider module nor its
// configuration, so they are used here on purpose.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "net/proxy/ntlm_crypto.h"

#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md4.h>

#include <cstring>

#include "net/proxy/proxy_exception.h"
#include "platform/base/text.h"

namespace Kvor::Net::Proxy::Ntlm {
namespace {

constexpr char kLmMagic[] = "KGS!@#$%";
constexpr size_t kLmPasswordMax = 14;

const unsigned char* Data(std::string_view bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

}  // namespace

Hash16 Md4(std::string_view bytes) {
    Hash16 out{};
    ::MD4(Data(bytes), bytes.size(), out.data());
    return out;
}

Hash16 Md5(std::string_view bytes) {
    Hash16 out{};
    unsigned int size = 0;
    if (::EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, ::EVP_md5(), nullptr) != 1 ||
        size != out.size())
        throw CProxyAuthException("CNonSSLSocket::GenerateNtlmLine : MD5 is not available");
    return out;
}

// The key length is passed to OpenSSL as an int. A null result or a digest that is not 16 bytes
// long throws, so callers never get a partly filled hash.
Hash16 HmacMd5(std::span<const uint8_t> key, std::string_view bytes) {
    Hash16 out{};
    unsigned int size = 0;
    if (!::HMAC(::EVP_md5(), key.data(), static_cast<int>(key.size()), Data(bytes), bytes.size(), out.data(),
                &size) ||
        size != out.size())
        throw CProxyAuthException("CNonSSLSocket::GenerateNtlmLine : HMAC-MD5 is not available");
    return out;
}

Block8 DesEncrypt7(std::span<const uint8_t, 7> key, const Block8& data) {
    // Each 7-bit group of the 56 key bits becomes the high bits of one key byte.
    uint64_t bits = 0;
    // Packs the 7 bytes into the low 56 bits, first byte highest, so the first 7-bit group sits at
    // shift 49 and the last at shift 0.
    for (uint8_t b : key) bits = bits << 8 | b;
    DES_cblock expanded;
    for (int i = 0; i < 8; ++i)
        expanded[i] = static_cast<unsigned char>(((bits >> (49 - 7 * i)) & 0x7F) << 1);
    DES_key_schedule schedule;
    // The unchecked call is needed because the expanded key has no valid parity, which the
    // checking variant would reject.
    DES_set_key_unchecked(&expanded, &schedule);
    DES_cblock in;
    DES_cblock out;
    std::memcpy(in, data.data(), data.size());
    DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
    Block8 result;
    std::memcpy(result.data(), out, result.size());
    return result;
}

Hash16 NtHash(std::string_view password) { return Md4(qv::platform::Utf8ToUtf16Le(password)); }

Hash16 LmHash(std::string_view password) {
    std::array<uint8_t, kLmPasswordMax> key{};
    // Cutting to 14 bytes first keeps the copy below within the key array; a shorter password
    // leaves zeros behind it.
    std::string upper = qv::platform::ToUpperAscii(password.substr(0, kLmPasswordMax));
    std::memcpy(key.data(), upper.data(), upper.size());
    Block8 magic;
    // Copies 8 bytes, leaving out the literal's terminating NUL.
    std::memcpy(magic.data(), kLmMagic, magic.size());
    Block8 first = DesEncrypt7(std::span<const uint8_t, 7>(key.data(), 7), magic);
    // The halves are independent: with a password of 7 bytes or fewer this key is all zeros, so
    // the second half of the hash is the same for each such password.
    Block8 second = DesEncrypt7(std::span<const uint8_t, 7>(key.data() + 7, 7), magic);
    Hash16 hash;
    std::memcpy(hash.data(), first.data(), 8);
    std::memcpy(hash.data() + 8, second.data(), 8);
    return hash;
}

Response24 DesLongResponse(const Hash16& hash, const Block8& data) {
    // The keys start at bytes 0, 7 and 14. The third holds only the last two hash bytes, followed
    // by the five zeros.
    std::array<uint8_t, 21> key{};
    std::memcpy(key.data(), hash.data(), hash.size());
    Response24 response;
    for (size_t i = 0; i < 3; ++i) {
        Block8 part = DesEncrypt7(std::span<const uint8_t, 7>(key.data() + 7 * i, 7), data);
        std::memcpy(response.data() + 8 * i, part.data(), part.size());
    }
    return response;
}

// User and domain are joined without a separator, and only the user changes case: "bob" and "Corp"
// are hashed as "BOBCorp". The domain must be the same text that goes into the authenticate
// message, or the proxy derives another key.
Hash16 NtlmV2Key(const Hash16& ntHash, std::string_view user, std::string_view domain) {
    std::string identity = qv::platform::Utf8ToUtf16Le(qv::platform::ToUpperBmp(user));
    identity += qv::platform::Utf8ToUtf16Le(domain);
    return HmacMd5(ntHash, identity);
}

}  // namespace Kvor::Net::Proxy::Ntlm
