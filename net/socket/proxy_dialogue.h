#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kvor::Net {

// The texts of the HTTP CONNECT dialogue with a proxy, kept apart from the socket so that
// each can be checked on its own.

// A host text that may stand in a request line and a Host header: not empty, and no
// blank, control character or DEL that could end or split the line.
bool IsValidConnectHost(std::string_view host);

// The host as it stands in the request: an IPv6 literal in brackets.
std::string FormatConnectHost(const std::string& host);
// "host:port" (IPv6 literals bracketed): the request target and the Digest uri.
std::string FormatConnectTarget(const std::string& host, uint16_t port);

// The whole CONNECT request. authLine is empty or a complete "Proxy-Authorization: ...\r\n".
std::string BuildProxyConnectRequest(const std::string& host, uint16_t port, const std::string& authLine,
                                     bool keepAlive);

// How many of the first received bytes make up the status window (the start of the
// status line: 12 bytes, or fewer through its line end), or 0 while more are needed.
size_t ProxyStatusWindow(std::string_view received);

// The status after the first blank of the window; nullopt when there is no blank or no
// number of one to three decimal digits right after it.
std::optional<int> ParseProxyStatus(std::string_view window);

// Where the header ends ("\r\n\r\n"): the count of bytes of data that complete it, given
// that the header read so far ends with alreadyRead; nullopt when it does not end in data.
std::optional<size_t> FindHeaderEnd(std::string_view alreadyRead, std::string_view data);

// How the body of a reply is delimited, from its header.
struct ProxyBodyFraming {
    enum class Kind { kNone, kChunked, kLength, kInvalid };
    Kind kind = Kind::kNone;
    uint64_t length = 0;
};
ProxyBodyFraming ParseProxyBodyFraming(std::string_view header);

// The size of a chunk from its size line (without the line end): hexadecimal, chunk
// extensions after ";" ignored. Throws Kvor::Util::CUtilException "bad lexical cast".
uint64_t ParseChunkSizeLine(std::string_view line);

}  // namespace Kvor::Net
