#pragma once

#include <cstdint>

namespace Kvor::Net::Proxy {

// What the proxy authentication schemes keep on a socket between its CONNECT requests.
struct ProxyAuthState {
    // Digest "nc"; a socket made by accept starts at 0.
    uint32_t digestNonceCount = 1;
    // Raised for every Digest line built; part of the client nonce.
    uint32_t digestCnonceCounter = 0;
    // An NTLM negotiate message went out and its challenge is not answered yet: the
    // connection must be kept for the authenticate message.
    bool ntlmInProgress = false;
};

}  // namespace Kvor::Net::Proxy
