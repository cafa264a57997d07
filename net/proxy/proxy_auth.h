#pragma once

#include <optional>
#include <string_view>

namespace Kvor::Net::Proxy {

// Which challenge of a 407 reply to answer; basic_auth.h, digest_auth.h and ntlm_auth.h
// make the lines that answer them (each ending in "\r\n", without the
// "Proxy-Authorization: " name).

enum class AuthScheme { kBasic, kDigest, kNtlm };

// One "Proxy-Authenticate: " challenge of a 407 reply.
struct AuthChallenge {
    AuthScheme scheme = AuthScheme::kBasic;
    // The whole header line without its line end.
    std::string_view line;
    // The line from the scheme word on.
    std::string_view fromScheme;
};

// The challenge of a reply header to answer: the strongest scheme offered (NTLM, then
// Digest with MD5 or MD5-sess, then Basic), the first of its lines. The header name is
// matched without regard to case. nullopt when no offered scheme is supported. Throws
// CProxyConnectionException "CNonSSLSocket::GenerateAuthLine : Not able to analyze a
// proxy response" when there is no challenge or one is not ended by "\r\n".
std::optional<AuthChallenge> SelectAuthChallenge(std::string_view header);

}  // namespace Kvor::Net::Proxy
