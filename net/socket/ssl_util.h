#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "net/socket/ssl_cert_data.h"

namespace Kvor::Net {

// OpenSSL error numbers in the form callers of the TLS socket key on: library << 24 |
// function << 12 | reason. OpenSSL 3 no longer records the function, so it is restored
// here for the reasons whose numbers callers know.
inline constexpr int SSL_ERR_NO_CIPHERS_AVAILABLE = 0x140830B5;
inline constexpr int SSL_ERR_ALERT_HANDSHAKE_FAILURE = 0x14094410;
inline constexpr int SSL_ERR_ALERT_UNKNOWN_CA = 0x14094418;
int LegacySslErrorCode(unsigned long error);

// Reads a certificate time: UTCTime "YYMMDDHHMM[SS]..." (years below 50 are 20xx) or,
// when generalized, GeneralizedTime "YYYYMMDDHHMM[SS]...". Seconds that are not two digits
// read as 0; a zone after them is not applied. Nullopt when the digits are missing or the
// month is not 1 to 12.
std::optional<SSLCertTime> ParseCertTime(std::string_view text, bool generalized);

// A BIO over a connected socket that the caller keeps owning. Writes never raise SIGPIPE
// (a peer that reset the connection gives an error instead), and an orderly close reads
// as end of data. Null when OpenSSL cannot make it.
BIO* NewSocketBio(int fd);

}  // namespace Kvor::Net
