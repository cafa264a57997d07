/*
 * Builds and parses the frames that requests and answers travel in, and the two-part payload of a
 * find request. ReadFrame keeps no state: the caller collects bytes, calls it again on the whole
 * buffer until a frame is complete, then drops the used bytes itself. The payload it returns is a
 * view into that buffer, so it must be consumed before the buffer changes.
 */
#include "net/pac/pac_channel.h"

namespace Kvor::Net::Proxy::pac_channel {
namespace {

// A new FrameType must be added here too, or ReadFrame reports its frames as kBad.
bool IsKnownType(char c) {
    switch (static_cast<FrameType>(c)) {
        case FrameType::kLoad:
        case FrameType::kFind:
        case FrameType::kLoaded:
        case FrameType::kFailed:
        case FrameType::kResult:
            return true;
    }
    return false;
}

}  // namespace

std::string EncodeFrame(FrameType type, std::string_view payload) {
    std::string frame;
    frame.reserve(HEADER_SIZE + payload.size());
    frame += static_cast<char>(type);
    auto size = static_cast<uint32_t>(payload.size());
    // Lowest byte first: a payload of 300 bytes (0x12C) gives 2C 01 00 00.
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((size >> (8 * i)) & 0xFF);
    frame.append(payload);
    return frame;
}

FrameRead ReadFrame(std::string_view received) {
    FrameRead read;
    if (received.empty()) return read;
    if (!IsKnownType(received[0])) {
        read.state = FrameRead::State::kBad;
        return read;
    }
    if (received.size() < HEADER_SIZE) return read;
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
        size |= static_cast<uint32_t>(static_cast<unsigned char>(received[1 + i])) << (8 * i);
    // Checked before the wait for the payload, so an oversized length is refused as soon as the
    // header is in.
    if (size > PAYLOAD_LIMIT) {
        read.state = FrameRead::State::kBad;
        return read;
    }
    if (received.size() - HEADER_SIZE < size) return read;
    read.state = FrameRead::State::kFrame;
    read.type = static_cast<FrameType>(received[0]);
    read.payload = received.substr(HEADER_SIZE, size);
    read.used = HEADER_SIZE + size;
    return read;
}

std::string EncodeFind(std::string_view url, std::string_view host) {
    std::string payload(url);
    payload += '\0';
    payload.append(host);
    return payload;
}

bool DecodeFind(std::string_view payload, std::string& url, std::string& host) {
    size_t zero = payload.find('\0');
    if (zero == std::string_view::npos) return false;
    std::string_view rest = payload.substr(zero + 1);
    if (rest.find('\0') != std::string_view::npos) return false;
    url = std::string(payload.substr(0, zero));
    host = std::string(rest);
    return true;
}

}  // namespace Kvor::Net::Proxy::pac_channel
