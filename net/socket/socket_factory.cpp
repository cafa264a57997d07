/*
 * Picks the concrete class behind CSocketInterface, so that callers need only the interface.
 */
#include "net/socket/socket_factory.h"

#include "net/socket/non_ssl_socket.h"
#include "net/socket/ssl_socket.h"

namespace Kvor::Net {

std::unique_ptr<CSocketInterface> CreateSocket(bool useSSL) {
    if (useSSL) return std::make_unique<CSSLSocket>();
    return std::make_unique<CNonSSLSocket>();
}

}  // namespace Kvor::Net
