#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/proxy/proxy_auth_base.h"

namespace Kvor::Net::Proxy {

// A proxy's Digest challenge (RFC 2617, MD5 and MD5-sess, qop "auth"), read from its
// whole "Proxy-Authenticate: " line.
struct DigestChallenge {
    std::string realm;
    std::string nonce;
    std::string opaque;
    // "auth" when the proxy listed any qop, else empty.
    std::string qop;
    // The raw text after "algorithm=", quotes and all; empty when none.
    std::string algorithm;
};

// Throws CProxyConnectionException "CNonSSLSocket::GenerateDigestLine : Not able to
// analyze a proxy response( ... )" when realm or nonce is missing or unended, or opaque
// is unended.
DigestChallenge ParseDigestChallenge(std::string_view line);

// False for a challenge with an algorithm other than MD5 or MD5-sess (SHA-256, say),
// which an MD5 answer cannot satisfy.
bool IsMd5DigestChallenge(std::string_view line);

// What the answer is made of besides the challenge.
struct DigestAnswer {
    std::string user;
    std::string password;
    // The CONNECT target, host:port.
    std::string uri;
    uint32_t nonceCount = 1;
    std::string cnonce;
};

// "Digest username=..., response=...\r\n". The user is sent as a quoted string, a double
// quote or backslash in it escaped.
std::string BuildDigestLine(const DigestChallenge& challenge, const DigestAnswer& answer);

// The Digest line that answers the challenge. challengeLine: the whole
// "Proxy-Authenticate: Digest ..." line; uri: the CONNECT target. Refuses a user or
// password holding CR, LF or NUL (CProxyAuthException).
std::string GenerateDigestLine(std::string_view challengeLine, const std::string& user,
                               const std::string& password, const std::string& uri, ProxyAuthState& state);

}  // namespace Kvor::Net::Proxy
