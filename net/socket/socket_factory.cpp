#include "net/socket/socket_factory.h"

#include "net/socket/non_ssl_socket.h"
#include "net/socket/socket_lib_exception.h"

namespace Kvor::Net {

std::unique_ptr<CSocketInterface> CreateSocket(bool useSSL) {
    if (useSSL) throw CSSLSocketException("CSocketFactory : TLS sockets are not available in this build");
    return std::make_unique<CNonSSLSocket>();
}

}  // namespace Kvor::Net
