// An HTTP reply as it arrives: the header reader and the body framings, split where the
// input says. The body handed out never exceeds the bytes given, and the same reply fed
// whole gives the same body and state.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/http/http_reply.h"

using Kvor::Util::CHttpReplyReader;

namespace {

struct Outcome {
    CHttpReplyReader::State state;
    std::string body;
};

Outcome Read(std::string_view reply, size_t piece, bool close) {
    CHttpReplyReader reader;
    std::string body;
    auto sink = [&](std::string_view bytes) { body.append(bytes); };
    for (size_t at = 0; at < reply.size(); at += piece) reader.Feed(reply.substr(at, piece), sink);
    if (close) reader.Close();
    return {reader.state(), body};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the piece size and whether the peer closes at the end.
    size_t piece = (data[0] & 0x3F) + 1;
    bool close = (data[0] & 0x40) != 0;
    std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);

    (void)Kvor::Util::ParseHttpReplyHeader(reply.substr(0, reply.find("\r\n\r\n")));
    Outcome split = Read(reply, piece, close);
    Outcome whole = Read(reply, reply.size() + 1, close);
    if (split.body.size() > reply.size()) std::abort();
    if (split.state != whole.state || split.body != whole.body) std::abort();
    return 0;
}
