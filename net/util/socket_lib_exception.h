#pragma once

#include <string>
#include <utility>

namespace Kvor::Net {

// Base of every socket, proxy and TLS failure of the library: a message that begins with
// the class and method, and a code (-1 unless the throw states one: an HTTP status, 499
// for an unreachable proxy, an OpenSSL error or a kind number).
class CSocketLibException {
public:
    explicit CSocketLibException(std::string message, int code = -1)
        : message_(std::move(message)), code_(code) {}
    virtual ~CSocketLibException() = default;
    CSocketLibException(const CSocketLibException&) = default;
    CSocketLibException& operator=(const CSocketLibException&) = default;

    const std::string& GetMessage() const { return message_; }
    int GetCode() const { return code_; }

private:
    std::string message_;
    int code_;
};

}  // namespace Kvor::Net
