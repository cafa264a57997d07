#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace Kvor::Net::Proxy {

// What every authentication scheme shares.

// What the schemes keep on a socket between its CONNECT requests.
struct ProxyAuthState {
    // Digest "nc"; a socket made by accept starts at 0.
    uint32_t digestNonceCount = 1;
    // Raised for every Digest line built.
    uint32_t digestCnonceCounter = 0;
    // An NTLM negotiate message went out and its challenge is not answered yet: the
    // connection must be kept for the authenticate message.
    bool ntlmInProgress = false;
};

void RefuseLineBreaks(const std::string& user, const std::string& password, const char* method);

// Bytes from the system's cryptographic random source; CProxyAuthException
// "<method> : No random source" when it fails.
void RandomBytes(std::span<uint8_t> out, const char* method);

}  // namespace Kvor::Net::Proxy
