// The "Proxy-Authorization: " line of a CONNECT request that answers a proxy's 407.

#include <string>
#include <string_view>
#include <vector>

#include "net/socket/non_ssl_socket.h"

namespace Kvor::Net {
namespace {

constexpr std::string_view kChallengeName = "Proxy-Authenticate: ";

// Every challenge line of a reply header, in order, without its line end; nothing when a
// challenge line is not ended.
std::vector<std::string_view> ChallengeLines(std::string_view header, bool& complete) {
    std::vector<std::string_view> lines;
    complete = true;
    for (size_t at = header.find(kChallengeName); at != std::string_view::npos;
         at = header.find(kChallengeName, at + 1)) {
        if (at != 0 && header[at - 1] != '\n') continue;
        size_t end = header.find("\r\n", at);
        if (end == std::string_view::npos) {
            complete = false;
            return {};
        }
        lines.push_back(header.substr(at, end - at));
    }
    return lines;
}

}  // namespace

std::string CNonSSLSocket::GenerateAuthLine() {
    bool complete = false;
    std::vector<std::string_view> challenges = ChallengeLines(proxyResponse_, complete);
    if (!complete || challenges.empty())
        throw CProxyConnectionException(
            "CNonSSLSocket::GenerateAuthLine : Not able to analyze a proxy response");
    // No scheme is built yet: Basic, Digest and NTLM plug in here, picked by the order of
    // the proxy's challenges.
    throw CProxyAuthException("CNonSSLSocket::GenerateAuthLine : Can't handle the authorization method");
}

}  // namespace Kvor::Net
