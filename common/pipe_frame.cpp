/*
 * Turns message frames into bytes and back, for a stream that may deliver them in pieces of any
 * size. Feed takes the length bytes first, checks the count once all four are there, then collects
 * text until the count is reached. A refused count leaves the reader broken, and a broken or
 * complete reader takes nothing more until Clear.
 */
#include "common/pipe_frame.h"

#include <algorithm>

#include "platform/base/text.h"

std::string EncodePipeLength(uint32_t bytes) {
    std::string out(PIPE_LENGTH_BYTES, '\0');
    // Lowest byte first: 0x0102 becomes 02 01 00 00.
    for (uint32_t i = 0; i < PIPE_LENGTH_BYTES; ++i) out[i] = static_cast<char>((bytes >> (8 * i)) & 0xFF);
    return out;
}

uint32_t DecodePipeLength(std::string_view fourBytes) {
    uint32_t value = 0;
    // Input shorter than four bytes is read as if its missing high bytes were zero.
    for (uint32_t i = 0; i < PIPE_LENGTH_BYTES && i < fourBytes.size(); ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(fourBytes[i])) << (8 * i);
    return value;
}

std::string PipeMessageText(std::string_view utf16le) {
    size_t units = utf16le.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        // Both bytes must be zero, since a Latin letter such as 'A' (41 00) has one zero byte of
        // its own.
        if (utf16le[2 * i] == '\0' && utf16le[2 * i + 1] == '\0') {
            units = i;
            break;
        }
    }
    return qv::platform::Utf16LeToUtf8(utf16le.substr(0, units * 2)).value_or(std::string());
}

size_t CPipeFrameReader::Wanted() const {
    switch (m_state) {
        case State::kLength:
            return PIPE_LENGTH_BYTES - m_lengthHave;
        case State::kText:
            return m_length - m_text.size();
        default:
            return 0;
    }
}

bool CPipeFrameReader::Started() const {
    return (m_state == State::kLength && m_lengthHave > 0) || m_state == State::kText;
}

size_t CPipeFrameReader::Feed(std::string_view bytes) {
    size_t taken = 0;
    if (m_state == State::kLength) {
        size_t n = std::min(bytes.size(), PIPE_LENGTH_BYTES - m_lengthHave);
        std::copy_n(bytes.data(), n, m_lengthBytes + m_lengthHave);
        m_lengthHave += n;
        taken += n;
        if (m_lengthHave < PIPE_LENGTH_BYTES) return taken;
        m_length = DecodePipeLength(std::string_view(m_lengthBytes, PIPE_LENGTH_BYTES));
        if (!IsValidPipeMessageLength(m_length)) {
            m_state = State::kBroken;
            return taken;
        }
        m_state = State::kText;
        bytes.remove_prefix(n);
    }
    if (m_state == State::kText) {
        // The text never grows past m_length, so the subtraction cannot wrap; bytes beyond the
        // frame are left to the caller.
        size_t n = std::min(bytes.size(), static_cast<size_t>(m_length) - m_text.size());
        m_text.append(bytes.data(), n);
        taken += n;
        if (m_text.size() == m_length) m_state = State::kComplete;
    }
    return taken;
}

void CPipeFrameReader::Clear() {
    m_state = State::kLength;
    m_lengthHave = 0;
    m_length = 0;
    m_text.clear();
}
