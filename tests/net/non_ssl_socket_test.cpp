/*
 * Checks how a plain TCP socket connects, directly or through an HTTP proxy's CONNECT dialogue, in
 * blocking and non-blocking mode, and how it fails. Most tests point a socket at a local peer that
 * plays a fixed script, run connect and compare the bytes the peer saw, or the type, message and
 * code of the exception. The fake proxy picks its script by the number of the connection, which is
 * how a second attempt is told from the first. Tests of kept connections drive the dialogue step
 * by step: TCP connect, send the request, read the reply. Whatever changes mounts or signal
 * handling runs in a child process that reports by its result code.
 */
#include "net/socket/non_ssl_socket.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "net/util/util_exception.h"
#include "tests/net/socket_test_util.h"
#include "tests/peers/scripted_server.h"
#include "tests/support/test_env.h"

using namespace Kvor::Net;
using nettest::ThrownBy;
using qvtest::PeerConnection;
using qvtest::ScriptedServer;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTarget = "192.0.2.10";  // never reached: the fake proxy answers for it
constexpr uint16_t kTargetPort = 443;
// Compared byte for byte with what the proxy received, so it must change together with kTarget and
// kTargetPort. It ends with "close" because a plain attempt does not reuse the connection; with
// NTLM in progress the last field is Keep-Alive.
constexpr const char* kPlainRequest =
    "CONNECT 192.0.2.10:443 HTTP/1.1\r\nHost: 192.0.2.10\r\nContent-Length: 0\r\nProxy-Connection: "
    "close\r\n\r\n";

// Exposes the steps of the proxy dialogue.
class ProbeSocket : public CNonSSLSocket {
public:
    using CNonSSLSocket::RecvProxyConnect;
    using CNonSSLSocket::SendProxyConnect;
    using CNonSSLSocket::stage;
    using CNonSSLSocket::tcpConnect;
};

// A fake proxy: records each request and plays the given replies, one connection each.
class FakeProxy {
public:
    using Script = std::function<void(PeerConnection&)>;

    explicit FakeProxy(std::vector<Script> scripts)
        : scripts_(std::move(scripts)), server_([this](PeerConnection& c) { Serve(c); }) {}

    uint16_t port() const { return server_.port(); }
    int connections() const { return server_.connections(); }
    std::vector<std::string> requests() {
        // Returns a copy made under the lock, because the server's callback may add a request at
        // the same time.
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Writes the pieces apart from one another, so that each arrives on its own.
    static Script Reply(std::vector<std::string> pieces) {
        // The pieces are captured by value: the script runs long after Reply has returned.
        return [pieces](PeerConnection& c) {
            for (size_t i = 0; i < pieces.size(); ++i) {
                if (i > 0) c.Pause(30ms);
                c.Write(pieces[i]);
            }
            // The connection is held open until the client leaves. A client waiting for more thus
            // meets silence and not a close, which the timeout tests depend on.
            c.WaitClosed();
        };
    }

private:
    void Serve(PeerConnection& c) {
        {
            // The lock is held while the request is being read, so a call to requests() made
            // meanwhile waits for the complete header and does not miss it.
            std::lock_guard lock(mutex_);
            requests_.push_back(c.ReadUntil("\r\n\r\n"));
        }
        // The count already includes the current connection, so the first one plays script 0. A
        // connection beyond the last script is recorded but gets no reply.
        size_t index = static_cast<size_t>(server_.connections() - 1);
        if (index < scripts_.size()) scripts_[index](c);
    }

    std::vector<Script> scripts_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    // Declared last, so that the scripts, the mutex and the list exist before the first connection
    // can be served, and the server is gone before they are destroyed.
    ScriptedServer server_;
};

void UseProxy(CNonSSLSocket& s, uint16_t proxyPort, const std::string& user = "") {
    s.setHostPort(kTarget, kTargetPort);
    // A password is passed only together with a user. Without a user the socket has nothing to
    // answer a 407 with.
    s.setProxy("127.0.0.1", proxyPort, user, user.empty() ? "" : "secret");
}

// The directory being read is itself open and is counted too, so only the difference between two
// calls means anything.
int OpenDescriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count;
}

TEST(DirectConnect, SendsNothingAndCarriesBytesBothWays) {
    std::promise<std::string> seen;
    ScriptedServer peer([&](PeerConnection& c) {
        // The peer listens for 300 ms before it speaks. In a direct connection nothing may arrive
        // in that time, which is why the text expected at the end starts with the bar.
        std::string before = c.ReadSome(300ms);
        c.Write("hello");
        seen.set_value(before + "|" + c.ReadSome());
    });
    CNonSSLSocket s;
    s.setHostPort("127.0.0.1", peer.port());
    ASSERT_TRUE(s.connect());
    // The connection is already made, so a wait of zero must report that at once.
    EXPECT_EQ(s.waitConnect(0), 1);
    std::string host;
    uint16_t port = 0;
    ASSERT_TRUE(s.getPeerName(host, port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, peer.port());
    char buffer[16];
    int n = s.recv(buffer, sizeof buffer);
    // A failed recv gives -1, which would turn into a huge length when converted; max makes it an
    // empty string, and the comparison then fails cleanly.
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max(n, 0))), "hello");
    EXPECT_EQ(s.send("ping", 4), 4);
    auto result = seen.get_future();
    // The bounded wait turns a peer that never finishes into a failed test, where a bare get()
    // would block.
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), "|ping");
}

// The header is the exact text getProxyResponse must return: it includes the blank line and
// excludes the X that follows.
struct SplitCase {
    const char* name;
    std::vector<std::string> pieces;
    std::string header;
};

class ProxyReplySplit : public testing::TestWithParam<SplitCase> {};

// However the proxy's reply is cut into segments, the header is read whole and the
// tunnel's first byte is left for the caller.
TEST_P(ProxyReplySplit, LeavesTheFirstTunnelByteUnread) {
    FakeProxy proxy({FakeProxy::Reply(GetParam().pieces)});
    CNonSSLSocket s;
    UseProxy(s, proxy.port());
    ASSERT_TRUE(s.connect());
    EXPECT_EQ(s.getProxyResponse(), GetParam().header);
    char first = 0;
    // Had the socket read past the blank line to find the header's end, this byte would be lost to
    // the caller and the tunnelled protocol would start broken.
    ASSERT_EQ(s.recv(&first, 1), 1);
    EXPECT_EQ(first, 'X');
    EXPECT_EQ(proxy.requests(), std::vector<std::string>{kPlainRequest});
}

const std::string kOk = "HTTP/1.1 200 Connection established\r\n\r\n";

// The cuts fall where a reader that expects a fixed number of bytes per call would fail: inside
// the version, inside the status code and between the CR and LF of the blank line. ByteByByte has
// 14 pieces, so its 13 pauses of 30 ms take about 0.4 seconds. The short status line has no reason
// phrase and must still count as success.
INSTANTIATE_TEST_SUITE_P(
    Segments, ProxyReplySplit,
    testing::Values(SplitCase{"Whole", {kOk + "XYZ"}, kOk},
                    SplitCase{"InsideVersion", {"HTT", "P/1.1 200 Connection established\r\n\r\nX"}, kOk},
                    SplitCase{
                        "InsideStatus", {"HTTP/1.1 2", "00 Connection established\r\n", "\r", "\nX"}, kOk},
                    SplitCase{"ByteByByte",
                              {"H", "T", "T", "P", "/", "1", ".", "1", " ", "2", "0", "0",
                               " Connection established\r\n\r\n", "X"},
                              kOk},
                    SplitCase{"ShortStatusLine", {"HTTP/1.0 200\r\n\r\nX"}, "HTTP/1.0 200\r\n\r\n"},
                    SplitCase{"HeaderLines",
                              {"HTTP/1.1 200 OK\r\nVia: 1.1 p\r\n\r", "\nX"},
                              "HTTP/1.1 200 OK\r\nVia: 1.1 p\r\n\r\n"}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(ProxyRequest, BracketsAnIPv6Target) {
    FakeProxy proxy({FakeProxy::Reply({kOk})});
    CNonSSLSocket s;
    s.setProxy("127.0.0.1", proxy.port(), "", "");
    // Without the brackets the colons of the address could not be told from the one before the
    // port. The socket has to add them, since the address is given bare.
    s.setHostPort("2001:db8::1", 443);
    ASSERT_TRUE(s.connect());
    EXPECT_EQ(proxy.requests(),
              std::vector<std::string>{"CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]\r\n"
                                       "Content-Length: 0\r\nProxy-Connection: close\r\n\r\n"});
}

TEST(ProxyRequest, RefusesATargetThatWouldSplitTheRequest) {
    FakeProxy proxy({});
    // A line end in the name would close the request line and let the rest pass as a header field,
    // while a blank or a tab would split the line's own parts.
    for (const char* host : {"a.example\r\nX-Injected: 1", "a.example\n", "a example", "a\texample"}) {
        CNonSSLSocket s;
        s.setProxy("127.0.0.1", proxy.port(), "", "");
        s.setHostPort(host, 443);
        auto e = ThrownBy<CNonSSLSocketException>([&] { s.connect(); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::connect : Host is not valid in a proxy request");
    }
    // The refusal must come before any TCP connection is opened, not merely before the request is
    // sent.
    EXPECT_EQ(proxy.connections(), 0);
}

TEST(ProxyTimeout, SilentProxyTimesOut) {
    FakeProxy proxy({[](PeerConnection& c) { c.WaitClosed(); }});
    CNonSSLSocket s;
    UseProxy(s, proxy.port());
    // A short limit keeps the test quick. Here no byte of the reply arrives, so the error is
    // raised by RecvProxyConnect; when the reply stops inside the header, as in the next test, it
    // comes from AnalyzeProxyResponse.
    s.setProxyReadTimeout(200);
    auto e = ThrownBy<CNonSSLSocketException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::RecvProxyConnect : Proxy Read Timeout or Error");
}

TEST(ProxyTimeout, ProxyStoppingInsideTheHeaderTimesOut) {
    FakeProxy proxy({FakeProxy::Reply({"HTTP/1.1 200 OK\r\nVia: 1."})});
    CNonSSLSocket s;
    UseProxy(s, proxy.port());
    s.setProxyReadTimeout(200);
    auto e = ThrownBy<CNonSSLSocketException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::AnalyzeProxyResponse : Proxy Read Timeout or Error");
}

TEST(ProxyReply, EndlessHeaderIsCut) {
    // 40000 filler bytes come without a blank line. No short timeout is set, and the expected
    // message is the one about length: the socket must give up on the size and not wait for the
    // end.
    FakeProxy proxy({FakeProxy::Reply({"HTTP/1.1 200 OK\r\nX-Pad: " + std::string(40000, 'a')})});
    CNonSSLSocket s;
    UseProxy(s, proxy.port());
    auto e = ThrownBy<CProxyConnectionException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::AnalyzeProxyResponse : Proxy response header too long");
}

TEST(ProxyReply, ErrorStatusIsThrownWithItsCode) {
    FakeProxy proxy({FakeProxy::Reply({"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"})});
    CNonSSLSocket s;
    UseProxy(s, proxy.port());
    auto e = ThrownBy<CProxyReturnCodeException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::AnalyzeProxyResponse : Return error status code from proxy");
    // The code is the proxy's own status, so a caller can tell a 403 from a failure that never
    // reached a status, which has -1.
    EXPECT_EQ(e->GetCode(), 403);
}

TEST(ProxyReply, UnreadableReplyIsAConnectionFailure) {
    FakeProxy proxy({FakeProxy::Reply({"SSH-2.0-OpenSSH_9.2\r\n\r\n"})});
    CNonSSLSocket s;
    UseProxy(s, proxy.port());
    auto e = ThrownBy<CProxyConnectionException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::AnalyzeProxyResponse : Not able to analyze a proxy response");
    EXPECT_EQ(e->GetCode(), -1);
}

TEST(ProxyReply, ProxyClosingWithoutReplyIsAClosedConnection) {
    // The script is empty, so the proxy reads the request and leaves without a word. That is
    // reported as a closed connection, not as an unreadable reply.
    FakeProxy proxy({[](PeerConnection&) {}});
    CNonSSLSocket s;
    UseProxy(s, proxy.port());
    auto e = ThrownBy<CTcpClosedException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::recv : It was closed");
}

const std::string k407 =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Negotiate\r\nContent-Length: "
    "0\r\n\r\n";

TEST(ProxyAuth, Status407WithoutUserFailsAfterOneRequest) {
    // The second script would accept the tunnel. A retry would therefore succeed, and the single
    // request counted below shows that none was made.
    FakeProxy proxy({FakeProxy::Reply({k407}), FakeProxy::Reply({kOk})});
    CNonSSLSocket s;
    UseProxy(s, proxy.port());
    auto e = ThrownBy<CProxyAuthException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::AnalyzeProxyResponse : Return error status code from proxy");
    EXPECT_EQ(e->GetCode(), 407);
    EXPECT_EQ(e->GetAuthText(), "");
    EXPECT_EQ(proxy.requests().size(), 1u);
}

// The answer to a challenge goes over a new connection; a scheme that cannot be answered
// ends the attempt.
TEST(ProxyAuth, UnsupportedChallengeEndsOnASecondConnection) {
    FakeProxy proxy({FakeProxy::Reply({k407}), FakeProxy::Reply({kOk})});
    CNonSSLSocket s;
    UseProxy(s, proxy.port(), "user");
    auto e = ThrownBy<CProxyAuthException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::GenerateAuthLine : Can't handle the authorization method");
    EXPECT_EQ(e->GetCode(), -1);
    // The stored reply is still the first one: the attempt ended before a second request could
    // bring another.
    EXPECT_EQ(s.getProxyResponse(), k407);
    // The client can fail before the proxy has counted its second connection, so the count is
    // polled every 10 ms, for at most 30 seconds.
    for (int i = 0; i < 3000 && proxy.connections() < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(proxy.connections(), 2);
}

TEST(ProxyAuth, ChallengeMissingIsAnUnreadableReply) {
    // A 407 that names no scheme leaves nothing to answer. Even with a user set it is a connection
    // failure and not an authentication failure.
    FakeProxy proxy({FakeProxy::Reply({"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"})});
    CNonSSLSocket s;
    UseProxy(s, proxy.port(), "user");
    auto e = ThrownBy<CProxyConnectionException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::GenerateAuthLine : Not able to analyze a proxy response");
}

struct BodyCase {
    const char* name;
    std::string reply;
};

class KeptConnection407 : public testing::TestWithParam<BodyCase> {};

// While NTLM is in progress the 407's body is read away so that the next request can use
// the same connection; what follows the body is left alone.
TEST_P(KeptConnection407, BodyIsReadAway) {
    // The Z is sent together with the body and marks the first byte behind it: reading too little
    // leaves body bytes in front of it, reading too much swallows it.
    FakeProxy proxy({FakeProxy::Reply({GetParam().reply + "Z"})});
    ProbeSocket s;
    UseProxy(s, proxy.port(), "user");
    // Set by hand, since no NTLM message has been exchanged before. The flag must be set before
    // the request is sent, because it also selects the Keep-Alive field checked at the end.
    s.authState().ntlmInProgress = true;
    s.tcpConnect();
    s.SendProxyConnect();
    // The status is returned here and not thrown, so that the caller can send its next request on
    // the socket, which must still be open.
    EXPECT_EQ(s.RecvProxyConnect(5000), 407);
    EXPECT_NE(s.getSocket(), INVALID_SOCKET_HANDLE);
    char next = 0;
    ASSERT_EQ(s.recv(&next, 1), 1);
    EXPECT_EQ(next, 'Z');
    EXPECT_NE(proxy.requests().at(0).find("Proxy-Connection: Keep-Alive\r\n\r\n"), std::string::npos);
}

// The blank line is left out on purpose: each case adds its own framing field first and then ends
// the header.
const std::string k407Head =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM TlRMTVNTUAACAAAA\r\n";

// Chunk sizes are hexadecimal, so "400" announces the 1024 bytes that follow it. Its extension,
// the trailer field and the final blank line belong to the body as well; if any of them stayed
// unread, the next byte would not be Z.
INSTANTIATE_TEST_SUITE_P(
    Bodies, KeptConnection407,
    testing::Values(BodyCase{"NoBody", k407Head + "\r\n"},
                    BodyCase{"Length", k407Head + "Content-Length: 2000\r\n\r\n" + std::string(2000, 'b')},
                    BodyCase{"Chunked", k407Head + "Transfer-Encoding: chunked\r\n\r\n" + "5\r\nhello\r\n" +
                                            "400;ext=1\r\n" + std::string(1024, 'c') +
                                            "\r\n0\r\nX-Trailer: t\r\n\r\n"}),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

TEST(KeptConnection407, BadChunkSizeIsABadLexicalCast) {
    FakeProxy proxy({FakeProxy::Reply({k407Head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"})});
    ProbeSocket s;
    UseProxy(s, proxy.port(), "user");
    s.authState().ntlmInProgress = true;
    s.tcpConnect();
    s.SendProxyConnect();
    try {
        s.RecvProxyConnect(5000);
        ADD_FAILURE() << "accepted";
    } catch (const Kvor::Util::CUtilException& e) {
        EXPECT_EQ(e.GetMessage(), "bad lexical cast");
    }
}

TEST(KeptConnection407, BodyCutShortIsAClosedConnection) {
    // Three of ten announced bytes arrive, and the proxy then keeps the connection open without
    // sending more. The missing seven are still reported with the message for a closed connection.
    FakeProxy proxy({FakeProxy::Reply({k407Head + "Content-Length: 10\r\n\r\nabc"})});
    ProbeSocket s;
    UseProxy(s, proxy.port(), "user");
    s.setProxyReadTimeout(200);
    s.authState().ntlmInProgress = true;
    s.tcpConnect();
    s.SendProxyConnect();
    auto e = ThrownBy<CNonSSLSocketException>([&] { s.RecvProxyConnect(5000); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "TCP Coennection Closed.");
}

TEST(Unreachable, ClosedProxyPortIs499) {
    CNonSSLSocket s;
    UseProxy(s, qvtest::FreeLoopbackPort());
    auto e = ThrownBy<CProxyReturnCodeException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::tcpConnect : connect() error");
    // No proxy has answered, so 499 is the socket's own code for a proxy it could not reach. The
    // same failure without a proxy has another exception type and the code -1.
    EXPECT_EQ(e->GetCode(), 499);
}

TEST(Unreachable, ClosedPortWithoutProxyIsASocketFailure) {
    int before = OpenDescriptors();
    CNonSSLSocket s;
    s.setHostPort("127.0.0.1", qvtest::FreeLoopbackPort());
    auto e = ThrownBy<CNonSSLSocketException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::tcpConnect : connect() error");
    EXPECT_EQ(e->GetCode(), -1);
    // The socket object is still alive here, so an equal count means that the failed connect
    // closed its descriptor itself and did not leave that to the destructor.
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(Unreachable, HostOrPortMissing) {
    // Either value missing is enough for the refusal: an empty host with port 80, then a good host
    // with port 0.
    for (auto [host, port] : {std::pair<const char*, uint16_t>{"", 80}, {"127.0.0.1", 0}}) {
        CNonSSLSocket s;
        s.setHostPort(host, port);
        auto e = ThrownBy<CNonSSLSocketException>([&] { s.connect(); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::connect : Host or Port is not set");
    }
}

// A listener bound to one loopback address only, without accepting (the kernel completes
// the handshake); the other family's address on that port refuses.
int ListenOn(int family, uint16_t port) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Large enough and suitably aligned for either family; the length set below tells bind which
    // one it holds.
    sockaddr_storage a{};
    socklen_t length;
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4->sin_port = htons(port);
        length = sizeof *v4;
    }
    // bind or listen may fail, for instance when the port was taken meanwhile. The descriptor is
    // then closed and -1 returned, so callers have to check the result.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// In a mount namespace of its own, a child gives a name both loopback addresses (::1
// first) and connects to it while only one family listens.
TEST(HostWithSeveralAddresses, EachIsTriedAndNoFailedTryStaysOpen) {
    qvtest::TempDir dir;
    std::string hosts = dir.Sub("hosts");
    qvtest::WriteFileBytes(hosts, "::1 qv-dual-stack\n127.0.0.1 qv-dual-stack\n");
    // With only IPv4 listening, ::1 is tried first and refused, so the connect has to go on to
    // 127.0.0.1. With only IPv6 listening the first address already works.
    for (int family : {AF_INET, AF_INET6}) {
        uint16_t port = qvtest::FreeLoopbackPort(family);
        int listener = ListenOn(family, port);
        ASSERT_GE(listener, 0);
        // The child keeps the changed mounts away from the test process. Expectations are replaced
        // by result codes: 77 means that the setup was not permitted, 2 to 7 name the step that
        // went wrong, and 0 is success.
        int result = qvtest::RunInChild([&] {
            if (::unshare(CLONE_NEWNS) != 0) return 77;
            // Mounts can be shared between namespaces, so without making them private first the
            // changed hosts file could spread to the rest of the system.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
            if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return 77;
            int before = OpenDescriptors();
            {
                CNonSSLSocket s;
                s.setHostPort("qv-dual-stack", port);
                try {
                    if (!s.connect()) return 2;
                } catch (const CSocketLibException&) {
                    return 3;
                }
                std::string peer;
                uint16_t peerPort = 0;
                if (!s.getPeerName(peer, peerPort)) return 4;
                if (peer != (family == AF_INET ? "127.0.0.1" : "::1")) return 5;
                // Exactly one descriptor more than before: a refused try for ::1 that had stayed
                // open would make it two.
                if (OpenDescriptors() != before + 1) return 6;
            }
            // The socket's scope has ended, so its destructor must have brought the count back to
            // where it was.
            return OpenDescriptors() == before ? 0 : 7;
        });
        ::close(listener);
        // GTEST_SKIP returns from the test, which is why the listener is closed before it.
        if (result == 77) GTEST_SKIP() << "needs root for a mount namespace with its own /etc/hosts";
        EXPECT_EQ(result, 0) << "listening family " << (family == AF_INET ? "IPv4" : "IPv6");
    }
}

// The same for a non-blocking connect, which waitConnect finishes: a refused address gives
// way to the next one.
TEST(HostWithSeveralAddresses, NonBlockingConnectTriesEach) {
    qvtest::TempDir dir;
    std::string hosts = dir.Sub("hosts");
    qvtest::WriteFileBytes(hosts, "::1 qv-dual-stack\n127.0.0.1 qv-dual-stack\n");
    for (int family : {AF_INET, AF_INET6}) {
        uint16_t port = qvtest::FreeLoopbackPort(family);
        int listener = ListenOn(family, port);
        ASSERT_GE(listener, 0);
        int result = qvtest::RunInChild([&] {
            if (::unshare(CLONE_NEWNS) != 0) return 77;
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
            if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return 77;
            int before = OpenDescriptors();
            {
                CNonSSLSocket s;
                s.setHostPort("qv-dual-stack", port);
                s.setNonBlocking();
                try {
                    int state = s.connect() ? 1 : -1;
                    // Each call waits up to 100 ms, so the loop lasts at most about 30 seconds.
                    // Moving on from a refused address to the next has to happen within these
                    // calls, as connect is not called again.
                    for (int i = 0; i < 300 && state != 1; ++i) state = s.waitConnect(100);
                    if (state != 1) return 2;
                } catch (const CSocketLibException&) {
                    return 3;
                }
                std::string peer;
                uint16_t peerPort = 0;
                if (!s.getPeerName(peer, peerPort)) return 4;
                if (peer != (family == AF_INET ? "127.0.0.1" : "::1")) return 5;
                // After a refused first address the socket has been replaced by a new one, and the
                // old descriptor must not remain beside it.
                if (OpenDescriptors() != before + 1) return 6;
            }
            return OpenDescriptors() == before ? 0 : 7;
        });
        ::close(listener);
        if (result == 77) GTEST_SKIP() << "needs root for a mount namespace with its own /etc/hosts";
        EXPECT_EQ(result, 0) << "listening family " << (family == AF_INET ? "IPv4" : "IPv6");
    }
}

// With SIGPIPE at its default action, sending to a peer that reset the connection gives
// the send error and leaves the process alive.
TEST(PeerReset, SendAfterResetDoesNotKillTheProcess) {
    // A SIGPIPE at its default action ends the process, so the attempt is made in a child, where
    // this shows as a wrong result and does not stop the whole test run.
    int result = qvtest::RunInChild([] {
        ::signal(SIGPIPE, SIG_DFL);
        uint16_t port = qvtest::FreeLoopbackPort();
        int listener = ListenOn(AF_INET, port);
        CNonSSLSocket s;
        s.setHostPort("127.0.0.1", port);
        // The kernel completes the handshake for a listening socket, so connect returns before
        // accept is called and one thread can play both sides.
        if (!s.connect()) return 2;
        int accepted = ::accept(listener, nullptr, nullptr);
        // Lingering switched on with a time of zero makes close send a reset instead of the normal
        // end of the connection.
        linger l{1, 0};
        ::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(accepted);
        usleep(50000);
        try {
            // Sending is repeated with short pauses because a send may still be accepted before
            // the reset is noticed. If none of the 100 fails, the child returns 4.
            for (int i = 0; i < 100; ++i) {
                s.send("data", 4);
                usleep(1000);
            }
        } catch (const CNonSSLSocketException& e) {
            return e.GetMessage() == "CNonSSLSocket::send : Send Error occurred" ? 0 : 3;
        }
        return 4;
    });
    EXPECT_EQ(result, 0);
}

TEST(NonBlocking, WaitConnectFinishesTheTunnel) {
    FakeProxy proxy({FakeProxy::Reply({kOk + "X"})});
    CNonSSLSocket s;
    UseProxy(s, proxy.port());
    s.setNonBlocking();
    // The result is not checked: a non-blocking connect may still be under way, and the loop below
    // carries the TCP connection and the proxy dialogue to their end.
    s.connect();
    int state = -1;
    for (int i = 0; i < 300 && state != 1; ++i) state = s.waitConnect(100);
    ASSERT_EQ(state, 1);
    // Asking again after success must give 1 once more and must not start a second dialogue, as
    // the single recorded request confirms.
    EXPECT_EQ(s.waitConnect(0), 1);
    EXPECT_EQ(proxy.requests(), std::vector<std::string>{kPlainRequest});
    char first = 0;
    int n = -1;
    // A non-blocking recv gives -1 while nothing has arrived, so the read is repeated until the
    // tunnel's first byte is there.
    for (int i = 0; i < 3000 && n < 0; ++i) {
        n = s.recv(&first, 1);
        if (n < 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(n, 1);
    EXPECT_EQ(first, 'X');
    EXPECT_EQ(s.recv(&first, 1), -1);  // nothing more now, and no blocking
}

TEST(NonBlocking, FailedConnectIsSeenByWaitConnect) {
    CNonSSLSocket s;
    s.setHostPort("127.0.0.1", qvtest::FreeLoopbackPort());
    s.setNonBlocking();
    // The refusal may show at once as an exception or only later in waitConnect. Both are
    // accepted, but a connect that reports success is not.
    try {
        if (s.connect()) FAIL() << "connected to a closed port";
    } catch (const CNonSSLSocketException& e) {
        SUCCEED() << "refused at once: " << e.GetMessage();
        return;
    }
    auto e = ThrownBy<CNonSSLSocketException>([&] {
        for (int i = 0; i < 50; ++i) s.waitConnect(100);
    });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "TCP Coennection Closed.");
}

// An unreachable proxy fails a non-blocking connect as it fails a blocking one.
TEST(NonBlocking, UnreachableProxyIsAProxyFailure) {
    CNonSSLSocket s;
    s.setHostPort(kTarget, kTargetPort);
    UseProxy(s, qvtest::FreeLoopbackPort());
    s.setNonBlocking();
    // Both calls stand in one lambda because the failure may surface in either. Should connect
    // succeed, the early return leaves no exception and the assertion below fails.
    auto e = ThrownBy<CProxyReturnCodeException>([&] {
        if (s.connect()) return;
        for (int i = 0; i < 50; ++i) s.waitConnect(100);
    });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetCode(), 499);
}

// A listening server, a client connected to it and the server's end of the connection.
std::unique_ptr<CSocketInterface> ConnectOnLoopback(CNonSSLSocket& server, CNonSSLSocket& client) {
    uint16_t port = qvtest::FreeLoopbackPort();
    server.setHostPort("127.0.0.1", port);
    // The server must listen before the client connects, or the connection would be refused. It
    // need not accept yet, since the kernel queues the finished connection.
    server.listen();
    client.setHostPort("127.0.0.1", port);
    // A null pointer tells the caller that no connection was made; otherwise the caller owns the
    // accepted end.
    if (!client.connect()) return nullptr;
    return server.accept();
}

TEST(Listen, AcceptsAndTellsThePeer) {
    CNonSSLSocket server;
    CNonSSLSocket client;
    std::unique_ptr<CSocketInterface> accepted = ConnectOnLoopback(server, client);
    ASSERT_NE(accepted, nullptr);
    std::string peer;
    uint16_t peerPort = 0;
    ASSERT_TRUE(accepted->getPeerName(peer, peerPort));
    EXPECT_EQ(peer, "127.0.0.1");
    // The client's port is chosen by the system, so the test can only ask that it is not zero.
    EXPECT_NE(peerPort, 0);
    EXPECT_EQ(client.send("abc", 3), 3);
    char buffer[8];
    EXPECT_EQ(accepted->recv(buffer, sizeof buffer), 3);
    client.close();
    // The peer's close is told by an exception of its own type, not by a return value of 0. The
    // client's calls on the socket it closed itself fail as well.
    auto e = ThrownBy<CTcpClosedException>([&] { accepted->recv(buffer, sizeof buffer); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CNonSSLSocket::recv : It was closed");
    EXPECT_THROW(client.recv(buffer, 1), CNonSSLSocketException);
    EXPECT_THROW(client.send("x", 1), CNonSSLSocketException);
}

TEST(GatheredSend, PiecesArriveInOrder) {
    CNonSSLSocket server;
    CNonSSLSocket client;
    std::unique_ptr<CSocketInterface> accepted = ConnectOnLoopback(server, client);
    ASSERT_NE(accepted, nullptr);
    // In non-blocking mode a send may take only part of what it is given, so the pieces have to be
    // continued at the right place, even in the middle of one.
    client.setNonBlocking();
    std::vector<std::string> pieces = nettest::GatherPieces();
    std::string expected = nettest::Joined(pieces);
    std::string received;
    // The other end has to be read while sending goes on; otherwise the buffers could fill up and
    // the sender would make no progress.
    std::thread reader([&] {
        char buffer[4096];
        while (received.size() < expected.size()) {
            int n = accepted->recv(buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
        }
    });
    nettest::SendGatherAll(client, pieces);
    // Until the join only the reader thread touches the received text, so the comparison has to
    // wait for it.
    reader.join();
    EXPECT_EQ(received, expected);
}

}  // namespace
