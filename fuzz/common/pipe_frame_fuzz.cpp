// The pipe frame layer alone (4-byte little-endian length, then UTF-16LE text), as any
// peer of a pipe may send it: the stream read in pieces of any size gives the same frames
// as read whole, and each frame's text is UTF-8 without a zero that encodes back to the
// units it came from (unpaired surrogates aside, which become U+FFFD).
//
// Input: byte 0 seeds the piece sizes, the rest is the stream.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/pipe_frame.h"
#include "platform/base/text.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Frames {
    std::vector<std::string> texts;
    bool broken = false;
    size_t used = 0;
};

Frames Read(std::string_view stream, uint32_t seed) {
    Frames out;
    CPipeFrameReader reader;
    while (out.used < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        size_t piece = seed == 0 ? stream.size() : 1 + (seed >> 16) % 300;
        size_t n = std::min({piece, reader.Wanted(), stream.size() - out.used});
        Check(reader.Feed(stream.substr(out.used, n)) == n);
        out.used += n;
        if (reader.GetState() == CPipeFrameReader::State::kBroken) {
            out.broken = true;
            Check(reader.Wanted() == 0 && reader.GetText().empty());
            return out;
        }
        if (reader.GetState() == CPipeFrameReader::State::kComplete) {
            Check(IsValidPipeMessageLength(reader.GetLength()) &&
                  reader.GetText().size() == reader.GetLength());
            out.texts.emplace_back(reader.GetText());
            reader.Clear();
        }
    }
    return out;
}

bool HasSurrogate(std::string_view utf16le) {
    for (size_t i = 0; i + 1 < utf16le.size(); i += 2) {
        unsigned unit = static_cast<unsigned char>(utf16le[i]) | static_cast<unsigned char>(utf16le[i + 1])
                                                                     << 8;
        if (unit >= 0xD800 && unit <= 0xDFFF) return true;
    }
    return false;
}

void CheckText(std::string_view utf16le) {
    std::string text = PipeMessageText(utf16le);
    Check(text.find('\0') == std::string::npos);
    std::string units = qv::platform::Utf8ToUtf16Le(text);
    Check(qv::platform::Utf16LeToUtf8(units) == text);
    // The units up to the first zero unit.
    size_t end = 0;
    while (end + 1 < utf16le.size() && (utf16le[end] != '\0' || utf16le[end + 1] != '\0')) end += 2;
    std::string_view kept = utf16le.substr(0, end);
    if (!HasSurrogate(kept)) Check(units == kept);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 18)) return 0;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    Frames split = Read(stream, data[0] | 1u);
    Frames whole = Read(stream, 0);
    Check(split.texts == whole.texts && split.broken == whole.broken && split.used == whole.used);
    for (const std::string& text : split.texts) CheckText(text);
    CheckText(stream);
    return 0;
}
