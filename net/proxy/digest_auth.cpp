/*
 * Turns a proxy's Digest challenge line into the header line that answers it. GenerateDigestLine
 * drives the work: it refuses unusable credentials, has the challenge parsed, draws a random
 * client nonce and passes everything to BuildDigestLine, which hashes and formats. Parsing and
 * building share no state, and only GenerateDigestLine touches the caller's ProxyAuthState.
 * IsMd5DigestChallenge stands apart as a test of whether such an answer can satisfy the challenge.
 */
#include "net/proxy/digest_auth.h"

#include <array>
#include <cstdio>

#include "net/proxy/proxy_exception.h"
#include "net/util/util.h"
#include "platform/base/text.h"

namespace Kvor::Net::Proxy {
namespace {

using Kvor::Util::CUtil;

// The quoted keys include the opening quote, so a match ends exactly where the value begins.
constexpr std::string_view kRealmKey = "realm=\"";
constexpr std::string_view kNonceKey = "nonce=\"";
constexpr std::string_view kOpaqueKey = "opaque=\"";
constexpr std::string_view kQopKey = "qop=\"";
// No quote here, because the algorithm may come as a bare word; AlgorithmText therefore stops at a
// comma instead.
constexpr std::string_view kAlgorithmKey = "algorithm=";
constexpr std::string_view kMd5Sess = "MD5-sess";
constexpr std::string_view kMethod = "CONNECT";
constexpr size_t kCnonceBytes = 8;
constexpr const char* kWhere = "CNonSSLSocket::GenerateDigestLine";

[[noreturn]] void ThrowUnreadable(const std::string& what) {
    throw CProxyConnectionException(std::string(kWhere) + " : Not able to analyze a proxy response( " + what +
                                    " )");
}

// The text after the first key up to the next double quote; nullopt without the key.
std::optional<std::string> QuotedValue(std::string_view line, std::string_view key, const char* name) {
    // For realm="corp" the key matches at 0 and is 7 long, so the value runs from 7 up to the
    // quote at 11. An empty pair of quotes gives an empty string, which is distinct from nullopt.
    size_t at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    size_t start = at + key.size();
    size_t end = line.find('"', start);
    if (end == std::string_view::npos) ThrowUnreadable(std::string("not exist ") + name + " end");
    return std::string(line.substr(start, end - start));
}

// A missing key throws here as "not exist realm", while a missing closing quote has already thrown
// in QuotedValue as "not exist realm end".
std::string RequiredValue(std::string_view line, std::string_view key, const char* name) {
    std::optional<std::string> value = QuotedValue(line, key, name);
    if (!value) ThrowUnreadable(std::string("not exist ") + name);
    return *value;
}

std::string AlgorithmText(std::string_view line) {
    size_t at = line.find(kAlgorithmKey);
    if (at == std::string_view::npos) return {};
    std::string_view rest = line.substr(at + kAlgorithmKey.size());
    // Without a comma, find gives npos and substr takes the rest of the line.
    return std::string(rest.substr(0, rest.find(',')));
}

std::string QuotedString(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string Joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty()) out.push_back(':');
        out += part;
    }
    return out;
}

}  // namespace

DigestChallenge ParseDigestChallenge(std::string_view line) {
    DigestChallenge challenge;
    challenge.realm = RequiredValue(line, kRealmKey, "realm");
    challenge.nonce = RequiredValue(line, kNonceKey, "nonce");
    // A missing opaque and an empty one both end up empty, and BuildDigestLine then leaves the
    // field out.
    challenge.opaque = QuotedValue(line, kOpaqueKey, "opaque").value_or("");
    if (line.find(kQopKey) != std::string_view::npos) challenge.qop = "auth";
    challenge.algorithm = AlgorithmText(line);
    return challenge;
}

// A challenge that names no algorithm passes, since Digest defaults to MD5. Blanks and quotes are
// trimmed on a copy, so "MD5" in quotes matches too.
bool IsMd5DigestChallenge(std::string_view line) {
    std::string algorithm = AlgorithmText(line);
    std::string_view name = algorithm;
    while (!name.empty() && (name.front() == ' ' || name.front() == '"')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '"')) name.remove_suffix(1);
    return name.empty() || qv::platform::EqualsNoCase(name, "MD5") ||
           qv::platform::EqualsNoCase(name, kMd5Sess);
}

std::string BuildDigestLine(const DigestChallenge& challenge, const DigestAnswer& answer) {
    // Eight hex digits and the terminating NUL: a count of 1 becomes 00000001. The same text is
    // hashed and sent, because the proxy recomputes the hash from what it receives.
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08x", answer.nonceCount);

    // The hash takes the user as given, while the header carries the escaped form.
    std::string ha1 = CUtil::MD5Hex(Joined({answer.user, challenge.realm, answer.password}));
    // The session variant hashes the hex text of the first digest, not its 16 raw bytes.
    if (challenge.algorithm == kMd5Sess) ha1 = CUtil::MD5Hex(Joined({ha1, challenge.nonce, answer.cnonce}));
    std::string ha2 = CUtil::MD5Hex(Joined({kMethod, answer.uri}));
    std::string response =
        challenge.qop == "auth"
            ? CUtil::MD5Hex(Joined({ha1, challenge.nonce, nc, answer.cnonce, challenge.qop, ha2}))
            : CUtil::MD5Hex(Joined({ha1, challenge.nonce, ha2}));

    std::string line = "Digest username=\"" + QuotedString(answer.user);
    // Realm, nonce and opaque were cut from between quotes unchanged, so they go back between
    // quotes without further escaping.
    line += "\", realm=\"" + challenge.realm;
    line += "\", nonce=\"" + challenge.nonce;
    line += "\", uri=\"" + answer.uri + "\"";
    if (!challenge.algorithm.empty()) line += ", algorithm=" + challenge.algorithm;
    line += ", response=\"" + response + "\"";
    if (!challenge.opaque.empty()) line += ", opaque=\"" + challenge.opaque + "\"";
    if (!challenge.qop.empty())
        line += ", qop=auth, nc=" + std::string(nc) + ", cnonce=\"" + answer.cnonce + "\"";
    return line + "\r\n";
}

std::string GenerateDigestLine(std::string_view challengeLine, const std::string& user,
                               const std::string& password, const std::string& uri, ProxyAuthState& state) {
    // Runs before anything else, so refused credentials leave the state untouched; an unreadable
    // challenge also throws before the counter moves.
    RefuseLineBreaks(user, password, kWhere);
    DigestChallenge challenge = ParseDigestChallenge(challengeLine);
    ++state.digestCnonceCounter;
    std::array<uint8_t, kCnonceBytes> random{};
    RandomBytes(random, kWhere);
    std::string cnonce;
    for (uint8_t b : random) {
        char hex[3];
        // Two digits with a leading zero, so byte 0x0a gives "0a" and the 8 random bytes always
        // give 16 characters.
        std::snprintf(hex, sizeof hex, "%02x", b);
        cnonce += hex;
    }
    return BuildDigestLine(challenge, {user, password, uri, state.digestNonceCount, cnonce});
}

}  // namespace Kvor::Net::Proxy
