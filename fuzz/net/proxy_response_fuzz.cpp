// A proxy's answer to CONNECT as it arrives, read the way the socket reads it: the header
// is taken in pieces of any size through its end and no further (the tunnel's bytes follow
// it), its status read from the status window, and a kept connection's body framing and
// chunk size lines read from what follows.
//
// Input: byte 0 seeds the piece sizes, the rest is the stream.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "net/socket/non_ssl_socket.h"
#include "net/socket/proxy_dialogue.h"
#include "net/util/util_exception.h"

using namespace Kvor::Net;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Header {
    std::string head;
    bool complete = false;
};

// The header as the socket takes it, the stream arriving in pieces.
Header TakeHeader(std::string_view stream, uint32_t seed) {
    Header out;
    size_t at = 0;
    while (!out.complete && at < stream.size() && out.head.size() < CNonSSLSocket::PROXY_HEADER_MAX) {
        seed = seed * 1103515245u + 12345u;
        size_t room = std::min<size_t>(4096, CNonSSLSocket::PROXY_HEADER_MAX - out.head.size());
        size_t piece = seed == 0 ? room : 1 + (seed >> 16) % room;
        std::string_view data = stream.substr(at, piece);
        std::optional<size_t> end = FindHeaderEnd(out.head, data);
        Check(!end || (*end > 0 && *end <= data.size()));
        size_t take = end ? *end : data.size();
        out.head.append(data.substr(0, take));
        at += take;
        out.complete = end.has_value();
    }
    return out;
}

void CheckStatus(std::string_view head) {
    size_t window = ProxyStatusWindow(head);
    Check(window <= 12 && window <= head.size());
    if (window == 0) return;
    std::optional<int> status = ParseProxyStatus(head.substr(0, window));
    Check(!status || (*status >= 0 && *status <= 999));
}

// The chunk size lines of a kept connection's body.
void CheckBody(std::string_view body) {
    while (!body.empty()) {
        size_t lf = body.find('\n');
        std::string_view line = body.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        try {
            (void)ParseChunkSizeLine(line);
        } catch (const Kvor::Util::CUtilException&) {
        }
        if (lf == std::string_view::npos) break;
        body.remove_prefix(lf + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 17)) return 0;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    Header split = TakeHeader(stream, data[0] | 1u);
    Header whole = TakeHeader(stream, 0);
    Check(split.head == whole.head && split.complete == whole.complete);
    Check(stream.starts_with(split.head));
    size_t end = stream.find("\r\n\r\n");
    if (split.complete) {
        Check(end + 4 == split.head.size());
    } else {
        Check(end == std::string_view::npos || end + 4 > CNonSSLSocket::PROXY_HEADER_MAX);
    }
    CheckStatus(split.head);
    ProxyBodyFraming framing = ParseProxyBodyFraming(split.head);
    if (framing.kind == ProxyBodyFraming::Kind::kChunked) CheckBody(stream.substr(split.head.size()));
    return 0;
}
