/*
 * Brings up a tunnel link and takes it down again. A connect first asks the broker for an address
 * and ports, through each proxy in turn, then tries the ports until one dialogue of command lines
 * and replies reaches STATE_LINKED, and then starts the threads. Each reply handler leaves the
 * next command in line_ and the sub-state that picks the next handler. A disconnect during a
 * connect only leaves a request, which the connecting thread finds at its next check; otherwise it
 * tears the link down itself under mutex_.
 */
#include "net/protocol/zr_client.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "net/pac/proxy_auto_config_exception.h"
#include "net/protocol/zr_client_exception.h"
#include "net/socket/socket_exception.h"
#include "net/socket/socket_factory.h"
#include "net/util/util.h"
#include "platform/base/wait.h"

namespace Kvor::ZR::Protocol {
namespace {

using Net::Proxy::ProxyEntry;
using namespace std::chrono_literals;

// Opening a connection checks for a cancel this often.
constexpr int kConnectSliceMs = 200;
// A wait of the dialogue lasts at most this long.
constexpr std::chrono::milliseconds kWaitStep = 1000ms;
// How long the close frame of disconnect may take to go out.
constexpr std::chrono::milliseconds kCloseFrameTime = 1000ms;
constexpr uint32_t kPortMax = 65535;

constexpr const char* kOwnDisconnectText = "CZRClient::connect own disconnect";
constexpr const char* kPacBrokenText = "CZRClient::connect() : PAC File is Broken.";
// The two PAC failures share one text, so the code tells them apart: 1 when no usable entry is
// left, 2 when the search itself threw.
constexpr int32_t kPacNoEntry = 1;
constexpr int32_t kPacFetchFailed = 2;

// The texts tested here become parts of protocol lines that end in CR LF, where a break inside
// would make two lines of one. The length 3 is given because the NUL would otherwise end the set
// early.
bool HasLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Only the text is lowered, so the prefix must be passed in lower case. The cast matters: tolower
// is undefined for a negative char.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The set holds neither "&" nor "=", so a password cannot split the key=value body that the broker
// clients send without URL encoding.
bool IsPasswordChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

// Both bounds are allowed values, and the size counts bytes, not characters.
void CheckSize(const std::string& text, size_t min, size_t max, const char* message) {
    if (text.size() < min || text.size() > max) throw CInputValueException(message);
}

// A TLS socket that has taken the value: a value it refuses is refused here too.
std::unique_ptr<Net::CSocketInterface> TrialSocket() { return Net::CreateSocket(true); }

// Manual reset keeps the event signalled once it is set, so later waits return at once too, until
// someone calls Reset.
qv::platform::Event MakeEvent() {
    auto event = qv::platform::Event::Create(qv::platform::Event::Mode::kManualReset);
    if (!event) throw CZRProtocolException("CZRClient::CZRClient : an event could not be made");
    return std::move(event).value();
}

}  // namespace

CZRClient::CZRClient(size_t frameHeaderSize)
    : frameHeaderSize_(frameHeaderSize),
      cancelEvent_(MakeEvent()),
      frameStop_(MakeEvent()),
      rx_(std::make_unique<char[]>(RECEIVE_CHUNK)),
      receiveFrame_(std::make_unique<ZRFrameBuffer>()) {
    // Both times start at now, since a zero would look like a very long silence to whoever
    // measures from them.
    int64_t now = Seconds();
    lastReceived_ = now;
    lastKeepAliveSent_ = now;
}

CZRClient::~CZRClient() {
    try {
        disconnect();
    } catch (...) {
        // a destructor throws nothing
    }
}

// ---- settings ----

void CZRClient::SetBrokerURI(const std::string& uri) {
    // "^[hH][tT][tT][pP][sS]?://[^/].*$": no line break anywhere, something other than "/"
    // right after the scheme.
    size_t schemeEnd = StartsWithNoCase(uri, "https://") ? 8 : StartsWithNoCase(uri, "http://") ? 7 : 0;
    if (schemeEnd == 0 || uri.size() <= schemeEnd || uri[schemeEnd] == '/' ||
        uri.find_first_of("\r\n") != std::string::npos)
        throw CInputValueException("Broker URI is not match.");
    brokerUri_ = uri;
}

// With no URI set there is nothing to warn of, so the answer is false.
bool CZRClient::IsBrokerPasswordInClear() const {
    return !brokerUri_.empty() && !StartsWithNoCase(brokerUri_, "https://");
}

void CZRClient::SetAccount(const std::string& account) {
    CheckSize(account, 1, ACCOUNT_MAX, "Account size error.");
    // It is sent as a protocol line of its own.
    if (HasLineBreakOrNul(account)) throw CInputValueException("Account is not match.");
    account_ = account;
}

void CZRClient::SetPassword(const std::string& password) {
    CheckSize(password, 1, PASSWORD_MAX, "Password size error.");
    if (!std::all_of(password.begin(), password.end(), IsPasswordChar))
        throw CInputValueException("Password is not match.");
    password_ = password;
}

// An empty host is accepted and means that no proxy is configured.
void CZRClient::SetProxyHost(const std::string& host) {
    CheckSize(host, 0, PROXY_TEXT_MAX, "Proxy host size error.");
    proxyHost_ = host;
}

void CZRClient::SetProxyUser(const std::string& user) {
    CheckSize(user, 0, PROXY_TEXT_MAX, "Proxy user size error.");
    proxyUser_ = user;
}

void CZRClient::SetProxyPassword(const std::string& password) {
    CheckSize(password, 0, PROXY_TEXT_MAX, "Proxy pass size error.");
    proxyPassword_ = password;
}

void CZRClient::SetPacURL(const std::string& url) {
    // A PAC URL displaces a proxy set earlier, but its user and password stay. A host set after
    // the URL stands beside it, and BuildProxyList then moves that proxy to the front if the
    // script names it.
    if (!url.empty() && !proxyHost_.empty()) {
        proxyHost_.clear();
        proxyPort_ = 0;
    }
    pacUrl_ = url;
    if (!pac_ && !url.empty()) pac_ = Net::Proxy::CreateProxyAutoConfigSource();
    if (pac_) pac_->SetURL(url);
}

// Takes ownership and hands over the URL set so far, so the source and the URL can be set in
// either order. After a null source, a default one is made when it is next needed.
void CZRClient::SetProxyAutoConfigSource(std::unique_ptr<Net::Proxy::CProxyAutoConfigSource> source) {
    pac_ = std::move(source);
    if (pac_) pac_->SetURL(pacUrl_);
}

void CZRClient::SetBrokerCipher(const std::string& cipherList) {
    if (cipherList.empty()) throw CInputValueException("Cipher is empty.");
    // The trial throws before the value is stored, so a refused list leaves the former one in
    // force. The other TLS setters keep the same order.
    TrialSocket()->SetCipher(cipherList);
    brokerCipher_ = cipherList;
}

void CZRClient::SetServerCipher(const std::string& cipherList) {
    if (cipherList.empty()) throw CInputValueException("Cipher is empty.");
    TrialSocket()->SetCipher(cipherList);
    serverCipher_ = cipherList;
}

void CZRClient::SetBrokerCACert(const std::string& pem) {
    // An empty text clears the setting, and ApplyTls then leaves the socket's own default alone.
    if (!pem.empty()) TrialSocket()->SetCACertString(pem);
    brokerTls_.caCert = pem;
}

void CZRClient::SetBrokerCert(const std::string& pem) {
    if (!pem.empty()) TrialSocket()->SetCertString(pem);
    brokerTls_.cert = pem;
}

void CZRClient::SetBrokerKey(const std::string& pem) {
    // The key is tried on a new socket without the certificate, so this does not show whether the
    // two belong together.
    if (!pem.empty()) TrialSocket()->SetKeyString(pem);
    brokerTls_.key = pem;
}

void CZRClient::SetServerCACert(const std::string& pem) {
    if (!pem.empty()) TrialSocket()->SetCACertString(pem);
    serverTls_.caCert = pem;
}

void CZRClient::SetServerCert(const std::string& pem) {
    if (!pem.empty()) TrialSocket()->SetCertString(pem);
    serverTls_.cert = pem;
}

void CZRClient::SetServerKey(const std::string& pem) {
    if (!pem.empty()) TrialSocket()->SetKeyString(pem);
    serverTls_.key = pem;
}

void CZRClient::SetAntiOverlapString(const std::string& text) {
    if (text.size() != ANTI_OVERLAP_SIZE) throw CInputValueException("Anti Overlap String size error.");
    // It stands inside the PASS line.
    if (HasLineBreakOrNul(text)) throw CInputValueException("Anti Overlap String is not match.");
    antiOverlap_ = text;
}

void CZRClient::SetClientName(const std::string& name) {
    if (HasLineBreakOrNul(name)) throw CInputValueException("Client name is not match.");
    clientName_ = name;
}

void CZRClient::SetClientVersion(const std::string& version) {
    if (HasLineBreakOrNul(version)) throw CInputValueException("Client version is not match.");
    clientVersion_ = version;
}

void CZRClient::SetFrameCallback(FrameCallback callback, void* user) {
    frameCallback_ = callback;
    frameUser_ = user;
}

// ---- connect and disconnect ----

void CZRClient::connect(bool brokerOnly) {
    // From here until EndConnect, a disconnect from another thread only asks for the end and
    // leaves the sockets to this thread.
    BeginConnect();
    try {
        RunBrokerPhase();
        if (!brokerOnly) {
            // A cancel that arrived while the broker phase was finishing is caught here, before a
            // server connection is opened.
            CheckOwnDisconnect();
            brokerDone_ = true;
            RunServerPhase();
            StartThreads();
        }
    } catch (...) {
        // Clears connecting_ before the exception leaves, so that a later disconnect tears down
        // what the failed attempt left instead of just setting the flag.
        EndConnect();
        throw;
    }
    // EndConnect clears connecting_ and reads the request under one lock. A disconnect is thus
    // either seen here or comes later and tears the link down itself; none falls between. With
    // brokerOnly there is no link to end.
    if (EndConnect() && !brokerOnly) {
        // The cancel came after the last check: the link it meant to end does not stay up.
        disconnect();
        throw CZRConnectingDisconnect(kOwnDisconnectText);
    }
}

void CZRClient::BeginConnect() {
    std::lock_guard guard(mutex_);
    // A link left up by an earlier connect ends first: each connect starts afresh.
    Teardown();
    connecting_ = true;
    ownDisconnect_ = false;
    // The event stays set after a cancel, so without this reset the waits of the new connect would
    // all return at once.
    cancelEvent_.Reset();
    brokerDone_ = false;
}

bool CZRClient::EndConnect() {
    std::lock_guard guard(mutex_);
    connecting_ = false;
    return ownDisconnect_;
}

void CZRClient::disconnect() {
    std::lock_guard guard(mutex_);
    // The connecting thread is using the sockets, so they are not touched here. The call returns
    // before the connect has ended.
    if (connecting_) {
        // connect sees it before its next read or wait and ends itself.
        ownDisconnect_ = true;
        // Wakes a dialogue wait in progress; the flag above is what CheckOwnDisconnect then reads.
        cancelEvent_.Set();
        return;
    }
    Teardown();
}

void CZRClient::Teardown() {
    // Both callers hold mutex_. Without a control connection nothing is up, so a second disconnect
    // does nothing.
    if (!control_) return;
    // The close frame must go first: ResetSession below closes the connection and sets the state
    // back, after which the link could no longer be told from one never made.
    if (State() == STATE_LINKED) SendCloseFrame(Clock::now() + kCloseFrameTime);
    // No connection closes while a thread still uses it.
    StopThreads();
    ResetSession();
    try {
        control_->Cleanup();
        if (sessionOwned_) sessionOwned_->Cleanup();
    } catch (...) {
        // nothing is left to release
    }
    ReleaseConnections();
}

// Run by the connecting thread before its reads and waits. Once a cancel is seen, it frees
// control_ and session_ and throws, so a caller's references to them must not be used while the
// exception passes through.
void CZRClient::CheckOwnDisconnect() {
    {
        // The lock covers the flag alone and is given back before the connections are closed.
        std::lock_guard guard(mutex_);
        if (!ownDisconnect_) return;
    }
    CloseConnections();
    ReleaseConnections();
    throw CZRConnectingDisconnect(kOwnDisconnectText);
}

void CZRClient::RunBrokerPhase() {
    std::string host;
    std::string path;
    uint16_t port = 0;
    bool useSSL = false;
    Util::CUtil::AnalyzeURI(brokerUri_, host, port, useSSL, path);
    std::unique_ptr<CBrokerClient> broker = CreateBrokerClient(host, port, useSSL, path);
    std::vector<ProxyEntry> proxies = BuildProxyList();

    // One client serves all proxies, since each Exchange connects anew. The reference holds as
    // long as broker does.
    Net::CSocketInterface& socket = *broker->GetSocket();
    ApplyTls(socket, brokerCipher_, brokerTls_);
    // Non-blocking, so that the exchange waits in short steps that a cancel can end.
    socket.setNonBlocking();
    broker->SetCancelCheck([this] { CheckOwnDisconnect(); });
    for (size_t i = 0; i < proxies.size(); ++i) {
        const ProxyEntry& entry = proxies[i];
        // After the loop this is still the entry that worked, and CreateServerSocket goes through
        // the same one.
        currentProxy_ = entry;
        // Each entry carries its own credentials: the configured proxy's, or none for a
        // proxy that a script named.
        socket.setProxy(entry.host, static_cast<uint16_t>(entry.port), entry.user, entry.password);
        try {
            broker->Exchange();
            break;
        } catch (const Net::CProxyAuthException&) {
            // Handlers are tried in order, so an authentication error ends the search here instead
            // of moving on to the next proxy.
            throw;
        } catch (const Net::CSocketLibException&) {
            // With three entries, failures at 0 and 1 go on and the one at 2 is thrown. As the
            // list is never empty, the code after the loop runs only after a successful exchange.
            if (i + 1 == proxies.size()) throw;
        }
    }
    serverAddress_ = broker->GetServerAddress();
    serverPorts_ = broker->GetServerPorts();
}

std::vector<ProxyEntry> CZRClient::BuildProxyList() {
    ProxyEntry configured{proxyHost_, proxyPort_, proxyUser_, proxyPassword_};
    // Without a PAC URL the configured proxy is the whole list, with its credentials.
    if (pacUrl_.empty()) return {configured};

    if (!pac_) SetProxyAutoConfigSource(Net::Proxy::CreateProxyAutoConfigSource());
    std::vector<ProxyEntry> list;
    try {
        if (pac_) list = pac_->FindProxies(brokerUri_);
    } catch (const Net::Proxy::CProxyAutoConfigException&) {
        throw CIllegalPacScriptException(kPacBrokenText, kPacFetchFailed);
    }
    // Credentials go to the configured proxy alone, never to one that a script named.
    std::erase_if(list, [](const ProxyEntry& e) {
        // The port is cast to uint16_t later, where 65537 would turn into 1. Testing for less than
        // 1 first keeps negative numbers out of the cast.
        return !e.IsDirect() && (e.port < 1 || static_cast<uint32_t>(e.port) > kPortMax);
    });
    for (ProxyEntry& entry : list) {
        entry.user.clear();
        entry.password.clear();
    }
    if (list.empty()) throw CIllegalPacScriptException(kPacBrokenText, kPacNoEntry);
    if (!proxyHost_.empty()) {
        auto same = std::find_if(list.begin(), list.end(), [&](const ProxyEntry& e) {
            return e.host == configured.host && e.port == configured.port;
        });
        // A script that names the configured proxy gets it moved to the front with its
        // credentials: b:8080 configured and a:80, b:8080 found gives b:8080, a:80. One that does
        // not name it keeps its own list unchanged.
        if (same != list.end()) {
            list.erase(same);
            list.insert(list.begin(), configured);
        }
    }
    return list;
}

void CZRClient::RunServerPhase() {
    std::vector<uint16_t> ports = serverPorts_;
    // A reconnect tries the other servers first.
    auto last = std::find(ports.begin(), ports.end(), lastPort_);
    // With ports 443, 8443, 993 and a last link on 8443, the order becomes 443, 993, 8443. Zero
    // means that no link has been made yet.
    if (lastPort_ != 0 && last != ports.end()) {
        ports.erase(last);
        ports.push_back(lastPort_);
    }
    bool sawTcpFailure = false;
    for (uint16_t port : ports) {
        // Every attempt starts at the banner, also after a connect that a cancel ended
        // (it leaves its state as it was).
        ResetSession();
        try {
            // A fresh connection for every attempt: none is ever taken over half-used.
            control_ = CreateServerSocket(serverAddress_, port);
            // The session runs on the control connection until UseSessionConnection gives it one
            // of its own.
            session_ = control_.get();
            sessionHandle_ = control_->getSocket();
            RunDialogue();
            // Remembered only after the dialogue has reached STATE_LINKED, so a failed port does
            // not change the order of the next connect.
            lastPort_ = port;
            return;
        } catch (const Net::CProxyReturnCodeException&) {
        } catch (const Net::CNonSSLSocketException&) {
            sawTcpFailure = true;
        }
        ResetSession();
        ReleaseConnections();
    }
    // One TCP failure among the attempts decides the type of the error. An empty port list makes
    // no attempt and ends in the exception below.
    if (sawTcpFailure) throw Net::CNonSSLSocketException("tcp session error occerred(retry out)");
    throw Net::CProxyReturnCodeException("proxy return code error occerred(retry out)");
}

std::unique_ptr<Net::CSocketInterface> CZRClient::CreateServerSocket(const std::string& address,
                                                                     uint16_t port) {
    std::unique_ptr<Net::CSocketInterface> socket = Net::CreateSocket(useSSL_);
    socket->setProxy(currentProxy_.host, static_cast<uint16_t>(currentProxy_.port), currentProxy_.user,
                     currentProxy_.password);
    ApplyTls(*socket, serverCipher_, serverTls_);
    socket->setHostPort(address, port);
    // Connected in steps, so that a cancel ends it and the time stays bounded.
    socket->setNonBlocking();
    // One deadline covers the whole opening, and since it is tested after each wait, the time can
    // run over by about one slice of 200 ms.
    auto deadline = Clock::now() + limits_.serverConnect;
    CheckOwnDisconnect();
    if (socket->connect()) return socket;
    while (true) {
        CheckOwnDisconnect();
        // Until it is returned, the socket belongs to this method alone, so a cancel or timeout
        // thrown here frees it through the unique_ptr.
        if (socket->waitConnect(kConnectSliceMs) == 1) return socket;
        if (Clock::now() >= deadline)
            throw Net::CNonSSLSocketException("CZRClient::CreateServerSocket : connect timeout");
    }
}

// Empty texts are skipped and leave the socket's defaults, while the three flags are set in every
// case. Called before the connect, for the broker and the server alike.
void CZRClient::ApplyTls(Net::CSocketInterface& socket, const std::string& cipher, const TlsSettings& tls) {
    if (!cipher.empty()) socket.SetCipher(cipher);
    if (!tls.caCert.empty()) socket.SetCACertString(tls.caCert);
    if (!tls.cert.empty()) socket.SetCertString(tls.cert);
    if (!tls.key.empty()) socket.SetKeyString(tls.key);
    socket.SetSkipCertCheck(tls.skipCertCheck);
    socket.SetReservedCertFlag(tls.reservedCertFlag);
    socket.SetAcceptTimeErrors(tls.acceptTimeErrors);
}

void CZRClient::UseSessionConnection(std::unique_ptr<Net::CSocketInterface> session) {
    // The control connection stays open beside the new one; replies are read from session_ from
    // now on.
    sessionOwned_ = std::move(session);
    session_ = sessionOwned_.get();
    sessionHandle_ = session_->getSocket();
    // Whatever came on the control connection is not part of the session's stream.
    inbox_.clear();
}

void CZRClient::CloseConnections() {
    try {
        if (control_) control_->close();
        if (sessionOwned_) sessionOwned_->close();
    } catch (...) {
        // closing after a failure must not hide it
    }
}

void CZRClient::ReleaseConnections() {
    // The handle and the plain pointer own nothing, so they are cleared before the objects they
    // refer to are destroyed.
    sessionHandle_ = Net::INVALID_SOCKET_HANDLE;
    session_ = nullptr;
    sessionOwned_.reset();
    control_.reset();
}

void CZRClient::ResetSession() {
    // Closes the connections but keeps their objects, because Teardown still calls Cleanup on
    // them; ReleaseConnections frees them.
    CloseConnections();
    SetState(STATE_START);
    SetSubState(SUB_NONE);
    addressFamily_ = 0;
    routes_.clear();
    dnsAddresses_.clear();
    ipAddress_.clear();
    hwAddressText_.clear();
    prefixLength_ = 0;
    running_ = false;
    inbox_.clear();
    // With inbox_ this empties both stores of received bytes, so nothing left of one attempt is
    // read as part of the next.
    rxBegin_ = rxEnd_ = 0;
}

// ---- the dialogue ----

void CZRClient::RunDialogue() {
    while (State() != STATE_LINKED) DispatchReply(ReadReply());
}

// The answers to ROUTE and DNSADDR are lists, the others single lines. The state must still be the
// one in which the command was sent, so this is asked before the reply is dispatched.
ZRReplyShape CZRClient::ExpectedReplyShape() const {
    if (State() == STATE_INFO && (SubState() == SUB_ROUTE || SubState() == SUB_DNSADDR))
        return ZRReplyShape::kList;
    return ZRReplyShape::kLine;
}

std::string CZRClient::ReadReply() {
    ZRReplyShape shape = ExpectedReplyShape();
    auto start = Clock::now();
    auto lastData = start;
    char buffer[RECV_PIECE];
    while (true) {
        // Tested before reading, because an earlier read may have brought this reply already and
        // the socket would then have nothing to wait for. Bytes past the reply stay in inbox_.
        ZRReplyEnd end = FindReplyEnd(inbox_, shape);
        if (end.state == ZRReplyEnd::State::kComplete) {
            std::string reply = inbox_.substr(0, end.length);
            inbox_.erase(0, end.length);
            return reply;
        }
        if (end.state == ZRReplyEnd::State::kZeroByte) ProtocolError("Response Zero Byte Error");
        // Tested after each read, so inbox_ can pass the limit by no more than one piece.
        if (inbox_.size() > REPLY_MAX) ProtocolError("Response Too Long Error");

        CheckOwnDisconnect();
        int n = session_->recv(buffer, sizeof buffer);
        if (n > 0) {
            inbox_.append(buffer, static_cast<size_t>(n));
            lastData = Clock::now();
            lastReceived_ = Seconds();
            continue;
        }
        auto now = Clock::now();
        // Data renews the idle limit but not the total one. With limits of 10 s and 60 s, 55 s
        // after the start and 2 s after the last data, min(8, 5) leaves 5 s.
        auto left = std::min(limits_.replyIdle - (now - lastData), limits_.replyTotal - (now - start));
        if (left <= Clock::duration::zero())
            throw CZRServerTimeoutException("CZRClient::connect: Recv Timeout");
        // The wait is on the connection that is read, the session connection.
        WaitSocket(*session_, false,
                   std::min(std::chrono::duration_cast<std::chrono::milliseconds>(left), kWaitStep), true);
    }
}

void CZRClient::DispatchReply(const std::string& reply) {
    line_.clear();
    switch (State()) {
        case STATE_START:
            CheckBanner(reply);
            break;
        case STATE_UA:
            OnUAReply(reply);
            break;
        case STATE_LOGIN:
            if (SubState() == SUB_USER)
                OnUserReply(reply);
            else if (SubState() == SUB_PASS)
                OnPassReply(reply);
            break;
        case STATE_SESSION:
            OnSessionReply(reply);
            break;
        case STATE_INFO:
            switch (SubState()) {
                case SUB_LINK:
                    OnLinkReply(reply);
                    break;
                case SUB_HWADDR:
                    OnHwAddrReply(reply);
                    break;
                case SUB_IPADDR:
                    OnIpAddrReply(reply);
                    break;
                case SUB_ROUTE:
                    OnRouteReply(reply);
                    break;
                case SUB_DNSADDR:
                    OnDnsAddrReply(reply);
                    break;
                default:
                    break;
            }
            break;
        default:
            break;
    }
    // The handler had nothing to send, so the dialogue goes on with the next read.
    if (line_.empty()) return;
    // Read after the handler has run, so it is the sub-state of the new command that picks the
    // connection.
    Net::CSocketInterface& target = SubState() == SUB_SESSION ? *session_ : *control_;
    SendAll(target, line_.data(), line_.size(), Clock::now() + limits_.replyIdle, true);
    line_.clear();
}

void CZRClient::SendAll(Net::CSocketInterface& socket, const char* data, size_t size,
                        Clock::time_point deadline, bool cancellable) {
    size_t sent = 0;
    while (sent < size) {
        if (cancellable) CheckOwnDisconnect();
        // After a TLS send that could not go out, the same bytes are offered again.
        int n = socket.send(data + sent, static_cast<int>(std::min<size_t>(size - sent, INT_MAX)));
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        // The deadline covers the whole text and is not renewed by progress. Less than a
        // millisecond left rounds to 0 and counts as timed out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) throw CZRServerTimeoutException("CZRClient::connect: Send Timeout");
        WaitSocket(socket, true, std::min(left, kWaitStep), cancellable);
    }
}

void CZRClient::WaitSocket(Net::CSocketInterface& socket, bool write, std::chrono::milliseconds time,
                           bool cancellable) {
    using qv::platform::WaitItem;
    WaitItem items[] = {{socket.getSocket(), write ? WaitItem::Kind::kWritable : WaitItem::Kind::kReadable},
                        cancelEvent_.AsWaitItem()};
    // Leaving out the second item makes the wait blind to a cancel. No result is returned: the
    // caller tries the socket again and checks the time itself.
    qv::platform::WaitForAny(std::span<const WaitItem>(items, cancellable ? 2 : 1), time);
}

std::vector<std::string> CZRClient::ParseReply(const std::string& reply) {
    ZRReplyParse parse = ParseReplyText(reply);
    switch (parse.error) {
        case ZRReplyParse::Error::kNone:
            break;
        case ZRReplyParse::Error::kLength:
            // ProtocolError throws, so neither error case needs a break; if it ever returned, this
            // one would fall into the next.
            ProtocolError("Response Length Error");
        case ZRReplyParse::Error::kCode:
            ProtocolError("ZR Server Response Error", parse.code);
    }
    return std::move(parse.values);
}

void CZRClient::ProtocolError(const std::string& message, int32_t code) {
    // Set before the throw, so that a later Teardown does not take the connection for a linked one
    // and sends no close frame.
    SetState(STATE_PROTOCOL_ERROR);
    throw CZRServerMessageProtocolException(message, code);
}

// ---- the steps both variants share ----

void CZRClient::OnUAReply(const std::string& reply) {
    // Called for its checks alone: an error reply throws here, and the values are not needed.
    ParseReply(reply);
    SetState(STATE_LOGIN);
    MakeUserLine();
}

void CZRClient::MakeUserLine() {
    line_ = "USER " + account_ + "\r\n";
    SetSubState(SUB_USER);
}

void CZRClient::OnUserReply(const std::string& reply) {
    std::vector<std::string> values = ParseReply(reply);
    // A reply without values and one without a bracketed text are treated alike: there is no
    // challenge to answer.
    std::optional<std::string> challenge = values.empty() ? std::nullopt : BracketText(values.front());
    if (!challenge) ProtocolError("analysis challenge string error");
    challenge_ = std::move(*challenge);
    MakePassLine();
}

void CZRClient::MakePassLine() {
    // The password itself is not sent, only a digest. The parts are joined without separators and
    // in this order: challenge "c1", account "joe" and password "pw" give the MD5 of "c1joepw".
    line_ =
        "PASS <" + Util::CUtil::MD5Hex(challenge_ + account_ + password_) + "> <" + antiOverlap_ + ">\r\n";
    SetSubState(SUB_PASS);
}

void CZRClient::OnPassReply(const std::string& reply) {
    ParseReply(reply);
    // Neither line_ nor the sub-state is set here, so this step alone sends no command.
    SetState(STATE_INFO);
}

void CZRClient::MakeIpAddrLine() {
    line_ = "IPADDR\r\n";
    SetSubState(SUB_IPADDR);
}

void CZRClient::OnIpAddrReply(const std::string& reply) {
    std::vector<std::string> values = ParseReply(reply);
    // Zeroed before parsing, so a bad reply does not leave the prefix of an earlier address
    // behind.
    prefixLength_ = 0;
    std::optional<ZRAssignedAddress> address =
        values.empty() ? std::nullopt : ParseAssignedAddress(values.front());
    if (!address) {
        addressFamily_ = 0;
        ProtocolError("ZR IP address is unspec");
    }
    ipAddress_ = std::move(address->text);
    prefixLength_ = address->prefixLength;
    addressFamily_ = address->family;
}

void CZRClient::MakeHwAddrLine() {
    line_ = "HWADDR\r\n";
    SetSubState(SUB_HWADDR);
}

void CZRClient::OnHwAddrReply(const std::string& reply) {
    std::vector<std::string> values = ParseReply(reply);
    std::optional<std::array<uint8_t, 6>> mac =
        values.empty() ? std::nullopt : ParseHwAddress(values.front());
    if (!mac) ProtocolError("analysis hardware address string error");
    hwAddressText_ = values.front();
    mac_ = *mac;
}

void CZRClient::MakeDnsAddrLine() {
    line_ = "DNSADDR\r\n";
    SetSubState(SUB_DNSADDR);
}

void CZRClient::OnDnsAddrReply(const std::string& reply) {
    std::vector<std::string> values = ParseReply(reply);
    // Appended, so several replies add up within one attempt; ResetSession empties the list. No
    // values means no DNS servers and is no error.
    dnsAddresses_.insert(dnsAddresses_.end(), values.begin(), values.end());
}

void CZRClient::MakeRouteLine() {
    line_ = "ROUTE\r\n";
    SetSubState(SUB_ROUTE);
}

void CZRClient::OnRouteReply(const std::string& reply) {
    std::vector<std::string> values = ParseReply(reply);
    routes_.insert(routes_.end(), values.begin(), values.end());
}

void CZRClient::MakeLinkLine() {
    line_ = "LINK\r\n";
    SetSubState(SUB_LINK);
}

void CZRClient::OnLinkReply(const std::string& reply) {
    ParseReply(reply);
    // Ends the loop of RunDialogue. Bytes that came right behind this reply are still in inbox_,
    // where RecvSession finds them.
    SetState(STATE_LINKED);
}

// ---- the frame phase's side of the dialogue ----

void CZRClient::BuildControlFrames() {
    // A payload length of 0 makes each of these frames a header and nothing more.
    EncodeFrameHeader(ZRFrameBuffer::TYPE_KEEPALIVE, 0, keepAliveFrame_.data());
    EncodeFrameHeader(ZRFrameBuffer::TYPE_KEEPALIVE_REPLY, 0, keepAliveReplyFrame_.data());
    EncodeFrameHeader(ZRFrameBuffer::TYPE_CLOSE, 0, closeFrame_.data());
}

int CZRClient::RecvSession(char* buffer, int size) {
    if (size <= 0) return 0;
    // Bytes left from the dialogue came before anything still in the socket, so they go out first.
    // Each call serves from one source: with 3 bytes here and 8 asked for, it returns 3.
    if (!inbox_.empty()) {
        size_t n = std::min(inbox_.size(), static_cast<size_t>(size));
        std::memcpy(buffer, inbox_.data(), n);
        inbox_.erase(0, n);
        return static_cast<int>(n);
    }
    // The chunk is refilled only when used up, so many small requests share one read of the
    // socket. A result of 0 or less is passed on and leaves the chunk empty.
    if (rxBegin_ == rxEnd_) {
        if (!session_) throw Net::CNonSSLSocketException("CZRClient::RecvSession : It was Invalid Socket");
        int n = session_->recv(rx_.get(), static_cast<int>(RECEIVE_CHUNK));
        if (n <= 0) return n;
        counters_.readCalls.fetch_add(1, std::memory_order_relaxed);
        rxSeconds_ = Seconds();
        rxBegin_ = 0;
        rxEnd_ = static_cast<size_t>(n);
    }
    size_t n = std::min(rxEnd_ - rxBegin_, static_cast<size_t>(size));
    std::memcpy(buffer, rx_.get() + rxBegin_, n);
    rxBegin_ += n;
    return static_cast<int>(n);
}

// Can be resumed: the caller keeps progress between calls. If 2 bytes of a header arrive and then
// no more, it returns false with progress at 2, and the next call, given the same frame, goes on
// there.
bool CZRClient::CollectFrameHeader(ZRFrameBuffer* frame, size_t& progress) {
    frame->type = 0;
    frame->length = 0;
    size_t size = FrameHeaderSize();
    while (progress < size) {
        int n =
            RecvSession(reinterpret_cast<char*>(frame->header) + progress, static_cast<int>(size - progress));
        if (n <= 0) return false;
        progress += static_cast<size_t>(n);
    }
    // Back to 0 for the next frame's header; the bytes collected here are not decoded yet.
    progress = 0;
    return true;
}

}  // namespace Kvor::ZR::Protocol
