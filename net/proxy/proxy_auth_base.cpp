/*
 * Checks credentials and supplies random bytes for the proxy authentication schemes, throwing with
 * the caller's method name in front.
 */
#include "net/proxy/proxy_auth_base.h"

#include <openssl/rand.h>

#include <climits>

#include "net/proxy/proxy_exception.h"

namespace Kvor::Net::Proxy {

void RefuseLineBreaks(const std::string& user, const std::string& password, const char* method) {
    auto breaks = [](const std::string& text) {
        // The length 3 is given because a plain literal would end at the zero byte.
        return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
    };
    if (breaks(user) || breaks(password))
        throw CProxyAuthException(std::string(method) + " : The proxy user or password holds a line break");
}

void RandomBytes(std::span<uint8_t> out, const char* method) {
    // The size is checked before it is narrowed to int.
    if (out.size() > INT_MAX || ::RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
        throw CProxyAuthException(std::string(method) + " : No random source");
}

}  // namespace Kvor::Net::Proxy
