#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Kvor::Net::Proxy::Ntlm {

// The hashes and ciphers of NTLM authentication, on OpenSSL. Byte strings are
// std::string; every text input is UTF-8 and is hashed as UTF-16LE.

using Hash16 = std::array<uint8_t, 16>;
using Block8 = std::array<uint8_t, 8>;
using Response24 = std::array<uint8_t, 24>;

Hash16 Md4(std::string_view bytes);
Hash16 Md5(std::string_view bytes);
Hash16 HmacMd5(std::span<const uint8_t> key, std::string_view bytes);

// DES in ECB mode on one block with a 7-byte key, spread over 8 key bytes the way NTLM
// does (seven bits a byte, parity bit left clear).
Block8 DesEncrypt7(std::span<const uint8_t, 7> key, const Block8& data);

// The NT hash: MD4 of the password as UTF-16LE.
Hash16 NtHash(std::string_view password);
// The LM hash: the first 14 bytes of the password with a to z upper-cased, zero-padded,
// as two DES keys that each encrypt the fixed text "KGS!@#$%".
Hash16 LmHash(std::string_view password);
// A 16-byte hash padded with five zero bytes to 21, used as three DES keys that each
// encrypt the same block.
Response24 DesLongResponse(const Hash16& hash, const Block8& data);

// The NTLMv2 key: HMAC-MD5 keyed with the NT hash over the upper-cased user followed by
// the domain as it is sent, both UTF-16LE.
Hash16 NtlmV2Key(const Hash16& ntHash, std::string_view user, std::string_view domain);

inline std::string_view AsBytes(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace Kvor::Net::Proxy::Ntlm
