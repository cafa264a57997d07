#pragma once

#include <string>
#include <string_view>

#include "net/proxy/proxy_auth_base.h"

namespace Kvor::Net::Proxy {

// The NTLM negotiate line, or the authenticate line that answers a challenge.
// challenge: the header line from the scheme word on ("NTLM" or "NTLM <base64>").
std::string GenerateNtlmLine(std::string_view challenge, const std::string& user, const std::string& password,
                             ProxyAuthState& state);

}  // namespace Kvor::Net::Proxy
