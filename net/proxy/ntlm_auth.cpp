// The NTLM scheme over one kept proxy connection: the negotiate message, then the
// authenticate message that answers the proxy's challenge.

#include "net/proxy/ntlm_auth.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "net/proxy/ntlm_message.h"
#include "net/proxy/proxy_exception.h"
#include "net/util/util.h"

namespace Kvor::Net::Proxy {
namespace {

using Kvor::Util::CUtil;

constexpr const char* kWhere = "CNonSSLSocket::GenerateNtlmLine";
constexpr size_t kHostNameMax = 256;
// From 1601-01-01 to 1970-01-01 in seconds.
constexpr uint64_t kFileTimeEpochSeconds = 11644473600ULL;

// The workstation is the host name, the domain the host's canonical name; both empty
// without a host name, the domain empty when the name does not resolve.
void LocalNames(std::string& domain, std::string& workstation) {
    char name[kHostNameMax + 1] = {};
    if (::gethostname(name, kHostNameMax) != 0) return;
    workstation = name;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &result) != 0 || !result) return;
    if (result->ai_canonname) domain = result->ai_canonname;
    ::freeaddrinfo(result);
}

uint64_t FileTimeNow() {
    auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    auto units =
        std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(since1970);
    return static_cast<uint64_t>(units.count()) + kFileTimeEpochSeconds * 10000000ULL;
}

// The Base64 text after the scheme word.
std::string_view ChallengeText(std::string_view fromScheme) {
    size_t blank = fromScheme.find_first_of(" \t");
    if (blank == std::string_view::npos) return {};
    std::string_view text = fromScheme.substr(blank);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

}  // namespace

std::string GenerateNtlmLine(std::string_view challenge, const std::string& user, const std::string& password,
                             ProxyAuthState& state) {
    if (!state.ntlmInProgress) {
        state.ntlmInProgress = true;
        return "NTLM " + CUtil::Base64Encode(Ntlm::BuildNtlmNegotiate()) + "\r\n";
    }
    std::optional<Ntlm::NtlmChallenge> parsed =
        Ntlm::ParseNtlmChallenge(CUtil::Base64Decode(ChallengeText(challenge)));
    if (!parsed)
        throw CProxyConnectionException(std::string(kWhere) +
                                        " : Not able to analyze a proxy response( bad NTLM challenge )");
    Ntlm::NtlmIdentity identity{user, password, {}, {}};
    LocalNames(identity.domain, identity.workstation);
    Ntlm::Block8 clientChallenge{};
    RandomBytes(clientChallenge, kWhere);
    std::optional<std::string> message =
        Ntlm::BuildNtlmAuthenticate(*parsed, identity, clientChallenge, FileTimeNow());
    if (!message) throw CProxyAuthException(std::string(kWhere) + " : The proxy user is too long");
    state.ntlmInProgress = false;
    return "NTLM " + CUtil::Base64Encode(*message) + "\r\n";
}

}  // namespace Kvor::Net::Proxy
