#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Kvor::Net::Proxy {

// What the proxy authentication schemes keep on a socket between its CONNECT requests.
struct ProxyAuthState {
    // Digest "nc"; a socket made by accept starts at 0.
    uint32_t digestNonceCount = 1;
    // Raised for every Digest line built.
    uint32_t digestCnonceCounter = 0;
    // An NTLM negotiate message went out and its challenge is not answered yet: the
    // connection must be kept for the authenticate message.
    bool ntlmInProgress = false;
};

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

// The scheme lines, each ending in "\r\n", without the "Proxy-Authorization: " name.
// Basic and Digest refuse a user or password holding CR, LF or NUL (CProxyAuthException):
// such a text could split the header or the proxy's line-based helper protocol.
std::string GenerateBasicLine(const std::string& user, const std::string& password);
// challengeLine: the whole "Proxy-Authenticate: Digest ..." line; uri: the CONNECT target.
std::string GenerateDigestLine(std::string_view challengeLine, const std::string& user,
                               const std::string& password, const std::string& uri, ProxyAuthState& state);
// challenge: the header line from the scheme word on ("NTLM" or "NTLM <base64>").
std::string GenerateNtlmLine(std::string_view challenge, const std::string& user, const std::string& password,
                             ProxyAuthState& state);

void RefuseLineBreaks(const std::string& user, const std::string& password, const char* method);

// Bytes from the system's cryptographic random source; CProxyAuthException
// "<method> : No random source" when it fails.
void RandomBytes(std::span<uint8_t> out, const char* method);

}  // namespace Kvor::Net::Proxy
