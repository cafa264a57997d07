#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Kvor::Net::Proxy {

// The messages between the service and the proxy auto-config helper program that runs
// the scripts: a type byte, a 4-byte little-endian length and that many payload bytes.
namespace pac_channel {

enum class FrameType : char {
    kLoad = 'L',    // service: the script text
    kFind = 'F',    // service: the URL and its host (EncodeFind)
    kLoaded = 'O',  // helper: the script is loaded
    kFailed = 'N',  // helper: the load or the call failed (an overrun included)
    kResult = 'R',  // helper: FindProxyForURL's answer
};

inline constexpr size_t HEADER_SIZE = 5;
// The largest payload either side takes: a script of several megabytes fits.
inline constexpr size_t PAYLOAD_LIMIT = size_t{8} * 1024 * 1024;

std::string EncodeFrame(FrameType type, std::string_view payload);

// The first frame of the received bytes: kNeedMore until it is whole; kBad for an unknown
// type or a length over the limit (the channel is then unusable).
struct FrameRead {
    enum class State { kNeedMore, kFrame, kBad };
    State state = State::kNeedMore;
    FrameType type = FrameType::kFailed;
    std::string_view payload;
    // Bytes the frame takes from the front of the input.
    size_t used = 0;
};
FrameRead ReadFrame(std::string_view received);

// A kFind payload: the URL, a zero byte, the host. Decoding fails on a missing separator
// or a zero byte in the host.
std::string EncodeFind(std::string_view url, std::string_view host);
bool DecodeFind(std::string_view payload, std::string& url, std::string& host);

}  // namespace pac_channel
}  // namespace Kvor::Net::Proxy
