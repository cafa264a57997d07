// CNwHttp against real peers: Python's http.server, small scripted servers for the
// replies a real server rarely sends, openssl s_server for https, and squid as the proxy.

#include "net/http/nw_http.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "net/socket/socket_exception.h"
#include "net/util/util.h"
#include "tests/net/ssl_test_util.h"
#include "tests/peers/openssl_server.h"
#include "tests/peers/scripted_server.h"
#include "tests/peers/squid_proxy.h"
#include "tests/peers/test_web_server.h"
#include "tests/support/test_env.h"

using Kvor::Util::CHttpBase;
using Kvor::Util::CNwHttp;
using qvtest::PeerConnection;
using qvtest::ScriptedServer;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Builds a repeatable binary pattern, so sent and received data can be compared byte for byte. The
// division by 7 shifts the sequence, so it does not simply repeat every 256 bytes and a lost or
// swapped block shows. Index 0 gives 0, index 1 gives 131, index 2 gives 262 & 0xFF = 6, and index
// 7 gives 918 & 0xFF = 150. The leading zero byte also catches code that treats the data as a C
// string.
std::string Bytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return bytes;
}

// Uses the literal loopback address, so no name lookup takes part in the tests built on it.
std::string LocalUrl(uint16_t port, const std::string& path = "/") {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// A server that reads the request, then plays the reply it was given.
std::unique_ptr<ScriptedServer> Replying(std::function<void(PeerConnection&)> reply) {
    // The reply is captured by copy because the server runs it after this function has returned.
    // Reading up to the blank line first means the scripted bytes answer a complete request
    // header.
    return std::make_unique<ScriptedServer>([reply](PeerConnection& c) {
        c.ReadUntil("\r\n\r\n");
        reply(c);
    });
}

// What StartDownload's completion reported, waited for with a bound.
class Completion {
public:
    // The returned function keeps a pointer to this object, so the object must live until the
    // download has reported or has been refused.
    CHttpBase::Completion Function() {
        return [this](int result, void* user) {
            std::lock_guard lock(mutex_);
            result_ = result;
            user_ = user;
            done_ = true;
            // Notifying with the mutex still held keeps a waiter from returning, and perhaps
            // destroying this object, while notify_all is still using the condition variable.
            changed_.notify_all();
        };
    }
    bool Wait(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex_);
        // The predicate covers a completion that came before the wait as well as spurious
        // wake-ups. On a timeout the value of done_ is returned, so Wait(0ms) is a plain check of
        // whether the completion has already run.
        return changed_.wait_for(lock, time, [this] { return done_; });
    }
    // Reads without the lock, so call it only after Wait has returned true. Taking the mutex there
    // makes the values stored by the download's thread visible here.
    int result() const { return result_; }
    void* user() const { return user_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    int result_ = 0;
    void* user_ = nullptr;
};

class NwHttpWebServerTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server_ = qvtest::TestWebServer::Start(&why);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use server_
        // without checking it.
        ASSERT_TRUE(server_) << why;
    }

    std::unique_ptr<qvtest::TestWebServer> server_;
    qvtest::TempDir dir_;
};

TEST_F(NwHttpWebServerTest, GetsAFileIntoAStringWithTheRequestTextAndCounters) {
    server_->AddFile("index.txt", "hello, world\n");
    CNwHttp http;
    // The old content must vanish: GetToString replaces the string, whereas Post appends to it.
    std::string out = "old";
    EXPECT_EQ(http.GetToString(server_->Url("/index.txt"), out), 200);
    EXPECT_EQ(out, "hello, world\n");
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_NONE);
    // 12 characters and the line feed make 13. The received count covers the body alone, without
    // the header.
    EXPECT_EQ(http.GetReceivedCount(), 13u);
    EXPECT_EQ(http.GetContentLength(), 13u);
    // The whole request is compared, so an added, missing or reordered header field fails here.
    // Without SetUserAgent the field's value is the literal text User-Agent.
    EXPECT_EQ(server_->Request(0), "GET /index.txt HTTP/1.0\r\nUser-Agent: User-Agent\r\nHost: 127.0.0.1:" +
                                       std::to_string(server_->port()) +
                                       "\r\nCache-Control: no-cache\r\n\r\n");
}

TEST_F(NwHttpWebServerTest, GetsABinaryFileIntoAFile) {
    // 3 MiB and 17 bytes, 3145745 in all, so the last read is unlikely to fill a buffer exactly.
    std::string bytes = Bytes(3 * 1024 * 1024 + 17);
    server_->AddFile("pkg/update.zip", bytes);
    std::string target = dir_.Sub("update.zip");
    // The old file is longer than the new one. If the download overwrote it without truncating,
    // the tail of the old bytes would remain and the comparison below would fail.
    qvtest::WriteFileBytes(target,
                           "an older and longer file that must be replaced entirely" + Bytes(5000000));
    CNwHttp http;
    ASSERT_TRUE(http.SetUserAgent("QvUpdate/1.0"));
    EXPECT_EQ(http.GetToFile(server_->Url("/pkg/update.zip"), target), 200);
    EXPECT_EQ(qvtest::ReadFileBytes(target), bytes);
    EXPECT_EQ(http.GetReceivedCount(), bytes.size());
    EXPECT_NE(server_->Request(0).find("User-Agent: QvUpdate/1.0\r\n"), std::string::npos);
}

TEST_F(NwHttpWebServerTest, GetWithoutAFileNameKeepsNothing) {
    server_->AddFile("a.txt", "abc");
    CNwHttp http;
    // An empty file name is no error: the body is still read and counted, but stored nowhere.
    EXPECT_EQ(http.GetToFile(server_->Url("/a.txt"), ""), 200);
    EXPECT_EQ(http.GetReceivedCount(), 3u);
}

TEST_F(NwHttpWebServerTest, NotFoundGivesTheStatusWithoutTheBody) {
    CNwHttp http;
    std::string out = "old";
    // An HTTP error status is still an answer, so it is returned as the result and the error
    // number stays at none. The body of the error page is neither stored nor counted, yet the old
    // string is cleared.
    EXPECT_EQ(http.GetToString(server_->Url("/missing.txt"), out), 404);
    EXPECT_EQ(out, "");
    EXPECT_EQ(http.GetReceivedCount(), 0u);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_NONE);
}

TEST_F(NwHttpWebServerTest, FileInAMissingFolderIsErrorTwelve) {
    server_->AddFile("a.txt", "abc");
    CNwHttp http;
    // Failure to open the target outweighs the server's answer: the caller gets no status, and the
    // cause is in the error number and the system error.
    EXPECT_EQ(http.GetToFile(server_->Url("/a.txt"), dir_.Sub("no/such/folder/a.txt")),
              CHttpBase::RESULT_NO_STATUS);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_FILE_OPEN);
    EXPECT_EQ(http.GetSystemError(), 2u);  // the errno table gives ENOENT as file not found
}

TEST_F(NwHttpWebServerTest, PostsWithAndWithoutAContentType) {
    CNwHttp http;
    // The text before the bar must survive, since Post appends the reply to what the string
    // already holds. The body a=1&b=2 is 7 bytes long, which gives length=7.
    std::string out = "before|";
    EXPECT_EQ(http.Post(server_->Url("/form"), "a=1&b=2", out), 200);
    EXPECT_EQ(out, "before|length=7\nmd5=" + Kvor::Util::CUtil::MD5Hex("a=1&b=2") + "\ncontent-type=none\n");
    std::string request = server_->Request(0);
    EXPECT_EQ(request.find("Content-Type"), std::string::npos);
    // Cutting at Host: leaves out the part with the changing port and still fixes the order of the
    // first three lines.
    EXPECT_EQ(request.substr(0, request.find("Host:")),
              "POST /form HTTP/1.0\r\nUser-Agent: User-Agent\r\nContent-Length: 7\r\n");

    // The type stays set on the client for later posts. It goes out as the last header field,
    // directly before the blank line and the body.
    ASSERT_TRUE(http.SetContentType("application/x-www-form-urlencoded"));
    out.clear();
    EXPECT_EQ(http.Post(server_->Url("/form"), "x=y", out), 200);
    EXPECT_NE(out.find("content-type=application/x-www-form-urlencoded\n"), std::string::npos);
    EXPECT_NE(server_->Request(1).find("Cache-Control: no-cache\r\nContent-Type: "
                                       "application/x-www-form-urlencoded\r\n\r\nx=y"),
              std::string::npos);
}

TEST_F(NwHttpWebServerTest, SendsALargePostWhole) {
    // 8 MiB is more than a single send on a socket normally accepts, so the client has to continue
    // after partial sends. The length and MD5 echoed by the server would reveal a lost or repeated
    // piece.
    std::string body = Bytes(8 * 1024 * 1024);
    CNwHttp http;
    std::string out;
    EXPECT_EQ(http.Post(server_->Url("/upload"), body, out), 200);
    EXPECT_EQ(out, "length=" + std::to_string(body.size()) + "\nmd5=" + Kvor::Util::CUtil::MD5Hex(body) +
                       "\ncontent-type=none\n");
}

TEST_F(NwHttpWebServerTest, ReachesTheServerThroughSquid) {
    server_->AddFile("via-proxy.txt", "tunnelled");
    std::string why;
    // The server's port is random, so it has to be listed for squid to permit a tunnel to it.
    auto squid = qvtest::SquidProxy::Start({.connectPorts = {server_->port()}}, &why);
    if (!squid) GTEST_SKIP() << why;
    CNwHttp http;
    http.SetProxy("127.0.0.1", squid->port(), "", "");
    std::string out;
    EXPECT_EQ(http.GetToString(server_->Url("/via-proxy.txt"), out), 200);
    EXPECT_EQ(out, "tunnelled");
    // squid writes the line once the tunnel has closed.
    std::string line = "CONNECT 127.0.0.1:" + std::to_string(server_->port());
    auto deadline = Clock::now() + 5s;
    while (squid->AccessLog().find(line) == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(squid->AccessLog().find(line), std::string::npos) << squid->AccessLog();
}

TEST_F(NwHttpWebServerTest, ProxyThatWantsCredentialsIsErrorFifteen) {
    std::string why;
    auto squid = qvtest::SquidProxy::Start(
        qvtest::SquidConfig{.connectPorts = {server_->port()}}.RequireBasicAuth(), &why);
    if (!squid) GTEST_SKIP() << why;
    CNwHttp http("127.0.0.1", squid->port());
    std::string out;
    // The client was given no credentials. The proxy's own 407 is handed back as the status,
    // together with an error number that keeps it apart from a 407 sent by the target server.
    EXPECT_EQ(http.GetToString(server_->Url("/x"), out), 407);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_PROXY_AUTH);
}

TEST_F(NwHttpWebServerTest, ProxyThatRefusesTheTunnelIsErrorThree) {
    std::string why;
    // Only port 1 may be tunnelled to, so squid turns down the CONNECT for the web server's port.
    // Unlike the 407 case, no status reaches the caller.
    auto squid = qvtest::SquidProxy::Start({.connectPorts = {1}}, &why);
    if (!squid) GTEST_SKIP() << why;
    CNwHttp http("127.0.0.1", squid->port());
    std::string out;
    EXPECT_EQ(http.GetToString(server_->Url("/x"), out), CHttpBase::RESULT_NO_STATUS);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_PROXY_RETURN);
}

struct UrlCase {
    const char* name;
    const char* url;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in messages instead
// of the raw bytes of the struct.
void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.name; }

class NwHttpBadUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(NwHttpBadUrl, IsErrorElevenWithoutAConnection) {
    CNwHttp http;
    std::string out;
    EXPECT_EQ(http.GetToString(GetParam().url, out), CHttpBase::RESULT_NO_STATUS);
    // The error must be the one for URLs and not the one for connecting, which shows that the text
    // itself was turned down.
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_URL);
}

// Port 70000 is above the limit of 65535. A blank or line break in the path would end the request
// target early or add a header line of its own, so neither may reach the request.
INSTANTIATE_TEST_SUITE_P(Urls, NwHttpBadUrl,
                         testing::Values(UrlCase{"no_scheme", "127.0.0.1/index.html"},
                                         UrlCase{"other_scheme", "ftp://127.0.0.1/file"},
                                         UrlCase{"file_url", "file:///etc/hostname"},
                                         UrlCase{"port_too_large", "http://127.0.0.1:70000/"},
                                         UrlCase{"blank_in_path", "http://127.0.0.1/a b"},
                                         UrlCase{"line_break_in_path", "http://127.0.0.1/a\r\nX: y"},
                                         UrlCase{"no_host", "http:///path"}),
                         [](const testing::TestParamInfo<UrlCase>& info) { return info.param.name; });

TEST(NwHttp, RefusedConnectionIsErrorOne) {
    CNwHttp http;
    std::string out;
    // Relies on nothing listening on the returned port, so the connection attempt is refused at
    // once.
    EXPECT_EQ(http.GetToString(LocalUrl(qvtest::FreeLoopbackPort()), out), CHttpBase::RESULT_NO_STATUS);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_CONNECT);
}

TEST(NwHttp, BlankLineSplitAcrossSegmentsStartsTheBodyAfterIt) {
    auto server = Replying([](PeerConnection& c) {
        // The four bytes that end the header are split after the third. A search that looks at
        // each received piece alone would miss them, and one that is off by a byte would put the
        // line feed into the body. The pieces bo and dy then make up the announced 4 bytes.
        c.Write("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r");
        c.Pause(50ms);
        c.Write("\nbo");
        c.Pause(50ms);
        c.Write("dy");
    });
    CNwHttp http;
    std::string out;
    EXPECT_EQ(http.GetToString(LocalUrl(server->port()), out), 200);
    EXPECT_EQ(out, "body");
}

TEST(NwHttp, ChunkedReplyIsDecoded) {
    auto server = Replying([](PeerConnection& c) {
        // The chunks hold 4 and 5 bytes and arrive in separate writes, and the result must be the
        // 9 bytes without sizes or line ends. The server then keeps the connection open for up to
        // 2 s, so the zero chunk marks the end and not a close.
        c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n");
        c.Pause(30ms);
        c.Write("5\r\npedia\r\n0\r\n\r\n");
        c.WaitClosed(2s);
    });
    CNwHttp http;
    std::string out;
    EXPECT_EQ(http.GetToString(LocalUrl(server->port()), out), 200);
    EXPECT_EQ(out, "Wikipedia");
}

TEST(NwHttp, CloseBeforeTheHeaderEndsGivesMinusOneHundred) {
    auto server = Replying([](PeerConnection& c) { c.Write("HTTP/1.0 200 OK\r\nContent-"); });
    CNwHttp http;
    std::string out;
    // This outcome shows in the result alone, because the error number stays at none. A caller
    // that checks only GetErrorNumber would take the cut header for a success.
    EXPECT_EQ(http.GetToString(LocalUrl(server->port()), out), CHttpBase::RESULT_HEADER_CUT);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_NONE);
}

TEST(NwHttp, BodyShorterThanItsLengthIsAnError) {
    auto server =
        Replying([](PeerConnection& c) { c.Write("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort"); });
    CNwHttp http;
    std::string out;
    // Only 5 of the announced 100 bytes arrive before the close. The 200 from the status line is
    // withheld, so a truncated body cannot pass for a complete one.
    EXPECT_EQ(http.GetToString(LocalUrl(server->port()), out), CHttpBase::RESULT_NO_STATUS);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_CONNECT);
}

TEST(NwHttp, ResetAfterTheHeaderIsAnError) {
    auto server = Replying([](PeerConnection& c) {
        // Without a Content-Length the body ends when the connection closes, so a reset has to be
        // told apart from an orderly close. Otherwise part would count as the whole body. The
        // pause gives the client time to read it before the reset.
        c.Write("HTTP/1.0 200 OK\r\n\r\npart");
        c.Pause(50ms);
        c.Reset();
    });
    CNwHttp http;
    std::string out;
    EXPECT_EQ(http.GetToString(LocalUrl(server->port()), out), CHttpBase::RESULT_NO_STATUS);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_CONNECT);
}

TEST(NwHttp, HeaderPastItsLimitIsAnError) {
    auto server = Replying([](PeerConnection& c) {
        c.Write("HTTP/1.0 200 OK\r\n");
        std::string field = "X-Filler: " + std::string(1000, 'x') + "\r\n";
        // Each field is 10 + 1000 + 2 = 1012 bytes, so up to 101200 bytes are sent without a blank
        // line. The loop stops early once a write fails, as it does after the client has hung up.
        // Were the limit not enforced, the server's close would give RESULT_HEADER_CUT instead.
        for (int i = 0; i < 100 && c.Write(field); ++i) {
        }
    });
    CNwHttp http;
    std::string out;
    EXPECT_EQ(http.GetToString(LocalUrl(server->port()), out), CHttpBase::RESULT_NO_STATUS);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_CONNECT);
}

TEST(NwHttp, SilentServerIsCutOffAtTheIdleLimit) {
    auto server = Replying([](PeerConnection& c) { c.WaitClosed(60s); });
    CNwHttp http;
    // The loopback connection succeeds at once, so the 300 ms limit on silence is what must end
    // the call. The 20 s bound below is generous for a slow machine but far under the 60 s the
    // server waits, so it is the client that gave up.
    http.SetTimeouts(60s, 300ms);
    std::string out;
    auto start = Clock::now();
    EXPECT_EQ(http.GetToString(LocalUrl(server->port()), out), CHttpBase::RESULT_NO_STATUS);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_CONNECT);
    EXPECT_LT(Clock::now() - start, 20s);
}

TEST(NwHttp, CancelEndsASilentDownload) {
    auto server = Replying([](PeerConnection& c) {
        // Sends 11 of the announced 1000 bytes and then falls silent, which leaves the download
        // waiting for more.
        c.Write("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nfirst bytes");
        c.WaitClosed(10s);
    });
    qvtest::TempDir dir;
    CNwHttp http;
    Completion done;
    int user = 0;
    ASSERT_TRUE(http.StartDownload(LocalUrl(server->port()), dir.Sub("f"), done.Function(), &user));
    // Cancelling only after body bytes were counted ensures that the header has been read and the
    // content length is known. The deadline keeps a broken download from hanging the test.
    auto deadline = Clock::now() + 5s;
    while (http.GetReceivedCount() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(http.GetContentLength(), 1000u);
    http.Cancel();
    ASSERT_TRUE(done.Wait(30s));
    EXPECT_EQ(done.result(), CHttpBase::RESULT_NO_STATUS);
    // The user pointer comes back unchanged, also for a cancelled download.
    EXPECT_EQ(done.user(), &user);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_CANCELLED);
    // Cancelling does not delete the file: what had arrived stays on disk, so a caller must not
    // take the file's presence for success.
    EXPECT_EQ(qvtest::ReadFileBytes(dir.Sub("f")), "first bytes");
}

TEST(NwHttp, CancelRightAfterTheStartCounts) {
    auto server = Replying([](PeerConnection& c) { c.WaitClosed(10s); });
    CNwHttp http;
    Completion done;
    ASSERT_TRUE(http.StartDownload(LocalUrl(server->port()), "", done.Function(), nullptr));
    // The cancel may come before the download's thread has done anything. It must still count, so
    // the start of the work may not reset a cancel request already made.
    http.Cancel();
    ASSERT_TRUE(done.Wait(30s));
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_CANCELLED);
}

TEST(NwHttp, SecondDownloadWhileOneRunsIsRefused) {
    auto server = Replying([](PeerConnection& c) { c.WaitClosed(10s); });
    CNwHttp http;
    Completion first;
    ASSERT_TRUE(http.StartDownload(LocalUrl(server->port()), "", first.Function(), nullptr));
    Completion second;
    // A refusal is reported by the return value alone, and the completion passed along must not
    // run. The short wait below checks that.
    EXPECT_FALSE(http.StartDownload(LocalUrl(server->port()), "", second.Function(), nullptr));
    http.Cancel();
    ASSERT_TRUE(first.Wait(30s));
    EXPECT_FALSE(second.Wait(100ms));
    // Once the first has ended another may start.
    Completion third;
    // This start follows directly on the first completion, so the client must no longer count as
    // busy once a waiter has seen it. The port has no listener: the download fails quickly, yet
    // its completion is still called.
    EXPECT_TRUE(http.StartDownload(LocalUrl(qvtest::FreeLoopbackPort()), "", third.Function(), nullptr));
    EXPECT_TRUE(third.Wait(30s));
}

TEST(NwHttp, BadContentLengthEndsADownloadWithAnError) {
    auto server = Replying([](PeerConnection& c) {
        // A length that is not a number must end the download through the completion, like other
        // failures. If the error got lost in the background work, the wait below would time out.
        c.Write("HTTP/1.0 200 OK\r\nContent-Length: banana\r\n\r\nbody");
        c.WaitClosed(2s);
    });
    qvtest::TempDir dir;
    CNwHttp http;
    Completion done;
    ASSERT_TRUE(http.StartDownload(LocalUrl(server->port()), dir.Sub("f"), done.Function(), nullptr));
    ASSERT_TRUE(done.Wait(30s));
    EXPECT_EQ(done.result(), CHttpBase::RESULT_NO_STATUS);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_CONNECT);
}

TEST(NwHttp, DestroyingTheClientEndsItsDownload) {
    auto server = Replying([](PeerConnection& c) { c.WaitClosed(60s); });
    // Declared outside the block so that it outlives the client, whose destruction makes the last
    // use of it.
    Completion done;
    auto start = Clock::now();
    {
        CNwHttp http;
        ASSERT_TRUE(http.StartDownload(LocalUrl(server->port()), "", done.Function(), nullptr));
        // Gives the download time to connect and wait for a reply, so that the destructor meets it
        // in mid-wait.
        std::this_thread::sleep_for(50ms);
    }
    // A wait of zero only checks: the completion must have run before the destructor returned.
    // Otherwise it could fire later into objects that are gone.
    EXPECT_TRUE(done.Wait(0ms));
    EXPECT_LT(Clock::now() - start, 20s);
}

TEST(NwHttp, RefusesHeaderValuesWithLineBreaks) {
    CNwHttp http;
    // A line break inside a value would begin a new header field in the request. One bare line
    // feed at the end is enough for a refusal, and a refused value leaves the earlier one in
    // place.
    EXPECT_FALSE(http.SetUserAgent("agent\r\nX-Injected: 1"));
    EXPECT_FALSE(http.SetContentType("text/plain\n"));
    EXPECT_EQ(http.GetUserAgent(), "User-Agent");
    EXPECT_TRUE(http.SetUserAgent("Mozilla/5.0 (X11; Linux)"));
}

TEST(NwHttp, TlsSettingsAreTriedBeforeTheyAreKept) {
    CNwHttp http;
    // Bad settings throw from the setter, with no connection needed. The exception type tells a
    // bad cipher list from a bad certificate.
    EXPECT_THROW(http.SetCipher("NO-SUCH-CIPHER"), Kvor::Net::CSSLSocketException);
    EXPECT_THROW(http.SetCACertString("-----BEGIN CERTIFICATE-----\nnot base64\n"),
                 Kvor::Net::CSSLCertException);
    EXPECT_NO_THROW(http.SetCipher("AES256-SHA"));
}

// The name in the URL stays the name of the request while each of its addresses is tried:
// a private /etc/hosts names two loopback addresses, and only the second has the server.
TEST(NwHttp, TriesEachAddressOfTheNameAndKeepsTheNameInTheHostField) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace with its own /etc/hosts";
    std::string why;
    auto server = qvtest::TestWebServer::Start(&why, "127.0.0.2");
    ASSERT_TRUE(server) << why;
    server->AddFile("x.txt", "second address");
    qvtest::TempDir dir;
    qvtest::WriteFileBytes(dir.Sub("hosts"), "127.0.0.1 dual.test\n127.0.0.2 dual.test\n");
    std::string url = "http://dual.test:" + std::to_string(server->port()) + "/x.txt";
    // Changing the mount namespace affects the calling process, so it is done in a child and the
    // test process keeps its own /etc/hosts. Assertions made there would not reach this process,
    // so the outcome comes back as a number.
    int status = qvtest::RunInChild([&] {
        // The order matters. After unshare the mounts are made private recursively, because with
        // shared propagation the bind mount over /etc/hosts would spread to the rest of the
        // system.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(dir.Sub("hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            return 10;
        CNwHttp http;
        std::string out;
        if (http.GetToString(url, out) != 200) return 11;
        if (out != "second address") return 12;
        return http.GetErrorNumber() == CHttpBase::HTTP_ERROR_NONE ? 0 : 13;
    });
    // 10 means the mounts could not be set up, which is no fault of the client. 11 is a wrong
    // status, 12 a wrong body and 13 an error number left over from the first, failed address.
    if (status == 10) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(status, 0);
    EXPECT_NE(server->Request(0).find("\r\nHost: dual.test:" + std::to_string(server->port()) + "\r\n"),
              std::string::npos);
}

// https by host name: the certificate's name is checked against the URL's host.
class NwHttpTlsTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pki_ = nettest::SharedPki::Get(&why);
        ASSERT_TRUE(pki_) << "no test certificates: " << why;
        qvtest::WriteFileBytes(dir_.Sub("page.txt"), "served over TLS");
    }

    // With -WWW openssl answers requests with files named relative to its directory, here
    // page.txt. -tlsextdebug prints the TLS extensions it receives, which the first test searches
    // for the server name. The failure is only an EXPECT because ASSERT cannot be used in a
    // function that returns a value, so callers must check the pointer.
    std::unique_ptr<qvtest::OpenSslServer> StartServer(const std::string& cert) {
        std::string why;
        auto server = qvtest::OpenSslServer::Start(
            {"-cert", pki_->Get(cert).cert, "-key", pki_->Get(cert).key, "-WWW", "-tlsextdebug"}, &why,
            dir_.path());
        EXPECT_TRUE(server) << why;
        return server;
    }

    std::string Url(uint16_t port) { return "https://localhost:" + std::to_string(port) + "/page.txt"; }

    qvtest::TestPki* pki_ = nullptr;
    qvtest::TempDir dir_;
};

TEST_F(NwHttpTlsTest, GetsAPageFromOpensslByHostName) {
    auto server = StartServer("localhost");
    ASSERT_TRUE(server);
    CNwHttp http;
    http.SetCACertString(pki_->root().CertPem());
    std::string out;
    EXPECT_EQ(http.GetToString(Url(server->port()), out), 200);
    EXPECT_EQ(out, "served over TLS");
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_NONE);
    // The name went out as Server Name Indication.
    EXPECT_NE(server->Output().find("server name"), std::string::npos) << server->Output();
}

TEST_F(NwHttpTlsTest, GetsAPageThroughSquidsTunnel) {
    auto server = StartServer("localhost");
    ASSERT_TRUE(server);
    std::string why;
    auto squid = qvtest::SquidProxy::Start({.connectPorts = {server->port()}}, &why);
    if (!squid) GTEST_SKIP() << why;
    // TLS runs inside the tunnel, so the certificate is still checked against localhost from the
    // URL and not against the proxy's address.
    CNwHttp http("127.0.0.1", squid->port());
    http.SetCACertString(pki_->root().CertPem());
    std::string out;
    EXPECT_EQ(http.GetToString(Url(server->port()), out), 200);
    EXPECT_EQ(out, "served over TLS");
}

TEST_F(NwHttpTlsTest, CertificateForAnotherNameIsErrorSeven) {
    auto server = StartServer("other");
    ASSERT_TRUE(server);
    CNwHttp http;
    http.SetCACertString(pki_->root().CertPem());
    std::string out;
    EXPECT_EQ(http.GetToString(Url(server->port()), out), CHttpBase::RESULT_NO_STATUS);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_SSL_CERT);
}

TEST_F(NwHttpTlsTest, UnknownAuthorityIsErrorSeven) {
    auto server = StartServer("stranger");
    ASSERT_TRUE(server);
    CNwHttp http;
    http.SetCACertString(pki_->root().CertPem());
    std::string out;
    EXPECT_EQ(http.GetToString(Url(server->port()), out), CHttpBase::RESULT_NO_STATUS);
    // The same number as for a wrong name, so it alone does not tell a caller which of the two
    // checks failed.
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_SSL_CERT);
}

}  // namespace
