#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace Kvor::ZR::Protocol {

// Base of the tunnel protocol's failures (the broker's and the tunnel server's): a message
// and a code, -1 unless the throw states one (a status, an error number of the peer).
class CZRProtocolException {
public:
    explicit CZRProtocolException(std::string message, int32_t code = -1)
        : message_(std::move(message)), code_(code) {}

    const std::string& GetMessage() const { return message_; }
    int32_t GetCode() const { return code_; }

private:
    std::string message_;
    int32_t code_;
};

}  // namespace Kvor::ZR::Protocol
