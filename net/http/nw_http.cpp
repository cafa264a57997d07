/*
 * Speaks HTTP/1.0 over the library's sockets, sending one request text and streaming the reply's
 * body into a file or a string. Request works under the request lock from its own copy of the
 * settings, so a proxy or TLS setter called meanwhile counts from the next request. For each
 * address Exchange connects, sends, opens the body target and reads, in that order; the target is
 * finished once, after the last attempt. Failures travel as exceptions up to Request, which turns
 * them into error numbers and closes the socket. Waiting is done in short slices with cancel
 * checks between them.
 */
#include "net/http/nw_http.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "net/http/http_reply.h"
#include "net/socket/proxy_dialogue.h"
#include "net/socket/socket_exception.h"
#include "net/socket/socket_factory.h"
#include "net/socket/socket_selector.h"
#include "net/socket/ssl_socket.h"
#include "net/socket/ssl_util.h"
#include "net/util/util.h"
#include "platform/base/error.h"
#include "platform/base/text.h"
#include "platform/base/unique_fd.h"

namespace Kvor::Util {
namespace {

using Clock = std::chrono::steady_clock;
using qv::platform::UniqueFd;

// A failure of the request itself, with its error number.
struct Failure {
    int32_t number;
    // Zero when no failed system call stands behind the failure.
    uint32_t systemError = 0;
};

// Frees the list on every way out of ResolveAddresses; head stays null until a lookup has stored
// one.
struct AddrInfoList {
    addrinfo* head = nullptr;
    ~AddrInfoList() {
        if (head) ::freeaddrinfo(head);
    }
};

// A path that can stand in a request line: no blank or control character.
bool IsValidRequestPath(const std::string& path) {
    // The path is copied into the request line as it stands. A blank would split that line, and a
    // CR LF would end it and turn the rest into header fields.
    return !path.empty() && path.front() == '/' && std::none_of(path.begin(), path.end(), [](char c) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass for a control
        // character; as unsigned it is 195 and is accepted.
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

bool IsSuccess(int result) { return result >= 200 && result <= 299; }

// The error number of the exception being handled while the request was exchanged.
int32_t ExchangeErrorNumber() {
    // Rethrows the exception in flight to sort it by type, so this may be called only from inside
    // a catch block; elsewhere the bare throw ends the program. Handlers are tried from top to
    // bottom: a base class has to stay below the classes derived from it.
    try {
        throw;
    } catch (const Failure& f) {
        return f.number;
    } catch (const Net::CProxyAuthException&) {
        return CHttpBase::HTTP_ERROR_PROXY_AUTH;
    } catch (const Net::CProxyConnectionException&) {
        return CHttpBase::HTTP_ERROR_PROXY_RETURN;
    } catch (const Net::CSSLCertException& e) {
        switch (e.GetCode()) {
            case Net::SSL_ERR_ALERT_UNKNOWN_CA:
                return CHttpBase::HTTP_ERROR_SSL_UNKNOWN_CA;
            case Net::SSL_ERR_ALERT_HANDSHAKE_FAILURE:
                return CHttpBase::HTTP_ERROR_SSL_HANDSHAKE;
            case Net::SSL_ERR_NO_CIPHERS_AVAILABLE:
                return CHttpBase::HTTP_ERROR_SSL_NO_CIPHERS;
            default:
                return CHttpBase::HTTP_ERROR_SSL_CERT;
        }
    } catch (const Net::CSSLVerifyException&) {
        return CHttpBase::HTTP_ERROR_SSL_CERT;
    } catch (const Net::CSSLSetCertKeyException&) {
        return CHttpBase::HTTP_ERROR_SET_CERT_KEY;
    } catch (const Net::CSSLSocketException&) {
        return CHttpBase::HTTP_ERROR_SSL_SOCKET;
    } catch (...) {
        // the plain socket's failures, a reply that breaks its framing, memory
        return CHttpBase::HTTP_ERROR_CONNECT;
    }
}

// The error number of the exception being handled while the TLS settings were applied.
int32_t SettingErrorNumber() {
    // Kept apart from ExchangeErrorNumber because the same types mean something else here: no
    // connection exists yet, so a certificate exception concerns a configured value and not the
    // peer's certificate.
    try {
        throw;
    } catch (const Net::CSSLCertException&) {
        return CHttpBase::HTTP_ERROR_SET_CERT;
    } catch (const Net::CSSLSetCertKeyException&) {
        return CHttpBase::HTTP_ERROR_SET_CERT_KEY;
    } catch (...) {
        return CHttpBase::HTTP_ERROR_SET_SSL;
    }
}

void CloseQuietly(Net::CSocketInterface& socket) {
    try {
        socket.close();
    } catch (...) {
        // the request's outcome is already known
    }
}

// The port is written only when it is not the scheme's default: 443 is left out for https but
// written for http, and 8080 is written for both.
std::string HostField(const std::string& host, uint16_t port, bool https) {
    std::string field = Net::FormatConnectHost(host);
    if (port != (https ? 443 : 80)) field += ":" + std::to_string(port);
    return field;
}

}  // namespace

// Request drives a target as Open, then Write for each piece, again for each attempt that gets
// that far, and Finish at the end. Finish also runs when no attempt reached Open, and it is called
// from a destructor, so it must cope with an unopened target and must not throw.
class CNwHttp::BodyTarget {
public:
    virtual ~BodyTarget() = default;
    // Called at the start of each attempt's reply.
    virtual void Open() = 0;
    virtual void Write(std::string_view bytes) = 0;
    // Called once after the last attempt.
    virtual void Finish() {}
    // Whether the bytes count as received (a GET's body).
    bool countReceived = true;
};

class CNwHttp::FileTarget : public CNwHttp::BodyTarget {
public:
    explicit FileTarget(const std::string& path) : path_(path) {}

    // Runs once the request has been sent, so a host that cannot be reached leaves an existing
    // file as it was. A further attempt empties the file again, which drops the partial body of
    // the one before. Missing folders are not created.
    void Open() override {
        file_.Reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!file_.Valid()) throw Failure{HTTP_ERROR_FILE_OPEN, qv::platform::Win32FromErrno(errno)};
    }

    // One call may write only part of the bytes, so the loop goes on with the rest. An interrupted
    // call is simply repeated.
    void Write(std::string_view bytes) override {
        while (!bytes.empty()) {
            ssize_t n = ::write(file_.Get(), bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw Failure{HTTP_ERROR_FILE_WRITE, qv::platform::Win32FromErrno(n < 0 ? errno : ENOSPC)};
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }

    void Finish() override { file_.Reset(); }

private:
    std::string path_;
    UniqueFd file_;
};

class CNwHttp::MemoryTarget : public CNwHttp::BodyTarget {
public:
    // append: the body is added to out as it comes; otherwise out gets the last attempt's body.
    MemoryTarget(std::string& out, bool append, size_t limit) : out_(out), append_(append), limit_(limit) {}

    // When appending, start_ marks where the reply begins, so that the caller's earlier text does
    // not count against the limit. Otherwise the pieces of a failed attempt are thrown away here.
    void Open() override {
        if (append_) {
            start_ = out_.size();
        } else {
            collected_.clear();
        }
    }

    void Write(std::string_view bytes) override {
        std::string& into = append_ ? out_ : collected_;
        size_t taken = into.size() - (append_ ? start_ : 0);
        // With a limit of 100, start_ at 40 and 130 bytes in out_, 90 are taken and 10 are left: a
        // piece of 10 fits, one of 11 throws. The min keeps the unsigned subtraction from wrapping
        // round.
        if (bytes.size() > limit_ - std::min(taken, limit_)) throw Failure{HTTP_ERROR_CONNECT};
        into.append(bytes);
    }

    // A GET's out is replaced even when the request failed: it then holds what the last opened
    // attempt gathered, or nothing.
    void Finish() override {
        if (!append_) out_ = std::move(collected_);
    }

private:
    std::string& out_;
    bool append_;
    size_t limit_;
    size_t start_ = 0;
    std::string collected_;
};

CNwHttp::CNwHttp(const std::string& proxyHost, uint16_t proxyPort, const std::string& proxyUser,
                 const std::string& proxyPassword)
    : CHttpBase(proxyHost, proxyPort, proxyUser, proxyPassword) {}

CNwHttp::~CNwHttp() { StopDownload(); }

int CNwHttp::GetToFile(const std::string& url, const std::string& fileName) {
    // Without a file name the body is read and dropped, but it still passes through memory and is
    // bound by the memory limit.
    if (fileName.empty()) {
        std::string scratch;
        return GetToString(url, scratch);
    }
    FileTarget target(fileName);
    return Request(url, nullptr, target);
}

int CNwHttp::GetToString(const std::string& url, std::string& out) {
    MemoryTarget target(out, false, memoryBodyLimit_);
    return Request(url, nullptr, target);
}

int CNwHttp::Post(const std::string& url, const std::string& body, std::string& out) {
    MemoryTarget target(out, true, memoryBodyLimit_);
    // Leaves the received counter to downloads; the size of a POST's reply does not show in it.
    target.countReceived = false;
    return Request(url, &body, target);
}

void CNwHttp::SetProxy(const std::string& host, uint16_t port, const std::string& user,
                       const std::string& password) {
    std::lock_guard guard(socketLock_);
    ChangeSettings([&](Settings& s) {
        s.proxyHost = host;
        s.proxyPort = port;
        s.proxyUser = user;
        s.proxyPassword = password;
    });
}

void CNwHttp::SetSkipCertCheck(bool skip) {
    ChangeSettings([&](Settings& s) { s.skipCertCheck = skip; });
}

void CNwHttp::SetReservedCertFlag(bool flag) {
    ChangeSettings([&](Settings& s) { s.reservedCertFlag = flag; });
}

void CNwHttp::SetAcceptTimeErrors(bool accept) {
    ChangeSettings([&](Settings& s) { s.acceptTimeErrors = accept; });
}

void CNwHttp::SetCipher(const std::string& cipherList) {
    Net::CSSLSocket().SetCipher(cipherList);
    ChangeSettings([&](Settings& s) { s.cipher = cipherList; });
}

void CNwHttp::SetCACertString(const std::string& caCerts) {
    Net::CSSLSocket().SetCACertString(caCerts);
    ChangeSettings([&](Settings& s) { s.caCert = caCerts; });
}

void CNwHttp::SetCertString(const std::string& cert) {
    Net::CSSLSocket().SetCertString(cert);
    ChangeSettings([&](Settings& s) { s.cert = cert; });
}

// Certificate and key are each tried on a scratch socket of their own, so whether they belong
// together cannot show in these setters. They first meet on one socket in MakeSocket.
void CNwHttp::SetKeyString(const std::string& key) {
    Net::CSSLSocket().SetKeyString(key);
    ChangeSettings([&](Settings& s) { s.key = key; });
}

void CNwHttp::SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds idle) {
    // Plain members that a running request reads without a lock, so they are to be set between
    // requests.
    connectTimeout_ = connect;
    idleTimeout_ = idle;
}

// Read when GetToString or Post builds its target; a change counts from the next such call.
void CNwHttp::SetMemoryBodyLimit(size_t bytes) { memoryBodyLimit_ = bytes; }

int CNwHttp::Request(const std::string& url, const std::string* postBody, BodyTarget& body) {
    std::lock_guard request(requestLock_);
    BeginRequest();
    // Declared after the lock and so destroyed before it: the target is finished on every return,
    // while other requests are still kept out.
    struct FinishAtEnd {
        BodyTarget& body;
        ~FinishAtEnd() { body.Finish(); }
    } finish{body};

    Settings settings = CopySettings();
    Target target;
    try {
        CUtil::AnalyzeURI(url, target.host, target.port, target.https, target.path);
    } catch (...) {
        SetError(HTTP_ERROR_URL);
        return RESULT_NO_STATUS;
    }
    // Without "://" find gives npos and the whole url is taken as the scheme, which the check
    // below then refuses.
    std::string scheme = qv::platform::ToLowerAscii(url.substr(0, url.find("://")));
    // The fragment is not sent to a server: "/a?b=1#top" becomes "/a?b=1". A path without '#' is
    // kept whole, as substr takes npos as its length.
    target.path = target.path.substr(0, target.path.find('#'));
    if ((scheme != "http" && scheme != "https") || !IsValidRequestPath(target.path) ||
        !Net::IsValidConnectHost(target.host)) {
        SetError(HTTP_ERROR_URL);
        return RESULT_NO_STATUS;
    }

    std::shared_ptr<Net::CSocketInterface> socket;
    try {
        socket = MakeSocket(target.https, settings);
    } catch (...) {
        SetError(SettingErrorNumber());
        return RESULT_NO_STATUS;
    }

    // Through a proxy the proxy resolves the name; directly each address is tried in turn,
    // the name staying the one the Host field and the certificate check use.
    socket->setHostPort(target.host, target.port);
    std::vector<std::string> addresses{std::string()};
    // When the lookup yields nothing the loop below does not run, and the error number set by
    // ResolveAddresses stands with RESULT_NO_STATUS.
    if (settings.proxyHost.empty()) addresses = ResolveAddresses(target);
    std::string requestText = BuildRequest(target, settings, postBody);

    int result = RESULT_NO_STATUS;
    for (const std::string& address : addresses) {
        socket->setConnectAddress(address);
        // Each attempt starts with a clean number. This also clears the one ResolveAddresses
        // leaves after skipping an address while others remain.
        SetError(HTTP_ERROR_NONE);
        bool sent = false;
        try {
            result = Exchange(*socket, requestText, body, sent);
        } catch (const CancelException&) {
            CloseQuietly(*socket);
            SetError(HTTP_ERROR_CANCELLED);
            return RESULT_NO_STATUS;
        } catch (const Failure& failure) {
            // Failures of the target, such as a full disk, arrive here as well as a reply that
            // breaks its framing.
            SetError(failure.number, failure.systemError);
            result = RESULT_NO_STATUS;
        } catch (...) {
            int32_t number = ExchangeErrorNumber();
            SetError(number);
            // A proxy's refusal that comes as an exception gives the same result as a reply with
            // status 407, so callers have one case to handle.
            result = number == HTTP_ERROR_PROXY_AUTH ? 407 : RESULT_NO_STATUS;
        }
        CloseQuietly(*socket);
        if (result == 407 && GetErrorNumber() == HTTP_ERROR_NONE) SetError(HTTP_ERROR_PROXY_AUTH);
        // Any other status lets a GET go on to the next address, and the last result counts. A 404
        // from the first address and a 200 from the second give 200; a 404 followed by a failed
        // connection gives RESULT_NO_STATUS.
        if (IsSuccess(result)) break;
        // A POST that may have reached the server is not sent again.
        if (postBody && sent) break;
    }
    return result;
}

std::shared_ptr<Net::CSocketInterface> CNwHttp::MakeSocket(bool https, const Settings& settings) {
    std::shared_ptr<Net::CSocketInterface> socket = Net::CreateSocket(https);
    {
        std::lock_guard guard(socketLock_);
        socket_ = socket;
        socket->setProxy(settings.proxyHost, settings.proxyPort, settings.proxyUser, settings.proxyPassword);
    }
    // Empty settings are not passed on, so the socket keeps its own defaults for them. What these
    // calls throw reaches Request, which sorts it with SettingErrorNumber.
    if (!settings.cert.empty()) socket->SetCertString(settings.cert);
    if (!settings.key.empty()) socket->SetKeyString(settings.key);
    if (!settings.cipher.empty()) socket->SetCipher(settings.cipher);
    if (!settings.caCert.empty()) socket->SetCACertString(settings.caCert);
    socket->SetSkipCertCheck(settings.skipCertCheck);
    socket->SetReservedCertFlag(settings.reservedCertFlag);
    socket->SetAcceptTimeErrors(settings.acceptTimeErrors);
    return socket;
}

std::vector<std::string> CNwHttp::ResolveAddresses(const Target& target) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the lookup may list the same address once for each type, and each
    // would be tried again.
    hints.ai_socktype = SOCK_STREAM;
    AddrInfoList list;
    std::vector<std::string> addresses;
    if (::getaddrinfo(target.host.c_str(), std::to_string(target.port).c_str(), &hints, &list.head) != 0) {
        SetError(HTTP_ERROR_CONNECT);
        return addresses;
    }
    // The addresses keep the resolver's order and become numeric text, so that no second lookup is
    // needed to connect. One that cannot be converted is skipped.
    for (addrinfo* ai = list.head; ai; ai = ai->ai_next) {
        char text[NI_MAXHOST];
        if (::getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
            SetError(HTTP_ERROR_CONNECT);
            continue;
        }
        addresses.emplace_back(text);
    }
    return addresses;
}

std::string CNwHttp::BuildRequest(const Target& target, const Settings& settings,
                                  const std::string* postBody) const {
    std::string host = HostField(target.host, target.port, target.https);
    std::string text;
    if (!postBody) {
        text = "GET " + target.path + " HTTP/1.0\r\n" + "User-Agent: " + settings.userAgent + "\r\n" +
               "Host: " + host + "\r\n" + "Cache-Control: " + CACHE_CONTROL + "\r\n\r\n";
        return text;
    }
    // Content-Length counts the bytes of the body appended after the blank line, so the two must
    // come from the same string. As the length is explicit, the body may hold zero bytes. Without
    // a configured type the Content-Type field is left out.
    text = "POST " + target.path + " HTTP/1.0\r\n" + "User-Agent: " + settings.userAgent + "\r\n" +
           "Content-Length: " + std::to_string(postBody->size()) + "\r\n" + "Host: " + host + "\r\n" +
           "Cache-Control: " + CACHE_CONTROL + "\r\n";
    if (!settings.contentType.empty()) text += "Content-Type: " + settings.contentType + "\r\n";
    text += "\r\n";
    text += *postBody;
    return text;
}

int CNwHttp::Exchange(Net::CSocketInterface& socket, const std::string& request, BodyTarget& body,
                      bool& sent) {
    CheckCancel();
    // One socket object serves all addresses, so each attempt has to start from a closed one.
    socket.close();
    Connect(socket);
    CheckCancel();
    // Set before the first byte goes out: a send that fails halfway may already have delivered
    // part of a POST, and Request must then not repeat it.
    sent = true;
    SendAll(socket, request);
    CheckCancel();
    body.Open();
    return ReadReply(socket, body);
}

// The event found is not looked at: the callers simply try their send or receive again after each
// slice. The slice of 100 ms is passed as 100 * 1000 = 100000 microseconds. The second check lets
// a cancel made during the wait take effect before the socket is used again.
void CNwHttp::WaitSlice(Net::CSocketInterface& socket, int events) {
    CheckCancel();
    Net::CSocketSelector selector;
    selector.Add(&socket, events);
    int event = 0;
    selector.Wait(0, static_cast<long>(WAIT_SLICE.count()) * 1000L, &event);
    CheckCancel();
}

void CNwHttp::Connect(Net::CSocketInterface& socket) {
    socket.setNonBlocking();
    if (socket.connect()) return;
    // The deadline covers the whole connection and is not extended by progress. It is looked at
    // after a wait, so even a timeout of zero allows one slice.
    auto deadline = Clock::now() + connectTimeout_;
    while (true) {
        CheckCancel();
        if (socket.waitConnect(static_cast<int>(WAIT_SLICE.count())) == 1) return;
        if (Clock::now() >= deadline) throw Net::CNonSSLSocketException("CNwHttp::Connect : Connect Timeout");
    }
}

void CNwHttp::SendAll(Net::CSocketInterface& socket, const std::string& request) {
    size_t sent = 0;
    auto deadline = Clock::now() + idleTimeout_;
    // Each accepted piece renews the deadline, so a slow but steady upload is not cut off. A piece
    // is capped at INT_MAX because send takes an int: of 3000000000 bytes at most 2147483647 are
    // offered at once.
    while (sent < request.size()) {
        int n = socket.send(request.data() + sent,
                            static_cast<int>(std::min<size_t>(request.size() - sent, INT_MAX)));
        if (n > 0) {
            sent += static_cast<size_t>(n);
            deadline = Clock::now() + idleTimeout_;
            continue;
        }
        if (Clock::now() >= deadline) throw Net::CNonSSLSocketException("CNwHttp::SendAll : Send Timeout");
        WaitSlice(socket, Net::CSocketSelector::EVENT_WRITE);
    }
}

int CNwHttp::ReadReply(Net::CSocketInterface& socket, BodyTarget& body) {
    CHttpReplyReader reader;
    // The status check is needed although the loop below returns on an error status: the first
    // bytes of the body can arrive in the same piece as the header, and Feed passes them on before
    // it returns.
    auto sink = [&](std::string_view bytes) {
        // The body of an error status is not wanted.
        if (bytes.empty() || reader.header().status > 399) return;
        body.Write(bytes);
        if (body.countReceived) AddReceived(bytes.size());
    };
    std::vector<char> buffer(RECV_PIECE);
    auto deadline = Clock::now() + idleTimeout_;
    bool headerSeen = false;
    while (true) {
        CheckCancel();
        int n = -1;
        try {
            n = socket.recv(buffer.data(), static_cast<int>(buffer.size()));
        } catch (const Net::CTcpClosedException&) {
            CloseQuietly(socket);
            // The reader decides what the close means: a body that runs to the close is complete,
            // one with bytes still owed is not. The state is examined after the loop.
            reader.Close();
            break;
        }
        if (n <= 0) {
            if (Clock::now() >= deadline)
                throw Net::CNonSSLSocketException("CNwHttp::ReadReply : Recv Timeout");
            WaitSlice(socket, Net::CSocketSelector::EVENT_READ);
            continue;
        }
        // Only silence is limited, not the total time: any received piece starts the idle time
        // afresh.
        deadline = Clock::now() + idleTimeout_;
        CHttpReplyReader::State state =
            reader.Feed(std::string_view(buffer.data(), static_cast<size_t>(n)), sink);
        // Looked at before the malformed state, so an error status wins over broken framing in the
        // same piece. headerSeen makes the length be reported once per attempt.
        if (reader.HeaderComplete() && !headerSeen) {
            headerSeen = true;
            SetContentLength(reader.header().contentLength.value_or(0));
            // An error status ends the reading at once; its body is not wanted.
            if (reader.header().status > 399) return reader.header().status;
        }
        if (state == CHttpReplyReader::State::kMalformed) throw Failure{HTTP_ERROR_CONNECT};
        if (state == CHttpReplyReader::State::kComplete) break;
    }
    // A redirect is returned like any other status below 400, with its body already in the target;
    // it is not followed here.
    if (reader.state() == CHttpReplyReader::State::kComplete) return reader.header().status;
    // A header cut off by the close is a result of its own, returned without an error number,
    // while a cut body is thrown as a failure.
    if (!reader.HeaderComplete()) return RESULT_HEADER_CUT;
    // The peer closed before the end of the body its header announced.
    throw Failure{HTTP_ERROR_CONNECT};
}

}  // namespace Kvor::Util
