// The Basic scheme: the user and password, Base64-encoded.

#include "net/proxy/basic_auth.h"

#include "net/proxy/proxy_auth_base.h"
#include "net/util/util.h"

namespace Kvor::Net::Proxy {

std::string GenerateBasicLine(const std::string& user, const std::string& password) {
    RefuseLineBreaks(user, password, "CNonSSLSocket::GenerateBasicLine");
    return "Basic " + Kvor::Util::CUtil::Base64Encode(user + ":" + password) + "\r\n";
}

}  // namespace Kvor::Net::Proxy
