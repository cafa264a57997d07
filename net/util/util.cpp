/*
 * Provides the network library's stateless helpers: splitting URIs, hexadecimal and Base64
 * conversion, MD5, the system name and a path check. AnalyzeURI cuts the text into scheme,
 * authority and path, lets SplitAuthority separate host from service, and has ResolveServicePort
 * turn the service, or else the scheme, into a port. GetOSName only gathers the raw texts from
 * uname and os-release; the formatting is done in os_name. Malformed URIs and hexadecimal numbers
 * are reported by exceptions, whereas GetPathKind answers -1 and Base64Decode returns what it had
 * decoded so far.
 */
#include "net/util/util.h"

#include <netdb.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <array>
#include <fstream>
#include <iterator>

#include "net/util/os_name.h"
#include "platform/base/text.h"

namespace Kvor::Util {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kMaxPathUnits = 260;
constexpr size_t kOSReleaseMax = 64 * 1024;
constexpr const char* kOSReleasePaths[] = {"/etc/os-release", "/usr/lib/os-release"};

[[noreturn]] void ThrowNotUri() { throw CUriAnalysisFailedException("CUtil::AnalyzeURI : Is Not URI."); }

[[noreturn]] void ThrowServiceNotSupported(const std::string& service) {
    throw CUriAnalysisFailedException("CUtil::AnalyzeURI : The Service or Port Num \"" + service +
                                      "\" is NOT Supported.");
}

bool AllDecimalDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A service name from the services database or a decimal port. Decimal text is read
// here: the resolver would silently wrap a number above 65535.
uint16_t ResolveServicePort(const std::string& service) {
    unsigned long port = 0;
    if (AllDecimalDigits(service)) {
        // The length is tested first so that std::stoul cannot run out of range. "99999" passes
        // that test and fails on its value; "00080" is port 80.
        if (service.size() > 5 || (port = std::stoul(service)) > 65535) ThrowServiceNotSupported(service);
    } else {
        addrinfo hints{};
        addrinfo* result = nullptr;
        // A null host asks for the service alone. The zeroed hints leave the family open, so the
        // first result may be IPv4 or IPv6, and the port has to be read from the matching
        // structure.
        if (::getaddrinfo(nullptr, service.c_str(), &hints, &result) != 0 || !result)
            ThrowServiceNotSupported(service);
        const sockaddr* sa = result->ai_addr;
        port = sa->sa_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port)
                                         : ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port);
        ::freeaddrinfo(result);
    }
    // Applies to both branches, so "0" and "00" are refused as well.
    if (port == 0) throw CUriAnalysisFailedException("CSortListInfo::DivideStrUint : The Port Num is \"0\".");
    return static_cast<uint16_t>(port);
}

// Host and service text of the authority part; the service text is empty when none is given.
void SplitAuthority(const std::string& authority, std::string& host, std::string& service, bool& hasService) {
    // Tells "host:" from "host": both leave service empty, but only the second lets the caller
    // fall back to the scheme.
    hasService = false;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.rfind(']');
        // Refuses a missing "]" and an empty "[]". "[::1]:8080" gives host "::1" and service
        // "8080".
        if (close == std::string::npos || close == 1) ThrowNotUri();
        host = authority.substr(1, close - 1);
        std::string rest = authority.substr(close + 1);
        if (rest.empty()) return;
        if (rest.front() != ':') ThrowNotUri();
        service = rest.substr(1);
        hasService = true;
        return;
    }
    // The first colon ends the host, which is why an IPv6 address needs brackets.
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon == std::string::npos) return;
    service = authority.substr(colon + 1);
    hasService = true;
}

int Base64Value(char c) {
    for (int i = 0; i < 64; ++i)
        if (kBase64Alphabet[i] == c) return i;
    return -1;
}

std::string ReadOSReleaseText() {
    // The first file that can be opened wins, even if it is empty. If none opens, the empty result
    // leads to the fallback name "Linux".
    for (const char* path : kOSReleasePaths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        std::string text(kOSReleaseMax, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // Reading a shorter file sets the stream's fail state, but gcount still holds the bytes
        // received. Anything past kOSReleaseMax is ignored.
        text.resize(static_cast<size_t>(in.gcount()));
        return text;
    }
    return {};
}

}  // namespace

void CUtil::AnalyzeURI(const std::string& uri, std::string& host, uint16_t& port, bool& isHttps,
                       std::string& path) {
    size_t separator = uri.find("://");
    if (separator == std::string::npos) ThrowNotUri();
    std::string scheme = uri.substr(0, separator);
    isHttps = qv::platform::EqualsNoCase(scheme, "https");

    std::string rest = uri.substr(separator + 3);
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    if (authority.empty()) ThrowNotUri();
    // The path keeps its leading "/" and everything after it, including a query.
    path = slash == std::string::npos ? "/" : rest.substr(slash);

    std::string service;
    bool hasService = false;
    SplitAuthority(authority, host, service, hasService);
    if (host.empty()) ThrowNotUri();
    // Scheme names are case-insensitive; the services database is not.
    port = ResolveServicePort(hasService ? service : qv::platform::ToLowerAscii(scheme));
}

std::string CUtil::MD5Hex(std::string_view bytes) {
    std::array<uint8_t, 16> digest{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_md5(), nullptr);
    return ToHex(digest);
}

std::string CUtil::ToHex(std::span<const uint8_t, 16> bytes) {
    std::string text;
    text.reserve(32);
    for (uint8_t b : bytes) {
        // 0xA7 becomes "a7".
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 0x0F];
    }
    return text;
}

std::string CUtil::Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The bytes are made unsigned first, since a negative char would spread its sign bits over
        // its neighbours. "Man" is 0x4D616E, whose four 6-bit pieces 19, 22, 5 and 46 give "TWFu".
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                     static_cast<uint8_t>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += kBase64Alphabet[(v >> shift) & 0x3F];
    }
    size_t left = bytes.size() - i;
    if (left == 0) return out;
    // One or two bytes remain, and the missing ones count as zero bits: "M" becomes "TQ==" and
    // "Ma" becomes "TWE=".
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (left == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kBase64Alphabet[(v >> 18) & 0x3F];
    out += kBase64Alphabet[(v >> 12) & 0x3F];
    out += left == 2 ? kBase64Alphabet[(v >> 6) & 0x3F] : '=';
    out += '=';
    return out;
}

std::string CUtil::Base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v = Base64Value(c);
        if (v < 0) break;
        bits = bits << 6 | static_cast<uint32_t>(v);
        count += 6;
        // count is the number of low bits not yet written; older bits simply shift out at the top.
        // For "TQ==", 19 and 16 make 1232 with 12 bits, and 1232 >> 4 is 77, "M". The 4 bits left
        // at the "=" are dropped, so padding is not required.
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

std::string CUtil::GetOSName() {
    utsname system{};
    bool known = ::uname(&system) == 0;
    return FormatLinuxOSName(ParseOSRelease(ReadOSReleaseText()), known ? system.release : "",
                             known ? system.machine : "");
}

int CUtil::GetPathKind(const std::string& text) {
    if (qv::platform::Utf16Length(text) > kMaxPathUnits) return -1;
    // c_str() would end at an embedded zero, and stat would then test a shorter path than the one
    // given.
    if (text.empty() || text.find('\0') != std::string::npos) return -1;
    struct stat info {};
    // stat follows symbolic links: a link to a directory counts as 1, a dangling one as -1.
    if (::stat(text.c_str(), &info) != 0) return -1;
    return S_ISDIR(info.st_mode) ? 1 : 0;
}

uint64_t CUtil::ReadHexNumber(std::string_view text) {
    // Sixteen digits fill exactly 64 bits, so the shift below never loses any. Longer text is
    // refused even if it only has extra leading zeros.
    if (text.empty() || text.size() > 16) throw CUtilException("bad lexical cast");
    uint64_t value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) throw CUtilException("bad lexical cast");
        // "1F4" runs through 1, 31 and 500.
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return value;
}

}  // namespace Kvor::Util
