// Which of a 407 reply's challenges a CONNECT request answers.

#include "net/proxy/proxy_auth.h"

#include "net/proxy/digest_auth.h"
#include "net/proxy/proxy_exception.h"
#include "platform/base/text.h"

namespace Kvor::Net::Proxy {
namespace {

// Matched without the blank after the colon, which ReadChallenge skips.
constexpr std::string_view kChallengeName = "Proxy-Authenticate:";
constexpr std::string_view kBlanks = " \t";

struct SchemeName {
    std::string_view name;
    AuthScheme scheme;
};
constexpr SchemeName kSchemeNames[] = {
    {"Basic", AuthScheme::kBasic}, {"Digest", AuthScheme::kDigest}, {"NTLM", AuthScheme::kNtlm}};

[[noreturn]] void ThrowUnreadable() {
    throw CProxyConnectionException("CNonSSLSocket::GenerateAuthLine : Not able to analyze a proxy response");
}

bool IsChallengeLine(std::string_view line) {
    // The length is checked first so that a shorter line is turned down before the compare.
    return line.size() >= kChallengeName.size() &&
           qv::platform::EqualsNoCase(line.substr(0, kChallengeName.size()), kChallengeName);
}

// A stronger scheme ranks higher; 0 for one that cannot be answered.
int Rank(const AuthChallenge& challenge) {
    switch (challenge.scheme) {
        case AuthScheme::kNtlm:
            return 3;
        case AuthScheme::kDigest:
            // Digest with another algorithm gets 0, so a Basic challenge beside it wins.
            return IsMd5DigestChallenge(challenge.line) ? 2 : 0;
        case AuthScheme::kBasic:
            return 1;
    }
    return 0;
}

// The line must have passed IsChallengeLine, or substr may throw. The result's views point into
// the caller's header text and live no longer than it does.
std::optional<AuthChallenge> ReadChallenge(std::string_view line) {
    std::string_view rest = line.substr(kChallengeName.size());
    size_t start = rest.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) return std::nullopt;
    std::string_view fromScheme = rest.substr(start);
    // When nothing follows the scheme word, as in a bare "NTLM", find_first_of gives npos and
    // substr takes all of it.
    std::string_view word = fromScheme.substr(0, fromScheme.find_first_of(kBlanks));
    for (const SchemeName& known : kSchemeNames)
        if (qv::platform::EqualsNoCase(word, known.name))
            return AuthChallenge{known.scheme, line, fromScheme};
    return std::nullopt;
}

}  // namespace

std::optional<AuthChallenge> SelectAuthChallenge(std::string_view header) {
    bool anyChallenge = false;
    std::optional<AuthChallenge> best;
    int bestRank = 0;
    while (!header.empty()) {
        size_t end = header.find("\r\n");
        std::string_view line = header.substr(0, end);
        if (IsChallengeLine(line)) {
            if (end == std::string_view::npos) ThrowUnreadable();
            // Set before the scheme is known, so a reply with just unknown schemes gives nullopt
            // and not the exception.
            anyChallenge = true;
            std::optional<AuthChallenge> challenge = ReadChallenge(line);
            // The strict comparison keeps the first of equals: Basic, Digest, Digest with MD5 rank
            // 1, 2, 2, and the second line is chosen. Starting from 0 keeps out challenges of rank
            // 0.
            if (challenge && Rank(*challenge) > bestRank) {
                bestRank = Rank(*challenge);
                best = challenge;
            }
        }
        header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 2);
    }
    if (!anyChallenge) ThrowUnreadable();
    return best;
}

}  // namespace Kvor::Net::Proxy
