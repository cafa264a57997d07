// A peer certificate (DER) made into the record the user is shown, and the time reader.

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/socket/ssl_socket.h"
#include "net/socket/ssl_util.h"

using namespace Kvor::Net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)ParseCertTime(text, false);
    (void)ParseCertTime(text, true);
    const unsigned char* p = data;
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(size));
    if (cert) {
        try {
            (void)CSSLSocket::GetPeerCertificateData(cert, nullptr);
        } catch (const CSSLCertException&) {
        }
        X509_free(cert);
    }
    return 0;
}
