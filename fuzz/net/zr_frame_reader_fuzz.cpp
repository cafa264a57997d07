// The tunnel client's frame reader on a byte stream that arrives in pieces of any size,
// with reads that find nothing in between, and ends anywhere: every frame it returns is
// whole and exactly the bytes that came, nothing is lost or doubled, and what is left at
// the end is less than a frame.
//
// Input: byte 0 picks the variant (even: hub, odd: PPP), byte 1 seeds the piece sizes, the
// rest is the stream.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "net/protocol/zr_frame_header.h"
#include "net/protocol/zr_hub_client.h"
#include "net/protocol/zr_ppp_client.h"
#include "net/socket/socket_exception.h"

using namespace Kvor::ZR::Protocol;
namespace Net = Kvor::Net;

namespace {

// A session connection that hands out the stream in pieces, says "nothing now" between
// some of them, and reports the end as a closed connection.
class MemorySocket : public Net::CSocketInterface {
public:
    MemorySocket(const uint8_t* data, size_t size, uint8_t seed)
        : data_(data), size_(size), state_(seed | 1u) {}

    int recv(char* buffer, int size) override {
        if (Next() % 4 == 0) return -1;
        if (at_ == size_) throw Net::CTcpClosedException("MemorySocket::recv : It was closed");
        size_t piece = 1 + Next() % 700;
        size_t n = std::min({piece, size_ - at_, static_cast<size_t>(size)});
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }

    void setHostPort(const std::string&, uint16_t) override {}
    bool connect() override { return true; }
    int waitConnect(int) override { return 1; }
    void listen() override {}
    std::unique_ptr<Net::CSocketInterface> accept() override { return nullptr; }
    void close() override {}
    int send(const char*, int size) override { return size; }
    Net::SocketHandle getSocket() const override { return Net::INVALID_SOCKET_HANDLE; }
    std::string getHost() const override { return {}; }
    bool getPeerName(std::string&, uint16_t&) const override { return false; }
    void setNonBlocking() override {}
    void setUserData(void*) override {}
    void* getUserData() const override { return nullptr; }
    void setProxy(const std::string&, uint16_t, const std::string&, const std::string&) override {}

private:
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    uint32_t state_;
};

template <class Variant>
class Reader : public Variant {
public:
    // Reads every frame of the stream and checks it against the bytes.
    void Run(const uint8_t* stream, size_t size, uint8_t seed) {
        this->ResetSession();
        this->UseSessionConnection(std::make_unique<MemorySocket>(stream, size, seed));
        const size_t headerSize = Variant::FRAME_HEADER_SIZE;
        ZRFrameBuffer frame;
        typename CZRClient::ZRFrameProgress progress;
        size_t consumed = 0;
        int idle = 0;
        try {
            while (idle < 1000) {
                if (!this->ReadFrame(&frame, progress)) {
                    ++idle;
                    continue;
                }
                idle = 0;
                if (frame.length > ZRFrameBuffer::MAX_LENGTH) __builtin_trap();
                if (consumed + headerSize + frame.length > size) __builtin_trap();
                if (std::memcmp(frame.header, stream + consumed, headerSize) != 0) __builtin_trap();
                ZRFrameHeader header = headerSize == HUB_FRAME_HEADER_SIZE
                                           ? DecodeHubFrameHeader(frame.header)
                                           : DecodePppFrameHeader(frame.header);
                if (header.type != frame.type || header.length != frame.length) __builtin_trap();
                if (std::memcmp(frame.payload, stream + consumed + headerSize, frame.length) != 0)
                    __builtin_trap();
                consumed += headerSize + frame.length;
            }
        } catch (const Net::CTcpClosedException&) {
            // the stream's end
        }
        // What is left cannot be a whole frame.
        size_t left = size - consumed;
        if (left >= headerSize) {
            ZRFrameHeader header = headerSize == HUB_FRAME_HEADER_SIZE
                                       ? DecodeHubFrameHeader(stream + consumed)
                                       : DecodePppFrameHeader(stream + consumed);
            if (left >= headerSize + header.length) __builtin_trap();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static Reader<CZRHubClient> hub;
    static Reader<CZRPppClient> ppp;
    if (data[0] % 2 == 0)
        hub.Run(data + 2, size - 2, data[1]);
    else
        ppp.Run(data + 2, size - 2, data[1]);
    return 0;
}
