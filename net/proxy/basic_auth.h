#pragma once

#include <string>

namespace Kvor::Net::Proxy {

// "Basic <user:password in Base64>\r\n". Refuses a user or password holding CR, LF or
// NUL (CProxyAuthException): such a text could split the header or the proxy's
// line-based helper protocol.
std::string GenerateBasicLine(const std::string& user, const std::string& password);

}  // namespace Kvor::Net::Proxy
