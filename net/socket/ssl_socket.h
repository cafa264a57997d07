#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/socket/socket_exception.h"
#include "net/socket/socket_interface.h"
#include "net/socket/ssl_cert_data.h"

namespace Kvor::Net {

// A TLS connection over a plain socket, which makes the TCP connection and the proxy
// tunnel. After each handshake the peer's certificate is checked here (verification
// result, validity time, CommonName against the host), unless the check is skipped.
//
// Any protocol version from TLS 1.0 on is possible, the newest the peer offers being
// taken; the context runs at OpenSSL's security level 0 so that old peers with the
// cipher lists of the system still connect. recv and send may run on two threads at once.
class CSSLSocket : public CSocketInterface {
public:
    // How long a blocking connect may take for the handshake.
    static constexpr int HANDSHAKE_TIMEOUT_MS = 30000;

    CSSLSocket();
    ~CSSLSocket() override;

    void setHostPort(const std::string& host, uint16_t port) override;
    void setConnectAddress(const std::string& address) override;
    bool connect() override;
    int waitConnect(int milliseconds) override;
    void listen() override;
    std::unique_ptr<CSocketInterface> accept() override;
    void close() override;
    int recv(char* buffer, int size) override;
    int send(const char* buffer, int size) override;
    // Up to one record's worth of the pieces goes out as one TLS record.
    int sendGather(const SendPiece* pieces, int count) override;
    SocketHandle getSocket() const override;
    std::string getHost() const override;
    bool getPeerName(std::string& host, uint16_t& port) const override;
    void setNonBlocking() override;
    void setUserData(void* data) override;
    void* getUserData() const override;

    bool SetCipher(const std::string& cipherList) override;
    // PEM text, or the path of a file or folder of certificates.
    bool SetCACertString(const std::string& caCerts) override;
    bool SetCertString(const std::string& cert) override;
    bool SetKeyString(const std::string& key) override;
    void SetSkipCertCheck(bool skip) override { skipCertCheck_ = skip; }
    void SetReservedCertFlag(bool flag) override { reservedCertFlag_ = flag; }
    void SetAcceptTimeErrors(bool accept) override { acceptTimeErrors_ = accept; }
    // OpenSSL 3 releases its global state at exit; a connection must not tear it down
    // under the other sessions, so this does nothing.
    void Cleanup() override {}

    void setProxy(const std::string& host, uint16_t port, const std::string& user,
                  const std::string& password) override;

    // The handshake time of a blocking connect (tests shorten it).
    void setHandshakeTimeout(int milliseconds) { handshakeTimeoutMs_ = milliseconds; }
    // Decrypted bytes wait inside the session: the handle may not become readable for them.
    bool hasPendingData() const override;
    // The record of the peer certificate of the last checked handshake.
    SSLCertData getPeerCertData() const;

    // The record of a certificate; the fingerprint follows the MAC of the cipher.
    static SSLCertData GetPeerCertificateData(X509* cert, const SSL_CIPHER* cipher);

private:
    struct CtxDeleter {
        void operator()(SSL_CTX* ctx) const;
    };
    using SslCtx = std::shared_ptr<SSL_CTX>;

    // A socket made by accept: it shares the listening socket's context.
    CSSLSocket(SslCtx ctx, std::unique_ptr<CSocketInterface> accepted, bool nonBlocking);

    void InitSsl();
    void PreparationSSL();
    // The certificate check after a completed handshake.
    void CheckCert();
    void CheckServerSetting();
    // One client handshake step: 1 done, -1 in progress.
    int HandshakeStep();
    // The handshake of a blocking connect, bounded in time.
    void HandshakeBlocking();
    void FreeSession();
    // SSL_write under the lock: bytes written, or -1 (the same write comes again).
    int WriteLocked(const char* buffer, int size);
    // The store for the socket's own CA certificates, without the platform's.
    X509_STORE* OwnStore();
    static bool CheckCipher(const std::string& cipherList);
    static int VerifyCallback(int ok, X509_STORE_CTX* store);

    std::unique_ptr<CSocketInterface> socket_;
    bool handshakeDone_ = false;
    // recv and send run on two threads; an OpenSSL session is not safe for concurrent use.
    mutable std::mutex lock_;
    SslCtx ctx_;
    SSL* ssl_ = nullptr;
    X509* ownCert_ = nullptr;
    EVP_PKEY* ownKey_ = nullptr;
    std::atomic<bool> skipCertCheck_ = false;
    // Kept for the callers that set it; nothing reads it.
    std::atomic<bool> reservedCertFlag_ = true;
    std::atomic<bool> acceptTimeErrors_ = false;
    // The platform's trusted certificates serve only a socket that was given none.
    bool caGiven_ = false;
    bool defaultPathsLoaded_ = false;
    bool nonBlocking_ = false;
    // Made by accept: the handshake runs in the first recv calls.
    bool server_ = false;
    // After a fatal error the session may not send close_notify.
    bool failed_ = false;
    int handshakeTimeoutMs_ = HANDSHAKE_TIMEOUT_MS;
    // A gathered send copies its pieces here; after a write that could not go out, the
    // retry takes exactly as many bytes again (OpenSSL wants the same write repeated).
    std::vector<char> stage_;
    size_t pendingWrite_ = 0;
    SSLCertData peerCert_;
};

}  // namespace Kvor::Net
