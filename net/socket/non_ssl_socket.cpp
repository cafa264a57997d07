/*
 * Opens, accepts and uses a TCP connection, directly or through an HTTP proxy's CONNECT tunnel.
 * connect resolves the target, tries its addresses in turn and then exchanges requests and replies
 * until the proxy answers 200; on a non-blocking socket it can return false, and waitConnect
 * carries on step by step from stage_. A 407 reply is stored in proxyResponse_, from which the
 * next request's credentials are made, on a new connection or, during NTLM, on the same one.
 * Replies are peeked at before bytes are taken, so tunnel data stays queued for recv. setHostPort
 * has to come before connect or listen.
 */
#include "net/socket/non_ssl_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "net/proxy/basic_auth.h"
#include "net/proxy/digest_auth.h"
#include "net/proxy/ntlm_auth.h"
#include "net/proxy/proxy_auth.h"
#include "net/socket/proxy_dialogue.h"
#include "net/socket/socket_selector.h"
#include "platform/base/unique_fd.h"

namespace Kvor::Net {
namespace {

using qv::platform::UniqueFd;

constexpr int kSocketBufferBytes = 65535;
// The pieces one gathered send takes; the rest wait for the next call.
constexpr int kGatherPiecesMax = 128;
// Two requests: the first, and the one that answers the proxy's challenge.
constexpr int kProxyAttempts = 2;
// Every request of a connect, NTLM's extra round trip included.
constexpr int kProxyRoundsMax = 4;
constexpr size_t kBodyPiece = 1024;
constexpr size_t kBodyLineMax = 1024;
constexpr const char* kClosedText = "TCP Coennection Closed.";
constexpr const char* kErrorStatusText = "Return error status code from proxy";

// Frees the getaddrinfo list on each way out of a function, exceptions included.
struct AddrInfoList {
    addrinfo* head = nullptr;
    ~AddrInfoList() {
        if (head) ::freeaddrinfo(head);
    }
};

void SetFdNonBlocking(int fd, bool on) {
    // The flags are read first so that changing O_NONBLOCK leaves the others as they were.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return;
    ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Returns the ready events, 0 on time-out, or POLLERR when poll itself fails. A signal restarts
// the wait with the time left, and a negative time counts as 0, not as endless.
int PollOne(int fd, short events, int milliseconds) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    pollfd p{fd, events, 0};
    while (true) {
        // Rounded up: with 0.4 ms left poll waits 1 ms, where 0 would end the wait too early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
        if (ready > 0) return p.revents;
        if (ready == 0) return 0;
        if (errno != EINTR) return POLLERR;
    }
}

// A blocking connect bounded in time: the kernel's own limit is minutes.
bool ConnectBounded(int fd, const sockaddr* address, socklen_t length, int milliseconds) {
    SetFdNonBlocking(fd, true);
    bool connected = ::connect(fd, address, length) == 0;
    // After EINTR the connect goes on in the kernel, so it is waited for like EINPROGRESS and not
    // called again.
    if (!connected && (errno == EINPROGRESS || errno == EINTR)) {
        int revents = PollOne(fd, POLLOUT, milliseconds);
        // Writable means that the attempt has ended, not that it worked; SO_ERROR tells which.
        int error = 0;
        socklen_t size = sizeof error;
        connected = (revents & POLLOUT) && !(revents & POLLERR) &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    SetFdNonBlocking(fd, false);
    return connected;
}

}  // namespace

// Wraps a connection that is already up. With STAGE_TCP and no proxy set, waitConnect returns 1 at
// once.
CNonSSLSocket::CNonSSLSocket(SocketHandle accepted, bool nonBlocking)
    : fd_(accepted), nonBlocking_(nonBlocking), stage_(STAGE_TCP) {
    authState_.digestNonceCount = 0;
}

CNonSSLSocket::~CNonSSLSocket() { close(); }

void CNonSSLSocket::setHostPort(const std::string& host, uint16_t port) {
    host_ = host;
    port_ = port;
}

void CNonSSLSocket::setProxy(const std::string& host, uint16_t port, const std::string& user,
                             const std::string& password) {
    proxyHost_ = host;
    proxyPort_ = port;
    proxyUser_ = user;
    proxyPassword_ = password;
}

// The host becomes part of the request, so it is checked before a connection is opened and again
// before sending, as setHostPort may have changed it in between.
void CNonSSLSocket::CheckConnectTarget(const char* where) const {
    if (!IsValidConnectHost(host_))
        throw CNonSSLSocketException(std::string(where) + " : Host is not valid in a proxy request");
}

bool CNonSSLSocket::connect() {
    if (host_.empty() || port_ == 0)
        throw CNonSSLSocketException("CNonSSLSocket::connect : Host or Port is not set");
    if (hasProxy()) CheckConnectTarget("CNonSSLSocket::connect");
    // An empty response makes SendProxyConnect leave out credentials, so a challenge from an
    // earlier connect must not survive here.
    proxyResponse_.clear();
    close();
    requestSent_ = false;
    proxyRetry_ = 0;
    try {
        tcpConnect();
    } catch (const CASyncScoketException&) {
        return false;
    }
    if (!hasProxy()) return true;

    int status = 0;
    int attempts = 0;
    // With NTLM the plain request gets 407 (attempts 1), the negotiate message gets 407 while
    // ntlmInProgress is set (still 1), and the authenticate message gets 200 or a 407 that makes
    // it 2. The round limit ends the loop if the proxy keeps NTLM going.
    for (int round = 0; round < kProxyRoundsMax && attempts < kProxyAttempts; ++round) {
        if (fd_ == INVALID_SOCKET_HANDLE) tcpConnect();  // a 407 closed the last connection
        if (!requestSent_) SendProxyConnect();
        status = RecvProxyConnect(proxyReadTimeoutMs_);
        if (status == 200) return true;
        // NTLM's challenge comes on a kept connection and is no failed attempt.
        if (!(status == 407 && authState_.ntlmInProgress)) ++attempts;
    }
    std::string message = std::string("CNonSSLSocket::connect : ") + kErrorStatusText;
    if (status == 407) throw CProxyAuthException(message, 407);
    throw CProxyReturnCodeException(message, status);
}

void CNonSSLSocket::tcpConnect() {
    // The preset address replaces a lookup of host_ on a direct connection. With a proxy, the
    // proxy is the TCP peer and host_ travels in the CONNECT request.
    bool numeric = !hasProxy() && !connectAddress_.empty();
    const std::string& target = hasProxy() ? proxyHost_ : numeric ? connectAddress_ : host_;
    uint16_t port = hasProxy() ? proxyPort_ : port_;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (numeric) hints.ai_flags = AI_NUMERICHOST;
    AddrInfoList list;
    if (::getaddrinfo(target.c_str(), std::to_string(port).c_str(), &hints, &list.head) != 0 || !list.head)
        throw CNonSSLSocketException("CNonSSLSocket::tcpConnect : getaddrinfo failed");
    // The addresses are copied because the list is freed on return, while waitConnect may come
    // back later for the next one.
    candidates_.clear();
    for (addrinfo* ai = list.head; ai; ai = ai->ai_next) {
        // Keeps the memcpy below within sockaddr_storage.
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Candidate candidate{ai->ai_family, ai->ai_socktype, ai->ai_protocol, {}, ai->ai_addrlen};
        std::memcpy(&candidate.address, ai->ai_addr, ai->ai_addrlen);
        candidates_.push_back(candidate);
    }
    ConnectNextCandidate("CNonSSLSocket::tcpConnect : connect() error");
}

// failure starts as the caller's text and is replaced by that of the latest failed address, so the
// final exception names the last cause. With a proxy it carries code 499.
void CNonSSLSocket::ConnectNextCandidate(std::string failure) {
    while (!candidates_.empty()) {
        Candidate candidate = candidates_.front();
        // Removed before it is tried, so that a later call from waitConnect starts at the address
        // after it.
        candidates_.pop_front();
        const auto* address = reinterpret_cast<const sockaddr*>(&candidate.address);
        UniqueFd fd(::socket(candidate.family, candidate.type | SOCK_CLOEXEC, candidate.protocol));
        if (!fd.Valid()) {
            failure = "CNonSSLSocket::tcpConnect : socket open error";
            continue;
        }
        try {
            totMeasures(fd.Get());
        } catch (const CNonSSLSocketException& e) {
            failure = e.GetMessage();
            continue;
        }
        if (nonBlocking_) {
            SetFdNonBlocking(fd.Get(), true);
            if (::connect(fd.Get(), address, candidate.length) != 0) {
                if (errno == EINPROGRESS || errno == EINTR) {
                    // waitConnect finishes it, or moves on to the next address.
                    fd_ = fd.Release();
                    // STAGE_NONE together with a valid fd_ marks a connect in progress, which
                    // waitConnect times from attemptStart_.
                    stage_ = STAGE_NONE;
                    attemptStart_ = std::chrono::steady_clock::now();
                    throw CASyncScoketException(
                        "CNonSSLSocket::tcpConnect : connect() WSAEWOULDBLOCK(Wins) or EINPROGRESS(Linux)");
                }
                failure = "CNonSSLSocket::tcpConnect : connect() error";
                continue;
            }
        } else if (!ConnectBounded(fd.Get(), address, candidate.length, TCP_CONNECT_TIMEOUT_MS)) {
            failure = "CNonSSLSocket::tcpConnect : connect() error";
            continue;
        }
        fd_ = fd.Release();
        stage_ = STAGE_TCP;
        return;
    }
    if (hasProxy()) throw CProxyReturnCodeException(failure, 499);
    throw CNonSSLSocketException(failure);
}

// Called before connect or listen, because the receive buffer size affects the window scaling
// agreed in the TCP handshake. TCP_NODELAY lets small writes go out without being held back to be
// joined.
void CNonSSLSocket::totMeasures(SocketHandle fd) {
    int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        throw CNonSSLSocketException("CNonSSLSocket::totMeasures : setsockopt( TCP_NODELAY ) error");
    int size = kSocketBufferBytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
        throw CNonSSLSocketException("CNonSSLSocket::totMeasures : setsockopt( SO_RCVBUF ) error");
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0)
        throw CNonSSLSocketException("CNonSSLSocket::totMeasures : setsockopt( SO_SNDBUF ) error");
}

void CNonSSLSocket::SendProxyConnect() {
    CheckConnectTarget("CNonSSLSocket::SendProxyConnect");
    // Made before the request is built: GenerateAuthLine can change ntlmInProgress, which
    // BuildProxyConnectRequest then receives.
    std::string authLine = proxyResponse_.empty() ? std::string() : GenerateAuthLine();
    SendAll(BuildProxyConnectRequest(host_, port_, authLine, authState_.ntlmInProgress));
    requestSent_ = true;
}

// Loops because send may take part of the data, or return -1 when a non-blocking socket's buffer
// is full. Each wait gets the whole time limit, so it bounds one stall and not the total.
void CNonSSLSocket::SendAll(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        int n = send(data.data() + sent, static_cast<int>(std::min<size_t>(data.size() - sent, INT_MAX)));
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        int revents = PollOne(fd_, POLLOUT, proxyReadTimeoutMs_);
        if (!(revents & POLLOUT) || (revents & POLLERR))
            throw CNonSSLSocketException("CNonSSLSocket::send : Send Error occurred");
    }
}

int CNonSSLSocket::RecvProxyConnect(int milliseconds) {
    CSocketSelector selector;
    selector.Add(this, CSocketSelector::EVENT_READ);
    int event = 0;
    // The selector takes seconds and microseconds: 1500 ms becomes 1 and 500000.
    if (!selector.Wait(milliseconds / 1000, (milliseconds % 1000) * 1000L, &event))
        throw CNonSSLSocketException("CNonSSLSocket::RecvProxyConnect : Proxy Read Timeout or Error");
    // Cleared before the reply is read, so that the next round sends a new request.
    requestSent_ = false;
    return AnalyzeProxyResponse();
}

// True also for an error or hang-up, so that the read after it reports the cause; failed lets a
// caller tell an error apart first.
bool CNonSSLSocket::WaitReadable(int milliseconds, bool* failed) {
    int revents = PollOne(fd_, POLLIN, milliseconds);
    if (failed) *failed = (revents & (POLLERR | POLLNVAL)) != 0;
    return revents != 0;
}

// Like recv, but the bytes stay queued. size must be above 0, since a result of 0 is taken for a
// closed connection.
int CNonSSLSocket::PeekSome(char* buffer, int size) {
    if (fd_ == INVALID_SOCKET_HANDLE)
        throw CNonSSLSocketException("CNonSSLSocket::recv : It was Invalid Socket");
    while (true) {
        ssize_t n = ::recv(fd_, buffer, static_cast<size_t>(size), MSG_PEEK);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) throw CTcpClosedException("CNonSSLSocket::recv : It was closed");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        throw CNonSSLSocketException("CNonSSLSocket::recv : Recv Error occurred");
    }
}

// Takes count bytes that a peek has shown to be there.
void CNonSSLSocket::ConsumeExactly(size_t count, std::string* keep) {
    char buffer[kBodyPiece];
    while (count > 0) {
        // Asking for no more than count keeps the read out of the data that follows. A null keep
        // drops the bytes.
        int n = recv(buffer, static_cast<int>(std::min(count, sizeof buffer)));
        if (n < 0) {
            WaitReadable(proxyReadTimeoutMs_);
            continue;
        }
        if (keep) keep->append(buffer, static_cast<size_t>(n));
        count -= static_cast<size_t>(n);
    }
}

// Returns 200 or 407; another status throws once the status line can be read. After a 407 the
// connection is closed unless an NTLM exchange is running.
int CNonSSLSocket::AnalyzeProxyResponse() {
    // The header is taken through its last byte and no further: the tunnel's data follows it.
    // Peeking first finds the end, so a reply split anywhere reads the same.
    std::string head;
    bool statusChecked = false;
    bool complete = false;
    char peek[kBodyPiece];
    while (!complete) {
        if (!WaitReadable(proxyReadTimeoutMs_))
            throw CNonSSLSocketException("CNonSSLSocket::AnalyzeProxyResponse : Proxy Read Timeout or Error");
        // Stays above 0, because a header that fills PROXY_HEADER_MAX without ending throws below.
        // After 32000 bytes, at most 768 more are asked for.
        size_t room = std::min(sizeof peek, PROXY_HEADER_MAX - head.size());
        int n = PeekSome(peek, static_cast<int>(room));
        if (n < 0) continue;
        std::string_view data(peek, static_cast<size_t>(n));
        // If 300 bytes are peeked and the header ends after 120, then 120 are taken and 180 stay
        // queued. Without an end all 300 are taken, and head gives the next search the bytes
        // before the new ones.
        std::optional<size_t> end = FindHeaderEnd(head, data);
        ConsumeExactly(end ? *end : data.size(), &head);
        complete = end.has_value();

        // A window of 0 means that the status cannot be judged yet. Checking it before the whole
        // header is in reports a refusal without waiting for the rest.
        size_t window = ProxyStatusWindow(head);
        if (!statusChecked && window > 0) {
            statusChecked = true;
            std::optional<int> status = ParseProxyStatus(std::string_view(head).substr(0, window));
            if (!status)
                throw CProxyConnectionException(
                    "CNonSSLSocket::AnalyzeProxyResponse : Not able to analyze a proxy response");
            std::string message = std::string("CNonSSLSocket::AnalyzeProxyResponse : ") + kErrorStatusText;
            if (*status != 200 && *status != 407) throw CProxyReturnCodeException(message, *status);
            if (*status == 407 && proxyUser_.empty()) throw CProxyAuthException(message, 407);
        }
        if (!complete && head.size() >= PROXY_HEADER_MAX)
            throw CProxyConnectionException(
                "CNonSSLSocket::AnalyzeProxyResponse : Proxy response header too long");
    }
    // close leaves this alone, so GenerateAuthLine can still read the challenge when the answer
    // goes out on a new connection.
    proxyResponse_ = head;
    int status = *ParseProxyStatus(std::string_view(head).substr(0, ProxyStatusWindow(head)));
    if (status == 407) {
        // NTLM answers its challenge on the same connection; the other schemes use a new one.
        if (authState_.ntlmInProgress)
            DiscardProxyResponseBody();
        else
            close();
    }
    return status;
}

std::string CNonSSLSocket::GenerateAuthLine() {
    // The challenge's views point into proxyResponse_, which must stay unchanged until the line is
    // made.
    std::optional<Proxy::AuthChallenge> challenge = Proxy::SelectAuthChallenge(proxyResponse_);
    if (!challenge)
        throw CProxyAuthException("CNonSSLSocket::GenerateAuthLine : Can't handle the authorization method");
    std::string line;
    switch (challenge->scheme) {
        case Proxy::AuthScheme::kNtlm:
            line = Proxy::GenerateNtlmLine(challenge->fromScheme, proxyUser_, proxyPassword_, authState_);
            break;
        case Proxy::AuthScheme::kDigest:
            // A proxy that dropped NTLM halfway is answered with what it offers now.
            authState_.ntlmInProgress = false;
            line = Proxy::GenerateDigestLine(challenge->line, proxyUser_, proxyPassword_,
                                             FormatConnectTarget(host_, port_), authState_);
            break;
        case Proxy::AuthScheme::kBasic:
            // If this stayed set, the next 407 would neither close the connection nor count as a
            // failed attempt.
            authState_.ntlmInProgress = false;
            line = Proxy::GenerateBasicLine(proxyUser_, proxyPassword_);
            break;
    }
    return "Proxy-Authorization: " + line;
}

// The next reply comes on the same connection, so body bytes left unread would be taken for the
// start of its header.
void CNonSSLSocket::DiscardProxyResponseBody() {
    ProxyBodyFraming framing = ParseProxyBodyFraming(proxyResponse_);
    switch (framing.kind) {
        case ProxyBodyFraming::Kind::kNone:
            return;
        case ProxyBodyFraming::Kind::kInvalid:
            throw CProxyConnectionException(
                "CNonSSLSocket::AnalyzeProxyResponse : Not able to analyze a proxy response");
        case ProxyBodyFraming::Kind::kLength:
            SkipBody(framing.length);
            return;
        case ProxyBodyFraming::Kind::kChunked:
            break;
    }
    while (true) {
        uint64_t size = ParseChunkSizeLine(ReadBodyLine());
        if (size == 0) break;
        SkipBody(size);
        ReadBodyLine();  // the line end after the chunk's data
    }
    while (!ReadBodyLine().empty()) {
        // trailer fields
    }
}

// One line of the body without its line end. Each read waits for the proxy, bounded in time.
std::string CNonSSLSocket::ReadBodyLine() {
    std::string line;
    char peek[kBodyPiece];
    while (true) {
        bool failed = false;
        if (!WaitReadable(proxyReadTimeoutMs_, &failed) || failed) throw CNonSSLSocketException(kClosedText);
        // The 1 added keeps the size above 0: after 1024 bytes a line feed may still come as byte
        // 1025, while another byte there makes the line too long.
        int n = PeekSome(peek, static_cast<int>(std::min(sizeof peek, kBodyLineMax + 1 - line.size())));
        if (n < 0) continue;
        std::string_view data(peek, static_cast<size_t>(n));
        size_t lf = data.find('\n');
        // Stops right after the line feed, since chunk data may follow it.
        ConsumeExactly(lf == std::string_view::npos ? data.size() : lf + 1, &line);
        if (lf != std::string_view::npos) break;
        if (line.size() > kBodyLineMax)
            throw CProxyConnectionException(
                "CNonSSLSocket::AnalyzeProxyResponse : Not able to analyze a proxy response");
    }
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void CNonSSLSocket::SkipBody(uint64_t count) {
    char buffer[kBodyPiece];
    while (count > 0) {
        bool failed = false;
        if (!WaitReadable(proxyReadTimeoutMs_, &failed) || failed) throw CNonSSLSocketException(kClosedText);
        // The smaller value is found in 64 bits before the cast, so a huge count cannot wrap. A
        // result of -1 leaves count as it is and the loop waits again.
        int n = recv(buffer, static_cast<int>(std::min<uint64_t>(count, sizeof buffer)));
        if (n > 0) count -= static_cast<uint64_t>(n);
    }
}

// Moves the connect on by one step: the TCP connect (STAGE_NONE), then with a proxy the CONNECT
// exchange (STAGE_TCP) up to STAGE_TUNNEL. Returns 1 when the connection can be used and -1 when
// it has to be called again; failures throw.
int CNonSSLSocket::waitConnect(int milliseconds) {
    if (stage_ == STAGE_TUNNEL || (stage_ == STAGE_TCP && !hasProxy())) return 1;
    if (fd_ == INVALID_SOCKET_HANDLE)
        throw CNonSSLSocketException("CNonSSLSocket::waitConnect : It was Invalid Socket");

    CSocketSelector selector;
    if (stage_ == STAGE_NONE) {
        selector.Add(this, CSocketSelector::EVENT_READ | CSocketSelector::EVENT_WRITE);
    } else {
        // requestSent_ stays set over calls that time out, so the request is not repeated while
        // its reply is awaited.
        if (!requestSent_) SendProxyConnect();
        selector.Add(this, CSocketSelector::EVENT_READ);
    }
    int event = 0;
    bool ready = selector.Wait(milliseconds / 1000, (milliseconds % 1000) * 1000L, &event) != nullptr;
    if (stage_ == STAGE_NONE) {
        // An address that refuses, or stays silent as long as a blocking connect would wait,
        // gives way to the next one, as in a blocking connect.
        bool timedOut = std::chrono::steady_clock::now() - attemptStart_ >
                        std::chrono::milliseconds(TCP_CONNECT_TIMEOUT_MS);
        bool failed = ready && event == CSocketSelector::EVENT_EXCEPTION;
        // With no address left to turn to, a slow attempt is not given up here and the caller goes
        // on waiting.
        if (!failed && !(timedOut && !candidates_.empty())) {
            if (!ready) return -1;
            stage_ = STAGE_TCP;
            // With a proxy the TCP connection is just the first half; the next call sends the
            // CONNECT request.
            return hasProxy() ? -1 : 1;
        }
        ::close(fd_);
        // Reset before the next attempt, which may throw: with the old value kept, close() would
        // close a descriptor number that may be in use elsewhere by then.
        fd_ = INVALID_SOCKET_HANDLE;
        try {
            ConnectNextCandidate(kClosedText);
        } catch (const CASyncScoketException&) {
            return -1;
        }
        return hasProxy() ? -1 : 1;
    }
    if (!ready) return -1;
    if (event == CSocketSelector::EVENT_EXCEPTION) throw CNonSSLSocketException(kClosedText);

    // The reply is already readable, so this wait is short, but reading the rest of the header can
    // block for up to proxyReadTimeoutMs_ per read.
    int status = RecvProxyConnect(1000);
    if (status == 200) {
        stage_ = STAGE_TUNNEL;
        return 1;
    }
    // The order of the tests matters: proxyRetry_ goes up just for a 407 outside NTLM. The first
    // makes it 1 and is answered, the second makes it 2 and throws.
    if (status == 407 && !authState_.ntlmInProgress && ++proxyRetry_ >= kProxyAttempts)
        throw CProxyAuthException(std::string("CNonSSLSocket::waitConnect : ") + kErrorStatusText, 407);
    // A connection kept for NTLM skips this. A closed one is reopened now; if that is still in
    // progress, stage_ is STAGE_NONE and the next call waits for it.
    if (status == 407 && fd_ == INVALID_SOCKET_HANDLE) {
        try {
            tcpConnect();
        } catch (const CASyncScoketException&) {
        }
    }
    return -1;
}

void CNonSSLSocket::listen() {
    if (host_.empty() || port_ == 0)
        throw CNonSSLSocketException("CNonSSLSocket::listen : Host or Port is not set");
    close();
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    AddrInfoList list;
    if (::getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &list.head) != 0 || !list.head)
        throw CNonSSLSocketException("CNonSSLSocket::listen : getaddrinfo failed");
    // The first address found is the one bound; unlike a connect, listen does not try the others.
    addrinfo* ai = list.head;
    UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd.Valid()) throw CNonSSLSocketException("CNonSSLSocket::listen : socket open error");
    totMeasures(fd.Get());
    // Set before bind, so that a restarted server can take the port while old connections linger
    // in TIME_WAIT.
    int on = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.Get(), ai->ai_addr, ai->ai_addrlen) != 0)
        throw CNonSSLSocketException("CNonSSLSocket::listen : bind() error");
    if (::listen(fd.Get(), SOMAXCONN) != 0)
        throw CNonSSLSocketException("CNonSSLSocket::listen : listen() error");
    if (nonBlocking_) SetFdNonBlocking(fd.Get(), true);
    fd_ = fd.Release();
}

std::unique_ptr<CSocketInterface> CNonSSLSocket::accept() {
    if (fd_ == INVALID_SOCKET_HANDLE) return nullptr;
    // Passed to accept4 because on Linux an accepted socket does not inherit O_NONBLOCK from the
    // listening one.
    int flags = SOCK_CLOEXEC | (nonBlocking_ ? SOCK_NONBLOCK : 0);
    int fd;
    do {
        fd = ::accept4(fd_, nullptr, nullptr, flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    // make_unique cannot reach the private constructor.
    return std::unique_ptr<CSocketInterface>(new CNonSSLSocket(fd, nonBlocking_));
}

// May be called repeatedly. The Digest counters are kept, as a 407 closes the connection in the
// middle of the exchange that uses them.
void CNonSSLSocket::close() {
    if (fd_ != INVALID_SOCKET_HANDLE) ::close(fd_);
    fd_ = INVALID_SOCKET_HANDLE;
    stage_ = STAGE_NONE;
    authState_.ntlmInProgress = false;
}

// Returns the bytes read, or -1 when a non-blocking socket has none. A result of 0 comes from a
// size of 0 or less, as the peer's close throws CTcpClosedException.
int CNonSSLSocket::recv(char* buffer, int size) {
    if (fd_ == INVALID_SOCKET_HANDLE)
        throw CNonSSLSocketException("CNonSSLSocket::recv : It was Invalid Socket");
    if (size <= 0) return 0;
    while (true) {
        ssize_t n = ::recv(fd_, buffer, static_cast<size_t>(size), 0);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) throw CTcpClosedException("CNonSSLSocket::recv : It was closed");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        throw CNonSSLSocketException("CNonSSLSocket::recv : Recv Error occurred");
    }
}

// May take fewer bytes than given; the caller has to send the rest, as SendAll does.
int CNonSSLSocket::send(const char* buffer, int size) {
    if (fd_ == INVALID_SOCKET_HANDLE)
        throw CNonSSLSocketException("CNonSSLSocket::send : It was Invalid Socket");
    if (size <= 0) return 0;
    while (true) {
        // MSG_NOSIGNAL: a peer that reset the connection gives an error here, never SIGPIPE.
        ssize_t n = ::send(fd_, buffer, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        throw CNonSSLSocketException("CNonSSLSocket::send : Send Error occurred");
    }
}

// Returns the bytes taken over all pieces together, which may end in the middle of one.
int CNonSSLSocket::sendGather(const SendPiece* pieces, int count) {
    if (fd_ == INVALID_SOCKET_HANDLE)
        throw CNonSSLSocketException("CNonSSLSocket::send : It was Invalid Socket");
    iovec vectors[kGatherPiecesMax];
    size_t total = 0;
    int used = 0;
    // Capping the total at INT_MAX makes the result fit the int returned, and skipped empty pieces
    // use up no slot.
    for (int i = 0; i < count && used < kGatherPiecesMax && total < INT_MAX; ++i) {
        if (pieces[i].size == 0) continue;
        size_t size = std::min<size_t>(pieces[i].size, INT_MAX - total);
        vectors[used++] = {const_cast<char*>(pieces[i].data), size};
        total += size;
    }
    if (used == 0) return 0;
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = static_cast<size_t>(used);
    while (true) {
        ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        throw CNonSSLSocketException("CNonSSLSocket::send : Send Error occurred");
    }
}

// host and port are written on success and left alone otherwise. The numeric flags avoid a name
// server lookup and make portText digits for stoul.
bool CNonSSLSocket::getPeerName(std::string& host, uint16_t& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    char hostText[NI_MAXHOST];
    char portText[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, hostText, sizeof hostText, portText,
                      sizeof portText, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return false;
    host = hostText;
    port = static_cast<uint16_t>(std::stoul(portText));
    return true;
}

// Works with or without an open socket: the flag also applies to later connect, listen and accept
// calls.
void CNonSSLSocket::setNonBlocking() {
    if (fd_ != INVALID_SOCKET_HANDLE) SetFdNonBlocking(fd_, true);
    nonBlocking_ = true;
}

}  // namespace Kvor::Net
