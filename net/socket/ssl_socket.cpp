/*
 * Runs TLS over a plain socket that it owns: socket_ carries the connection and ssl_ is the
 * session made from ctx_. A client goes from connect through HandshakeStep and CheckCert before
 * send and recv accept it; an accepted socket does its handshake inside recv. Both the session and
 * its flags are worked on under lock_, and failed_ tells FreeSession not to send a close_notify.
 * The cipher list, own certificate and key are set on ctx_ and reach a session when SSL_new
 * creates it, so a later change applies from the next session on.
 */
#include "net/socket/ssl_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "net/socket/non_ssl_socket.h"
#include "net/socket/socket_selector.h"
#include "net/socket/ssl_util.h"
#include "net/util/util.h"
#include "platform/base/text.h"

namespace Kvor::Net {
namespace {

constexpr const char* kDefaultCipherList = "ALL";
constexpr const char* kClosedText = "TCP Coennection Closed.";
// The first two bytes of every TLS 1.3 suite; cipher lists do not govern those suites.
constexpr uint16_t kTls13SuitePrefix = 0x13;

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// The plaintext of one TLS record.
constexpr size_t kRecordPlainMax = 16384;

// No prompt for a pass phrase ever: an encrypted key is refused.
int NoPassphrase(char* /*buffer*/, int /*size*/, int /*writing*/, void* /*data*/) { return -1; }

// What every context of this socket allows: TLS 1.0 on for old peers, the newest version
// the peer offers taken, and a close without close_notify read as the end of the data.
void ConfigureContext(SSL_CTX* ctx) {
    // A higher security level can rule out TLS 1.0 whatever the minimum version set below says, so
    // the level goes down to 0 as well.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, 0);
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // recv and send return as soon as part of the data moved, like a plain socket.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

// inet_pton writes 4 or 16 bytes, so one buffer serves both families. It takes no brackets: "::1"
// is an address here, "[::1]" is not.
bool IsAddressLiteral(const std::string& host) {
    unsigned char address[16];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// A validity date that cannot be read counts like one that is out of range: acceptTimeErrors_
// waives both, and CheckCert reports both as KIND_VALIDITY_TIME.
bool IsTimeError(long result) {
    return result == X509_V_ERR_CERT_NOT_YET_VALID || result == X509_V_ERR_CERT_HAS_EXPIRED ||
           result == X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD ||
           result == X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD;
}

// True when the PEM reading stopped at the end of the data rather than at a broken block.
bool PemEndedCleanly() {
    // The PEM readers signal the end of the data as an error too, so this must run right after the
    // last read and before ERR_clear_error. A text without any PEM block also ends this way, which
    // is why the callers check separately that something was read.
    unsigned long error = ERR_peek_last_error();
    return ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
}

// Takes the oldest entry off the thread's error queue. An entry left behind by earlier work would
// be reported in place of the real cause, which is one reason for the ERR_clear_error calls in
// this class.
int LastErrorCode() { return LegacySslErrorCode(ERR_get_error()); }

// The PEM text itself, or the file it names.
BioPtr OpenPem(const std::string& text, int pathKind) {
    if (pathKind == 0) return BioPtr(BIO_new_file(text.c_str(), "r"));
    // The memory BIO reads straight from text without copying it, so the string has to outlive the
    // BIO.
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(std::min<size_t>(text.size(), INT_MAX))));
}

// The text is built with its explicit length, so a NUL inside the entry stays in the string, where
// CheckCert's comparison sees it. When the conversion to UTF-8 fails, the raw bytes are returned
// instead.
std::string EntryText(const ASN1_STRING* data) {
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) {
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                           static_cast<size_t>(ASN1_STRING_length(data)));
    }
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

std::string EntryName(const ASN1_OBJECT* object) {
    int nid = OBJ_obj2nid(object);
    if (nid != NID_undef) {
        if (const char* name = OBJ_nid2sn(nid)) return name;
    }
    char buffer[128];
    // An object unknown to OpenSSL is written as its dotted number. OBJ_obj2txt returns the length
    // the full text would need, even when it was cut to fit, so the length is capped: 200 gives
    // the 127 characters that buffer holds.
    int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    return length > 0 ? std::string(buffer, std::min<size_t>(static_cast<size_t>(length), sizeof buffer - 1))
                      : std::string();
}

void FillName(const X509_NAME* name, SSLCertName& out) {
    int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
        std::string value = EntryText(X509_NAME_ENTRY_get_data(entry));
        switch (OBJ_obj2nid(object)) {
            case NID_commonName:
                out.commonName = std::move(value);
                break;
            case NID_countryName:
                out.country = std::move(value);
                break;
            case NID_localityName:
                out.locality = std::move(value);
                break;
            case NID_stateOrProvinceName:
                out.stateOrProvince = std::move(value);
                break;
            case NID_organizationName:
                out.organization = std::move(value);
                break;
            case NID_organizationalUnitName:
                out.organizationalUnit = std::move(value);
                break;
            case NID_pkcs9_emailAddress:
                out.emailAddress = std::move(value);
                break;
            default:
                // A domain component "example" is added as "DC=example;".
                out.others += EntryName(object) + "=" + value + ";";
                break;
        }
    }
}

// Where the platform keeps its trusted certificates: OpenSSL's defaults, or what its
// environment variables name instead, with the bundle file's identity and time, so that
// a bundle updated by the system is seen.
struct PlatformTrust {
    std::string file;
    std::string dir;
    struct stat fileState {};

    static PlatformTrust Now() {
        const char* file = std::getenv(X509_get_default_cert_file_env());
        const char* dir = std::getenv(X509_get_default_cert_dir_env());
        PlatformTrust trust{file ? file : X509_get_default_cert_file(),
                            dir ? dir : X509_get_default_cert_dir()};
        // A missing bundle gets an all-zero state. It therefore equals itself at the next look and
        // causes no reload, while a bundle that appears later differs and does.
        if (::stat(trust.file.c_str(), &trust.fileState) != 0) trust.fileState = {};
        return trust;
    }

    bool SameAs(const PlatformTrust& other) const {
        // Of the directory only the path is compared: OpenSSL looks certificates up in it by name
        // hash when it needs them, whereas the bundle file is read as a whole.
        return file == other.file && dir == other.dir && fileState.st_ino == other.fileState.st_ino &&
               fileState.st_size == other.fileState.st_size &&
               fileState.st_mtim.tv_sec == other.fileState.st_mtim.tv_sec &&
               fileState.st_mtim.tv_nsec == other.fileState.st_mtim.tv_nsec;
    }
};

// The platform's trusted certificates, read once for all the sockets of the process
// (reading the bundle takes tens of milliseconds, twice for each tunnel connect) and
// again only when the places or the bundle change. The store is never changed after it
// is made: a socket given CA certificates of its own takes a store of its own.
X509_STORE* PlatformTrustStore() {
    static std::mutex lock;
    static PlatformTrust loaded;
    static std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(nullptr, X509_STORE_free);
    // The lock is held during the reading too, so threads that connect at the same time wait for
    // one load instead of each doing their own.
    std::lock_guard guard(lock);
    // The state is taken before the bundle is read. If the file is replaced during the reading,
    // the stored state is the old one and the next call loads again.
    auto wanted = PlatformTrust::Now();
    if (store && loaded.SameAs(wanted)) return store.get();
    X509_STORE* fresh = X509_STORE_new();
    if (!fresh) return nullptr;
    // Missing places leave the store empty, as they leave a context's own store.
    X509_STORE_set_default_paths(fresh);
    ERR_clear_error();
    // This gives up only the cache's own reference; contexts that took the former store hold
    // references of their own and keep using it.
    store.reset(fresh);
    loaded = std::move(wanted);
    return fresh;
}

SSLCertTime ReadCertTime(const ASN1_TIME* time) {
    std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                          static_cast<size_t>(ASN1_STRING_length(time)));
    // The ASN.1 type has to be passed on because the two forms differ in the year: UTCTime writes
    // two digits, GeneralizedTime four.
    auto parsed = ParseCertTime(text, ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME);
    if (!parsed) throw CSSLCertException("CSSLSocket::GetPeerCertificateData : Time format failed");
    return *parsed;
}

void SetFdNonBlocking(int fd, bool on) {
    // The present flags are read first so that only O_NONBLOCK changes and the others survive.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return;
    ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

}  // namespace

void CSSLSocket::CtxDeleter::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

CSSLSocket::CSSLSocket() : socket_(std::make_unique<CNonSSLSocket>()) { InitSsl(); }

// Wraps a connection that the listening socket accepted. It shares the listener's context, and
// with it the certificate, key and ciphers, and only prepares the session: the handshake starts
// with the first recv.
CSSLSocket::CSSLSocket(SslCtx ctx, std::unique_ptr<CSocketInterface> accepted, bool nonBlocking)
    : socket_(std::move(accepted)), ctx_(std::move(ctx)), nonBlocking_(nonBlocking), server_(true) {
    ssl_ = SSL_new(ctx_.get());
    if (!ssl_) throw CSSLSocketException("CSSLSocket::accept : SSL_new() fail");
    BIO* bio = NewSocketBio(socket_->getSocket());
    if (!bio) {
        // The destructor does not run when a constructor throws, so the raw session is freed by
        // hand.
        FreeSession();
        throw CSSLSocketException("CSSLSocket::accept : SSL_set_fd() fail");
    }
    // The one BIO serves both directions, and the session takes it over; SSL_free releases it.
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_app_data(ssl_, this);
    SSL_set_accept_state(ssl_);
}

CSSLSocket::~CSSLSocket() {
    // The session goes first, while the handle is still open. ownCert_ and ownKey_ are this
    // object's own references, apart from those the context took, so they are freed here whatever
    // happens to ctx_.
    close();
    X509_free(ownCert_);
    EVP_PKEY_free(ownKey_);
}

void CSSLSocket::InitSsl() {
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    });
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    if (!ctx) throw CSSLSocketException("CSSLSocket: SSL_CTX_new() error.");
    // From here on ctx_ frees the context, so the throws below need no clean-up.
    ctx_ = SslCtx(ctx, CtxDeleter{});
    ConfigureContext(ctx);
    // The decision is taken after the handshake (CheckCert); the callback only waives the
    // time errors the owner accepts, so that the rest of the chain is still verified.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, VerifyCallback);
    X509_STORE* store = X509_STORE_new();
    if (!store) throw CSSLSocketException("CSSLSocket: X509_STORE_new() error.");
    // The context takes over the store. It starts empty and is filled by SetCACertString or
    // replaced in PreparationSSL.
    SSL_CTX_set_cert_store(ctx, store);
    if (!SSL_CTX_set_cipher_list(ctx, kDefaultCipherList))
        throw CSSLSocketException("CSSLSocket::InitSsl : SSL_CTX_set_cipher_list() fail", LastErrorCode());
}

// OpenSSL calls this from inside SSL_connect or SSL_accept, when this class already holds lock_,
// so it must not take the lock. Returning 0 stops the chain check but not the handshake, because
// the mode is SSL_VERIFY_NONE; the error stays behind as the verify result that CheckCert reads.
int CSSLSocket::VerifyCallback(int ok, X509_STORE_CTX* store) {
    if (ok) return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl ? static_cast<CSSLSocket*>(SSL_get_app_data(ssl)) : nullptr;
    if (self && self->acceptTimeErrors_ && IsTimeError(X509_STORE_CTX_get_error(store))) {
        // Clearing the error matters as much as returning 1: otherwise the waived error could
        // remain as the final verify result.
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    return 0;
}

void CSSLSocket::setHostPort(const std::string& host, uint16_t port) { socket_->setHostPort(host, port); }
void CSSLSocket::setConnectAddress(const std::string& address) { socket_->setConnectAddress(address); }
SocketHandle CSSLSocket::getSocket() const { return socket_->getSocket(); }
std::string CSSLSocket::getHost() const { return socket_->getHost(); }
bool CSSLSocket::getPeerName(std::string& host, uint16_t& port) const {
    return socket_->getPeerName(host, port);
}
void CSSLSocket::setUserData(void* data) { socket_->setUserData(data); }
void* CSSLSocket::getUserData() const { return socket_->getUserData(); }
void CSSLSocket::setProxy(const std::string& host, uint16_t port, const std::string& user,
                          const std::string& password) {
    socket_->setProxy(host, port, user, password);
}

void CSSLSocket::setNonBlocking() {
    socket_->setNonBlocking();
    // Kept here as well because connect chooses the kind of handshake by it and accept hands it on
    // to new sockets.
    nonBlocking_ = true;
}

// Creates the session on the handle of socket_, which must already be open; the callers hold
// lock_. The platform's store is set once for this socket, so its later connects keep the same
// store even if the bundle changes meanwhile.
void CSSLSocket::PreparationSSL() {
    if (!caGiven_ && !defaultPathsLoaded_) {
        // Without CA certificates of its own the socket trusts what the platform trusts.
        if (X509_STORE* platform = PlatformTrustStore()) SSL_CTX_set1_cert_store(ctx_.get(), platform);
        defaultPathsLoaded_ = true;
    }
    ssl_ = SSL_new(ctx_.get());
    if (!ssl_) throw CSSLSocketException("CSSLSocket::PreparationSSL : SSL_new() fail", LastErrorCode());
    BIO* bio = socket_->getSocket() == INVALID_SOCKET_HANDLE ? nullptr : NewSocketBio(socket_->getSocket());
    if (!bio) {
        // With ssl_ back at null, the next HandshakeStep starts afresh instead of using a session
        // without a BIO.
        FreeSession();
        throw CSSLSocketException("CSSLSocket::PreparationSSL : SSL_set_fd() fail");
    }
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_app_data(ssl_, this);
}

bool CSSLSocket::connect() {
    // An earlier session must be gone, because HandshakeStep creates a new one only when ssl_ is
    // null.
    close();
    if (!socket_->connect()) return false;
    // False covers two states, TCP still connecting and a handshake begun but not finished;
    // waitConnect carries on from either.
    if (nonBlocking_) return HandshakeStep() == 1;
    HandshakeBlocking();
    return true;
}

// Moves the client handshake on as far as it goes without waiting: 1 when it is finished and the
// peer has passed CheckCert, -1 when more traffic is needed. The session survives between calls,
// so repeated calls continue the same handshake. Failures are thrown.
int CSSLSocket::HandshakeStep() {
    std::exception_ptr failure;
    {
        std::lock_guard guard(lock_);
        if (!ssl_) {
            PreparationSSL();
            std::string host = socket_->getHost();
            // Server Name Indication carries names only, never an address.
            if (!host.empty() && !IsAddressLiteral(host)) SSL_set_tlsext_host_name(ssl_, host.c_str());
            SSL_set_connect_state(ssl_);
        }
        ERR_clear_error();
        int result = SSL_connect(ssl_);
        if (result <= 0) {
            int error = SSL_get_error(ssl_, result);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return -1;
            // The session itself stays until close, which then sends no close_notify: OpenSSL does
            // not allow SSL_shutdown after a fatal error.
            failed_ = true;
            int code = LastErrorCode();
            if (code == SSL_ERR_NO_CIPHERS_AVAILABLE || code == SSL_ERR_ALERT_HANDSHAKE_FAILURE ||
                code == SSL_ERR_ALERT_UNKNOWN_CA)
                throw CSSLCertException("CSSLSocket::connect : SSL_connect() cert fail", code);
            throw CSSLSocketException("CSSLSocket::connect : SSL_connect() fail", code);
        }
        try {
            CheckCert();
            // Set only after CheckCert, since this flag is what opens send and recv.
            handshakeDone_ = true;
            return 1;
        } catch (...) {
            // No byte moves over a connection whose peer did not pass.
            failure = std::current_exception();
            failed_ = true;
            FreeSession();
        }
    }
    // The exception was kept so that the handle can be closed after lock_ is released and before
    // the caller learns of the failure.
    socket_->close();
    std::rethrow_exception(failure);
}

// Does the whole handshake for a blocking socket within handshakeTimeoutMs_. The handle is made
// non-blocking meanwhile, because otherwise SSL_connect could sleep in a read with no limit. The
// deadline covers all rounds together, not each wait.
void CSSLSocket::HandshakeBlocking() {
    SocketHandle fd = socket_->getSocket();
    SetFdNonBlocking(fd, true);
    struct Restore {
        CSocketInterface* socket;
        SocketHandle fd;
        // A failed handshake has closed the handle, and its number may be another's now.
        ~Restore() {
            if (socket->getSocket() == fd) SetFdNonBlocking(fd, false);
        }
    } restore{socket_.get(), fd};
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(handshakeTimeoutMs_);
    while (HandshakeStep() != 1) {
        short wanted;
        {
            std::lock_guard guard(lock_);
            // A handshake can be held up in either direction, so the session is asked which event
            // to wait for.
            wanted = SSL_want_write(ssl_) ? POLLOUT : POLLIN;
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, wanted, 0};
        // Rounding up gives poll at least 1 ms while time remains. Once the deadline has passed,
        // ready is 0 without a poll and the time-out branch below runs.
        int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            {
                std::lock_guard guard(lock_);
                failed_ = true;
                FreeSession();
            }
            socket_->close();
            throw CSSLSocketException("CSSLSocket::connect : SSL_connect() timeout");
        }
    }
}

// Finishes the TCP connect first, then the TLS handshake. A result of -1 loses nothing: the next
// call resumes where this one stopped. The time given applies to each of the two waits separately.
int CSSLSocket::waitConnect(int milliseconds) {
    if (handshakeDone_) return 1;
    if (socket_->waitConnect(milliseconds) != 1) return -1;
    if (HandshakeStep() == 1) return 1;
    CSocketSelector selector;
    selector.Add(this, CSocketSelector::EVENT_READ);
    int event = 0;
    // 2500 ms becomes 2 s and 500000 microseconds. The selector calls hasPendingData on this
    // object, which takes lock_, so the wait runs without holding it.
    if (!selector.Wait(milliseconds / 1000, (milliseconds % 1000) * 1000L, &event)) return -1;
    if (event == CSocketSelector::EVENT_EXCEPTION) throw CNonSSLSocketException(kClosedText);
    return HandshakeStep();
}

// The session made here carries no connection; it exists so that CheckServerSetting can read the
// cipher list. A missing certificate or key is thus reported now and not when the first client
// arrives. The plain socket listens first because PreparationSSL needs an open handle.
void CSSLSocket::listen() {
    socket_->listen();
    std::lock_guard guard(lock_);
    FreeSession();
    PreparationSSL();
    CheckServerSetting();
}

std::unique_ptr<CSocketInterface> CSSLSocket::accept() {
    std::unique_ptr<CSocketInterface> accepted = socket_->accept();
    if (!accepted) return nullptr;
    std::unique_ptr<CSSLSocket> tls(new CSSLSocket(ctx_, std::move(accepted), nonBlocking_));
    // CheckCert will read these flags from the new socket during its handshake, so they are copied
    // as they stand now; later changes to the listener do not reach it.
    tls->skipCertCheck_ = skipCertCheck_.load();
    tls->reservedCertFlag_ = reservedCertFlag_.load();
    tls->acceptTimeErrors_ = acceptTimeErrors_.load();
    return tls;
}

// Ends the session and resets its flags for the next one. Callers hold lock_, except in the
// constructor, where nobody else can know the object yet. It may be called without a session.
void CSSLSocket::FreeSession() {
    if (ssl_) {
        // The close_notify is sent only on a session that finished its handshake and had no fatal
        // error. Its result is ignored, as the peer's answer is not waited for.
        if (handshakeDone_ && !failed_) SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    handshakeDone_ = false;
    failed_ = false;
    pendingWrite_ = 0;
}

void CSSLSocket::close() {
    {
        std::lock_guard guard(lock_);
        FreeSession();
    }
    // This comes after FreeSession because the close_notify still has to go out through the
    // handle.
    socket_->close();
}

// On an accepted socket the first calls drive the server handshake and return -1 until it is done,
// so the owner must keep receiving before it may send. On a client the handshake has to be
// finished already.
int CSSLSocket::recv(char* buffer, int size) {
    std::lock_guard guard(lock_);
    if (!ssl_ || (!handshakeDone_ && !server_))
        throw CSSLSocketException("CSSLSocket::recv : SSLSocket was closed");
    ERR_clear_error();
    if (!handshakeDone_) {
        int result = SSL_accept(ssl_);
        if (result > 0) {
            try {
                CheckCert();
            } catch (...) {
                failed_ = true;
                FreeSession();
                throw;
            }
            handshakeDone_ = true;
            // No user data has been read at this point, so the finished handshake is reported like
            // an empty read and the caller comes back.
            return -1;
        }
        int error = SSL_get_error(ssl_, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_ACCEPT)
            return -1;
        failed_ = true;
        throw CSSLSocketException("CSSLSocket::recv : SSL_accept Error occurred", error);
    }
    if (size <= 0) return 0;
    int received = SSL_read(ssl_, buffer, size);
    if (received > 0) return received;
    int error = SSL_get_error(ssl_, received);
    switch (error) {
        case SSL_ERROR_ZERO_RETURN:
            // failed_ stays false here: the peer ended its side in an orderly way, and close may
            // still answer with a close_notify.
            throw CTcpClosedException("CSSLSocket::recv : It was closed");
        case SSL_ERROR_NONE:
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return -1;
        default:
            failed_ = true;
            throw CSSLSocketException("CSSLSocket::recv : Recv Error occurred", error);
    }
}

int CSSLSocket::send(const char* buffer, int size) {
    std::lock_guard guard(lock_);
    // Writing before the handshake was checked would let OpenSSL finish it unchecked.
    if (!ssl_ || !handshakeDone_) throw CSSLSocketException("CSSLSocket::send : SSLSocket was closed");
    if (size <= 0) return 0;
    return WriteLocked(buffer, size);
}

// Writes under the caller's lock_. After a -1 OpenSSL holds a record already made, and the next
// SSL_write must offer at least as many bytes with the same start. The context's mode lets their
// address change, so only the count is kept, in pendingWrite_.
int CSSLSocket::WriteLocked(const char* buffer, int size) {
    ERR_clear_error();
    int sent = SSL_write(ssl_, buffer, size);
    if (sent > 0) {
        pendingWrite_ = 0;
        return sent;
    }
    int error = SSL_get_error(ssl_, sent);
    if (error == SSL_ERROR_NONE || error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        pendingWrite_ = static_cast<size_t>(size);
        return -1;
    }
    failed_ = true;
    throw CSSLSocketException("CSSLSocket::send : Send Error occurred", error);
}

// Joins small pieces into one record, so that a short header and its body need not become two
// records and two writes. It may send less than was offered; the caller goes on from the count
// returned.
int CSSLSocket::sendGather(const SendPiece* pieces, int count) {
    std::lock_guard guard(lock_);
    if (!ssl_ || !handshakeDone_) throw CSSLSocketException("CSSLSocket::send : SSLSocket was closed");
    int first = 0;
    while (first < count && pieces[first].size == 0) ++first;
    if (first == count) return 0;
    size_t total = 0;
    for (int i = first; i < count; ++i) total += pieces[i].size;
    // Pieces of 100 and 20000 bytes give want = 16384: all of the first and 16284 of the second.
    // After a -1 the former size is offered again: with 5000 pending, pieces that have grown to
    // 9000 still give 5000.
    size_t want = std::min(pendingWrite_ != 0 ? pendingWrite_ : kRecordPlainMax, total);
    // A piece that holds the whole record goes out from where it lies.
    if (pieces[first].size >= want) return WriteLocked(pieces[first].data, static_cast<int>(want));
    // The buffer normally grows once, to a full record, and is then reused. It goes beyond that
    // only to repeat a larger write that send left pending.
    if (stage_.size() < want) stage_.resize(std::max(want, kRecordPlainMax));
    size_t staged = 0;
    for (int i = first; i < count && staged < want; ++i) {
        size_t take = std::min(pieces[i].size, want - staged);
        std::memcpy(stage_.data() + staged, pieces[i].data, take);
        staged += take;
    }
    return WriteLocked(stage_.data(), static_cast<int>(staged));
}

bool CSSLSocket::hasPendingData() const {
    std::lock_guard guard(lock_);
    // Until the handshake has passed its check there is nothing to report, since recv would hand
    // out no data.
    return ssl_ && handshakeDone_ && SSL_pending(ssl_) > 0;
}

SSLCertData CSSLSocket::getPeerCertData() const {
    std::lock_guard guard(lock_);
    return peerCert_;
}

// Decides whether the peer is accepted, after the handshake and before handshakeDone_ is set; it
// returns quietly or throws. With skipCertCheck_ set only the cipher is looked at, and peerCert_
// is not filled.
void CSSLSocket::CheckCert() {
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
    if (!cipher) throw CSSLSocketException("CSSLSocket::CheckCert : SSL_get_current_cipher() fail");
    if (skipCertCheck_) return;
    X509* cert = SSL_get0_peer_certificate(ssl_);
    if (!cert)
        throw CSSLCertException("CSSLSocket::CheckCert : SSL_get_peer_certificate() failed", LastErrorCode());
    // Filled before the checks so that the exceptions below can carry the record. The name is
    // compared before the chain result, so when both fail the caller sees KIND_COMMON_NAME.
    peerCert_ = GetPeerCertificateData(cert, cipher);
    // Compared with its length: a name with a NUL inside never passes for a shorter host.
    if (!qv::platform::EqualsNoCase(peerCert_.subject.commonName, socket_->getHost()))
        throw CSSLVerifyException("CSSLSocket::CheckCert : CommonName don't match",
                                  CSSLVerifyException::KIND_COMMON_NAME, peerCert_);
    long result = SSL_get_verify_result(ssl_);
    if (result == X509_V_OK) return;
    if (IsTimeError(result) && acceptTimeErrors_) return;
    throw CSSLVerifyException("CSSLSocket::CheckCert : SSL_get_verify_result fail",
                              IsTimeError(result) ? CSSLVerifyException::KIND_VALIDITY_TIME
                                                  : CSSLVerifyException::KIND_VERIFY_RESULT,
                              peerCert_);
}

// Copies what the record needs into plain values, so that it stays valid after the session and its
// certificate are freed.
SSLCertData CSSLSocket::GetPeerCertificateData(X509* cert, const SSL_CIPHER* cipher) {
    SSLCertData data;
    FillName(X509_get_subject_name(cert), data.subject);
    FillName(X509_get_issuer_name(cert), data.issuer);
    const ASN1_TIME* notBefore = X509_get0_notBefore(cert);
    if (!notBefore)
        throw CSSLCertException("CSSLSocket::GetPeerCertificateData : X509_get_notBefore failed",
                                LastErrorCode());
    data.notBefore = ReadCertTime(notBefore);
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
    if (!notAfter)
        throw CSSLCertException("CSSLSocket::GetPeerCertificateData : X509_get_notAfter failed",
                                LastErrorCode());
    data.notAfter = ReadCertTime(notAfter);

    const char* digestName = nullptr;
    // AEAD suites have no separate MAC and give NID_undef, so their fingerprint stays zero, as it
    // does for SHA-256 MACs. An MD5 digest fills 16 of the 20 bytes and leaves the last 4 at zero.
    int mac = cipher ? SSL_CIPHER_get_digest_nid(cipher) : NID_undef;
    if (mac == NID_md5) digestName = "MD5";
    if (mac == NID_sha1) digestName = "SHA1";
    const EVP_MD* digest = digestName ? EVP_get_digestbyname(digestName) : nullptr;
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (digest && X509_digest(cert, digest, bytes, &length))
        std::copy_n(bytes, std::min<size_t>(length, data.fingerprint.size()), data.fingerprint.begin());
    ERR_clear_error();
    return data;
}

// Tries the list on a scratch context, so a bad one never touches ctx_. The TLS 1.3 suites are
// there whatever the list says and would make any accepted list look usable, so they are left out
// of the count: 0x1301 >> 8 is 0x13, 0xC02F >> 8 is 0xC0.
bool CSSLSocket::CheckCipher(const std::string& cipherList) {
    if (cipherList.empty()) return false;
    std::unique_ptr<SSL_CTX, CtxDeleter> scratch(SSL_CTX_new(TLS_method()));
    if (!scratch) return false;
    ConfigureContext(scratch.get());
    int usable = 0;
    if (SSL_CTX_set_cipher_list(scratch.get(), cipherList.c_str())) {
        if (SSL* ssl = SSL_new(scratch.get())) {
            if (STACK_OF(SSL_CIPHER)* ciphers = SSL_get1_supported_ciphers(ssl)) {
                for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i)
                    if ((SSL_CIPHER_get_protocol_id(sk_SSL_CIPHER_value(ciphers, i)) >> 8) !=
                        kTls13SuitePrefix)
                        ++usable;
                // Only the stack is freed; the cipher entries belong to OpenSSL.
                sk_SSL_CIPHER_free(ciphers);
            }
            SSL_free(ssl);
        }
    }
    ERR_clear_error();
    return usable > 0;
}

bool CSSLSocket::SetCipher(const std::string& cipherList) {
    if (!CheckCipher(cipherList)) throw CSSLSocketException("CSSLSocket::SetCipher : CheckCipher() fail");
    if (!SSL_CTX_set_cipher_list(ctx_.get(), cipherList.c_str()))
        throw CSSLSocketException("CSSLSocket::SetCipher : SSL_CTX_set_cipher_list() fail", LastErrorCode());
    return true;
}

bool CSSLSocket::SetCACertString(const std::string& caCerts) {
    // The kinds as used here: 0 is a file, 1 is a directory, and -1 means that the string is the
    // PEM text itself.
    int kind = Util::CUtil::GetPathKind(caCerts);
    if (kind != -1) {
        OwnStore();
        if (!SSL_CTX_load_verify_locations(ctx_.get(), kind == 0 ? caCerts.c_str() : nullptr,
                                           kind == 1 ? caCerts.c_str() : nullptr))
            throw CSSLCertException("CSSLSocket::SetCACertString : SSL_CTX_load_verify_locations() fail",
                                    LastErrorCode());
        // Set only on success. After a failed load, the next PreparationSSL falls back to the
        // platform's store.
        caGiven_ = true;
        return true;
    }

    // Everything is read before anything is added: a broken text changes nothing.
    BioPtr bio = OpenPem(caCerts, kind);
    std::vector<X509Ptr> certs;
    ERR_clear_error();
    while (bio) {
        X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr));
        if (!cert) break;
        certs.push_back(std::move(cert));
    }
    // The loop stops both at the end of the text and at a damaged block; only the error left in
    // the queue tells them apart, so it is read before the queue is cleared.
    bool clean = PemEndedCleanly();
    ERR_clear_error();
    if (!clean || certs.empty())
        throw CSSLCertException("CSSLSocket::SetCACertString : PEM_read_bio_X509() fail");

    // Repeated calls add to the same store. It takes its own reference to each certificate, so the
    // vector may free its own afterwards.
    X509_STORE* store = OwnStore();
    for (const X509Ptr& cert : certs)
        if (!X509_STORE_add_cert(store, cert.get()))
            throw CSSLCertException("CSSLSocket::SetCACertString : X509_STORE_add_cert() fail",
                                    LastErrorCode());
    caGiven_ = true;
    ERR_clear_error();
    return true;
}

// Returns a store that this socket alone may change; the context owns it and the caller must not
// free it. The platform's store is shared with other sockets, so it is exchanged for an empty one
// and never added to.
X509_STORE* CSSLSocket::OwnStore() {
    if (defaultPathsLoaded_) {
        // The platform's certificates went in for an earlier connect: they give way.
        X509_STORE* fresh = X509_STORE_new();
        if (!fresh) throw CSSLSocketException("CSSLSocket: X509_STORE_new() error.");
        SSL_CTX_set_cert_store(ctx_.get(), fresh);
        defaultPathsLoaded_ = false;
    }
    return SSL_CTX_get_cert_store(ctx_.get());
}

// The first certificate in the text becomes the socket's own, and those after it are sent along as
// its chain, so their order matters. When changing a pair, this goes before SetKeyString: OpenSSL
// refuses a key that does not fit the certificate already set.
bool CSSLSocket::SetCertString(const std::string& cert) {
    int kind = Util::CUtil::GetPathKind(cert);
    if (kind == 1) throw CSSLCertException("CSSLSocket::SetCertString : Not File Name");
    BioPtr bio = OpenPem(cert, kind);
    ERR_clear_error();
    X509Ptr first(bio ? PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
    if (!first) {
        ERR_clear_error();
        throw CSSLCertException("CSSLSocket::SetCertString : PEM_read_bio_X509() fail");
    }
    X509_free(ownCert_);
    ownCert_ = first.release();
    if (!SSL_CTX_use_certificate(ctx_.get(), ownCert_) || ERR_peek_error() != 0) {
        X509_free(ownCert_);
        ownCert_ = nullptr;
        ERR_clear_error();
        throw CSSLSetCertKeyException("CSSLSocket::SetCertString : SSL_CTX_use_certificate() fail");
    }
    // Otherwise the chain of an earlier certificate would be sent with the new one.
    SSL_CTX_clear_extra_chain_certs(ctx_.get());
    const char* chainFailure = "CSSLSocket::SetCertString : SSL_CTX_add_extra_chain_cert() fail";
    while (X509Ptr next{PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr)}) {
        // The context takes ownership only on success; on failure next still frees the
        // certificate.
        if (!SSL_CTX_add_extra_chain_cert(ctx_.get(), next.get())) {
            ERR_clear_error();
            throw CSSLSetCertKeyException(chainFailure);
        }
        (void)next.release();  // the context owns it now
    }
    bool clean = PemEndedCleanly();
    ERR_clear_error();
    if (!clean) throw CSSLSetCertKeyException(chainFailure);
    return true;
}

bool CSSLSocket::SetKeyString(const std::string& key) {
    int kind = Util::CUtil::GetPathKind(key);
    if (kind == 1) throw CSSLCertException("CSSLSocket::SetKeyString : Not File Name");
    BioPtr bio = OpenPem(key, kind);
    ERR_clear_error();
    EVP_PKEY* parsed = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr;
    if (!parsed) {
        ERR_clear_error();
        throw CSSLSetCertKeyException("CSSLSocket::SetKeyString : PEM_read_bio_PrivateKey() fail");
    }
    // The context holds its own reference to the former key, so freeing this one does not pull it
    // from under the context.
    EVP_PKEY_free(ownKey_);
    ownKey_ = parsed;
    if (!SSL_CTX_use_PrivateKey(ctx_.get(), ownKey_)) {
        ERR_clear_error();
        throw CSSLSetCertKeyException("CSSLSocket::SetKeyString : SSL_CTX_use_PrivateKey() fail");
    }
    ERR_clear_error();
    return true;
}

// Goes through the suites that the listening session offers and settles what they need, each need
// once; the loop ends as soon as both are settled. The DH setting goes on ctx_ and not on ssl_,
// because accept makes its sessions from the context.
void CSSLSocket::CheckServerSetting() {
    STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(ssl_);
    if (!ciphers) throw CSSLSetCertKeyException("CSSLSocket::CheckServerSetting() : SSL_get_ciphers() fail");
    bool dhSettled = false;
    bool certSettled = false;
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers) && !(dhSettled && certSettled); ++i) {
        const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
        // TLS 1.3 suites name no fixed key exchange or authentication, so they match neither test
        // and fall to the certificate branch.
        bool ephemeralDh = SSL_CIPHER_get_kx_nid(cipher) == NID_kx_dhe;
        bool anonymous = SSL_CIPHER_get_auth_nid(cipher) == NID_auth_null;
        if (ephemeralDh || anonymous) {
            // The built-in groups of RFC 7919, sized to the suite: never a weak prime.
            if (!dhSettled && !SSL_CTX_set_dh_auto(ctx_.get(), 1))
                throw CSSLSetCertKeyException("CSSLSocket::CheckServerSetting() : SSL_CTX_set_tmp_dh() fail");
            dhSettled = true;
        } else if (!certSettled) {
            if (!ownCert_ || !ownKey_)
                throw CSSLSetCertKeyException(
                    "CSSLSocket::CheckServerSetting() : Certificate or Private key are Unestablished");
            certSettled = true;
        }
    }
}

}  // namespace Kvor::Net
