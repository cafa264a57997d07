#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The frame of a pipe message: a 4-byte little-endian byte count, then that many bytes
// of UTF-16LE text without a terminator. A count is valid when it is even, not 0 and
// within the cap: anything else means the stream is broken.
inline constexpr uint32_t PIPE_LENGTH_BYTES = 4;
inline constexpr uint32_t PIPE_MAX_MESSAGE_BYTES = 64 * 1024;

constexpr bool IsValidPipeMessageLength(uint64_t bytes) {
    return bytes != 0 && bytes % 2 == 0 && bytes <= PIPE_MAX_MESSAGE_BYTES;
}

std::string EncodePipeLength(uint32_t bytes);
uint32_t DecodePipeLength(std::string_view fourBytes);

// The text of a message as the programs use it: UTF-8, cut at the first zero unit (the
// text ends there for every reader of the system). Unpaired surrogates become U+FFFD.
std::string PipeMessageText(std::string_view utf16le);

// Reassembles one frame at a time from a byte stream. It asks for no more than the
// current frame still needs, so whatever follows stays unread in the stream, and it
// keeps only the bytes that came: a claimed length costs nothing until its text arrives.
class CPipeFrameReader {
public:
    enum class State { kLength, kText, kComplete, kBroken };

    State GetState() const { return m_state; }
    // Bytes the current frame still needs; 0 once it is complete or broken.
    size_t Wanted() const;
    // Takes up to Wanted() bytes and returns how many it took.
    size_t Feed(std::string_view bytes);
    // Some bytes of a frame have come, and it is not complete yet.
    bool Started() const;

    // The frame's byte count, once its 4 bytes have come (also the refused one when broken).
    uint32_t GetLength() const { return m_length; }
    std::string_view GetText() const { return m_text; }

    // Ready for the next frame.
    void Clear();

private:
    State m_state = State::kLength;
    char m_lengthBytes[PIPE_LENGTH_BYTES] = {};
    size_t m_lengthHave = 0;
    uint32_t m_length = 0;
    std::string m_text;
};
