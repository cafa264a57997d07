/*
 * Composes the CONNECT request for an HTTP proxy and takes the reply apart. Each function works on
 * its arguments alone and keeps no state, so the caller owns the buffers and decides how much to
 * read. The reply is read in stages: ProxyStatusWindow bounds what ParseProxyStatus looks at,
 * FindHeaderEnd finds the end of the header across reads, and ParseProxyBodyFraming tells from the
 * header whether ParseChunkSizeLine is needed for the body.
 */
#include "net/socket/proxy_dialogue.h"

#include "net/util/util.h"
#include "platform/base/text.h"

namespace Kvor::Net {
namespace {

// "HTTP/1.1 200" is 8 + 1 + 3 = 12 bytes, so the window ends at the last status digit.
constexpr size_t kStatusWindowMax = 12;
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The value of a header line whose name is name (ignoring case), or nullopt.
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
    // The size test comes first so that line[name.size()] exists.
    if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
    if (!qv::platform::EqualsNoCase(line.substr(0, name.size()), name)) return std::nullopt;
    return Trim(line.substr(name.size() + 1));
}

std::optional<uint64_t> ParseDecimal(std::string_view text) {
    // Eighteen digits stay below 10^18, well inside 64 bits, so the loop cannot overflow.
    if (text.empty() || text.size() > 18) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

bool IsValidConnectHost(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
    }
    return true;
}

std::string FormatConnectHost(const std::string& host) {
    // "::1" becomes "[::1]"; front() runs only after a colon was found, so an empty host is no
    // problem.
    if (host.find(':') == std::string::npos || host.front() == '[') return host;
    return "[" + host + "]";
}

std::string FormatConnectTarget(const std::string& host, uint16_t port) {
    return FormatConnectHost(host) + ":" + std::to_string(port);
}

std::string BuildProxyConnectRequest(const std::string& host, uint16_t port, const std::string& authLine,
                                     bool keepAlive) {
    std::string request = "CONNECT " + FormatConnectTarget(host, port) + " HTTP/1.1\r\n";
    request += "Host: " + FormatConnectHost(host) + "\r\n";
    request += "Content-Length: 0\r\n";
    request += authLine;
    request += keepAlive ? "Proxy-Connection: Keep-Alive\r\n\r\n" : "Proxy-Connection: close\r\n\r\n";
    return request;
}

size_t ProxyStatusWindow(std::string_view received) {
    std::string_view start = received.substr(0, kStatusWindowMax);
    size_t lineEnd = start.find('\n');
    if (lineEnd != std::string_view::npos) return lineEnd + 1;
    return start.size() == kStatusWindowMax ? kStatusWindowMax : 0;
}

std::optional<int> ParseProxyStatus(std::string_view window) {
    size_t blank = window.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::string_view rest = window.substr(blank + 1);
    int status = 0;
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        // A fourth digit refuses the number instead of cutting it: "2000" gives nullopt, not 200.
        if (digits == 3) return std::nullopt;
        status = status * 10 + (rest[digits] - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return status;
}

std::optional<size_t> FindHeaderEnd(std::string_view alreadyRead, std::string_view data) {
    // The end mark may be split between reads, so up to 3 old bytes are put before the new ones.
    // With "\r\n\r" read before and "\nX" now, the mark is found at 0 and the result is 0 + 4 - 3
    // = 1 byte of data.
    size_t carry = std::min<size_t>(alreadyRead.size(), kHeaderEnd.size() - 1);
    std::string joined(alreadyRead.substr(alreadyRead.size() - carry));
    joined.append(data);
    size_t at = joined.find(kHeaderEnd);
    if (at == std::string::npos) return std::nullopt;
    return at + kHeaderEnd.size() - carry;
}

ProxyBodyFraming ParseProxyBodyFraming(std::string_view header) {
    ProxyBodyFraming framing;
    while (!header.empty()) {
        size_t end = header.find("\r\n");
        std::string_view line = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 2);
        if (auto coding = HeaderValue(line, "Transfer-Encoding")) {
            size_t comma = coding->rfind(',');
            std::string_view last =
                Trim(comma == std::string_view::npos ? *coding : coding->substr(comma + 1));
            // Chunked framing wins over a Content-Length, even one already stored in framing; it
            // counts only as the last coding, so "gzip, chunked" qualifies.
            if (qv::platform::EqualsNoCase(last, "chunked")) return {ProxyBodyFraming::Kind::kChunked, 0};
        } else if (auto length = HeaderValue(line, "Content-Length")) {
            auto value = ParseDecimal(*length);
            if (!value) return {ProxyBodyFraming::Kind::kInvalid, 0};
            framing = {ProxyBodyFraming::Kind::kLength, *value};
        }
    }
    return framing;
}

uint64_t ParseChunkSizeLine(std::string_view line) {
    // Without a ';' find gives npos and the whole line is taken; "1A;x=1" is read as 1A, which is
    // 26.
    return Kvor::Util::CUtil::ReadHexNumber(Trim(line.substr(0, line.find(';'))));
}

}  // namespace Kvor::Net
