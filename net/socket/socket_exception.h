#pragma once

#include <string>
#include <utility>

#include "net/proxy/proxy_exception.h"
#include "net/socket/ssl_cert_data.h"
#include "net/util/socket_lib_exception.h"

namespace Kvor::Net {

// The socket and TLS failures. The header brings the whole CSocketLibException family
// that callers catch, the proxy failures included.

// The plain TCP socket failed.
class CNonSSLSocketException : public CSocketLibException {
public:
    using CSocketLibException::CSocketLibException;
};

// The peer closed the connection.
class CTcpClosedException : public CNonSSLSocketException {
public:
    using CNonSSLSocketException::CNonSSLSocketException;
};

// A non-blocking connect is still in progress (the name is the library's own).
class CASyncScoketException : public CNonSSLSocketException {
public:
    using CNonSSLSocketException::CNonSSLSocketException;
};

// TLS failures (the TLS socket throws them).
class CSSLSocketException : public CSocketLibException {
public:
    using CSocketLibException::CSocketLibException;
};

class CSSLCertException : public CSocketLibException {
public:
    using CSocketLibException::CSocketLibException;
};

class CSSLSetCertKeyException : public CSocketLibException {
public:
    using CSocketLibException::CSocketLibException;
};

// The peer's certificate did not pass the check after the handshake. The code is the kind
// of failure; the record lets the caller ask the user and retry without the check.
class CSSLVerifyException : public CSocketLibException {
public:
    static constexpr int KIND_VERIFY_RESULT = 0;
    static constexpr int KIND_VALIDITY_TIME = 1;
    static constexpr int KIND_COMMON_NAME = 2;

    CSSLVerifyException(std::string message, int kind, SSLCertData cert)
        : CSocketLibException(std::move(message), kind), cert_(std::move(cert)) {}

    const SSLCertData& GetCertData() const { return cert_; }

private:
    SSLCertData cert_;
};

}  // namespace Kvor::Net
