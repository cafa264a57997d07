#pragma once

#include <exception>
#include <string>
#include <utility>

namespace Kvor::Net::Proxy {

// The proxy auto-config script could not be fetched because of a network error.
class CProxyAutoConfigException : public std::exception {
public:
    explicit CProxyAutoConfigException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& GetMessage() const { return message_; }

private:
    std::string message_;
};

}  // namespace Kvor::Net::Proxy
