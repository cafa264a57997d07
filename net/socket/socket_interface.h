#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Kvor::Net {

// A native socket handle.
using SocketHandle = int;
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;

// One piece of a gathered send.
struct SendPiece {
    const char* data;
    size_t size;
};

// Every TCP connection of the library, plain or TLS, directly or through an HTTP proxy.
// Failures are thrown as the CSocketLibException family. The TLS settings belong to
// every socket so that callers configure one without knowing its kind; a plain socket
// accepts and ignores them.
class CSocketInterface {
public:
    virtual ~CSocketInterface() = default;

    // Remote host text and TCP port (for listen: the local ones).
    virtual void setHostPort(const std::string& host, uint16_t port) = 0;
    // A numeric address of the host to connect to in place of resolving the host; the host
    // stays the name the proxy request and the certificate check use. Empty: resolve the
    // host. A connection through a proxy ignores it (the proxy resolves the host).
    virtual void setConnectAddress(const std::string& /*address*/) {}
    // Connects now: true when connected, false while a non-blocking connect is in progress.
    virtual bool connect() = 0;
    // Finishes a connect begun by connect: 1 connected, -1 not yet.
    virtual int waitConnect(int milliseconds) = 0;
    virtual void listen() = 0;
    // One accepted connection, or null.
    virtual std::unique_ptr<CSocketInterface> accept() = 0;
    virtual void close() = 0;
    // Bytes received (more than 0), or -1 when a non-blocking socket has none now.
    virtual int recv(char* buffer, int size) = 0;
    // Bytes sent (0 or more), or -1 when a non-blocking socket cannot send now.
    virtual int send(const char* buffer, int size) = 0;
    // The pieces in order, with as few system calls as the connection allows; like send:
    // bytes sent (0 or more, at most INT_MAX), or -1 when a non-blocking socket cannot send
    // now. After -1 the caller offers the same bytes again. By default the first non-empty
    // piece alone goes out.
    virtual int sendGather(const SendPiece* pieces, int count);
    virtual SocketHandle getSocket() const = 0;
    virtual std::string getHost() const = 0;
    // Numeric peer address and port; false on failure.
    virtual bool getPeerName(std::string& host, uint16_t& port) const = 0;
    virtual void setNonBlocking() = 0;
    virtual void setUserData(void* data) = 0;
    virtual void* getUserData() const = 0;
    // Received bytes held inside the socket that its handle will not signal again (a TLS
    // session's decrypted data): a wait must not block while there are any.
    virtual bool hasPendingData() const { return false; }

    virtual bool SetCipher(const std::string& /*cipherList*/) { return true; }
    virtual bool SetCACertString(const std::string& /*caCerts*/) { return true; }
    virtual bool SetCertString(const std::string& /*cert*/) { return true; }
    virtual bool SetKeyString(const std::string& /*key*/) { return true; }
    virtual void SetSkipCertCheck(bool /*skip*/) {}
    virtual void SetReservedCertFlag(bool /*flag*/) {}
    virtual void SetAcceptTimeErrors(bool /*accept*/) {}
    virtual void Cleanup() {}

    // The HTTP proxy to tunnel through with CONNECT; an empty host means none.
    virtual void setProxy(const std::string& host, uint16_t port, const std::string& user,
                          const std::string& password) = 0;

protected:
    CSocketInterface() = default;
    CSocketInterface(const CSocketInterface&) = delete;
    CSocketInterface& operator=(const CSocketInterface&) = delete;
};

}  // namespace Kvor::Net
