#pragma once

#include <string>
#include <utility>

#include "net/socket/ssl_cert_data.h"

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

// The proxy's reply cannot be understood.
class CProxyConnectionException : public CSocketLibException {
public:
    using CSocketLibException::CSocketLibException;
};

// The proxy answered with an error status (the code), or could not be reached (499).
class CProxyReturnCodeException : public CProxyConnectionException {
public:
    using CProxyConnectionException::CProxyConnectionException;
};

// The proxy wants authentication that cannot be given (code 407 or -1).
class CProxyAuthException : public CProxyConnectionException {
public:
    using CProxyConnectionException::CProxyConnectionException;

    // A second text the callers may show; always empty.
    const std::string& GetAuthText() const { return authText_; }

private:
    std::string authText_;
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
