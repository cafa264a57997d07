// CIEComponent, the browser-style client, against Python's http.server, squid as the
// configured proxy and as the system's proxy (the environment's variables), and
// openssl s_server for https.

#include "net/http/ie_component.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/net/ssl_test_util.h"
#include "tests/peers/openssl_server.h"
#include "tests/peers/scripted_server.h"
#include "tests/peers/squid_proxy.h"
#include "tests/peers/test_web_server.h"
#include "tests/support/test_env.h"

using Kvor::Util::CHttpBase;
using Kvor::Util::CIEComponent;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The machine's own proxy variables must not steer these tests.
class ClearProxyEnvironment {
public:
    // The variables are set to empty strings in lower and upper case, for plain and secure
    // requests, for all protocols and for the list of exceptions. A test that wants a system proxy
    // sets its own variable afterwards.
    ClearProxyEnvironment()
        : http_("http_proxy", ""),
          https_("https_proxy", ""),
          httpsUpper_("HTTPS_PROXY", ""),
          all_("all_proxy", ""),
          allUpper_("ALL_PROXY", ""),
          no_("no_proxy", ""),
          noUpper_("NO_PROXY", "") {}

private:
    qvtest::ScopedEnv http_, https_, httpsUpper_, all_, allUpper_, no_, noUpper_;
};

// Each test gets a fresh web server with one page of six bytes, which is the count the length
// checks rely on.
class IEComponentTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server_ = qvtest::TestWebServer::Start(&why);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use server_
        // without checking it.
        ASSERT_TRUE(server_) << why;
        server_->AddFile("page.txt", "a page");
    }

    // A squid that lets plain requests and tunnels reach the web server.
    std::unique_ptr<qvtest::SquidProxy> StartSquid(qvtest::SquidConfig config = {}) {
        // The configuration is taken by value and completed here: the list of ports is replaced,
        // while the access rule is added after those the caller already set.
        config.connectPorts = {server_->port()};
        config.accessRules.push_back("http_access allow test_ports");
        std::string why;
        auto squid = qvtest::SquidProxy::Start(config, &why);
        // A function that returns a value cannot use the fatal ASSERT macros, so the failure is
        // recorded and a null pointer returned. Callers must check it before they use the proxy.
        if (!squid) ADD_FAILURE() << why;
        return squid;
    }

    // squid writes a request's line once it is done with it.
    static bool Logged(const qvtest::SquidProxy& squid, const std::string& text) {
        // The client can have its answer before the log line is written, so a single look could
        // miss it. The log is read again every 20 ms for up to 5 seconds.
        auto deadline = Clock::now() + 5s;
        while (squid.AccessLog().find(text) == std::string::npos) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Members are destroyed in reverse order, so the server goes before the environment that was
    // in force while it ran.
    ClearProxyEnvironment environment_;
    std::unique_ptr<qvtest::TestWebServer> server_;
    qvtest::TempDir dir_;
};

TEST_F(IEComponentTest, GetsAPageIntoAString) {
    CIEComponent http;
    ASSERT_TRUE(http.SetUserAgent("QVClient"));
    // The old content shows that a successful get replaces the string. Post behaves differently
    // and appends, and a 404 leaves the string alone; both are tested below.
    std::string out = "old";
    EXPECT_EQ(http.GetToString(server_->Url("/page.txt"), out), 200);
    EXPECT_EQ(out, "a page");
    EXPECT_EQ(http.GetReceivedCount(), 6u);
    EXPECT_EQ(http.GetContentLength(), 6u);
    EXPECT_NE(server_->Request(0).find("\r\nUser-Agent: QVClient\r\n"), std::string::npos);
}

TEST_F(IEComponentTest, FollowsARedirect) {
    // Python's server answers a folder asked for without its final slash with a redirect to the
    // name with the slash, and there it serves index.html.
    server_->AddFile("folder/index.html", "the index");
    CIEComponent http;
    std::string out;
    EXPECT_EQ(http.GetToString(server_->Url("/folder"), out), 200);
    EXPECT_EQ(out, "the index");
}

TEST_F(IEComponentTest, GetToFileMakesTheMissingFolders) {
    // Nothing here creates a, b or c, so the download has to make all three levels before it can
    // open the file.
    std::string target = dir_.Sub("a/b/c/page.txt");
    CIEComponent http;
    EXPECT_EQ(http.GetToFile(server_->Url("/page.txt"), target), 200);
    EXPECT_EQ(qvtest::ReadFileBytes(target), "a page");
}

TEST_F(IEComponentTest, NotFoundIsReturnedWithoutItsBody) {
    CIEComponent http;
    std::string out = "old";
    EXPECT_EQ(http.GetToString(server_->Url("/missing"), out), 404);
    EXPECT_EQ(out, "old");
    // A 404 is an answer and not a failure of the client: it comes back as the result while the
    // error number stays at none. A 407 from the proxy sets an error number as well.
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_NONE);
}

TEST_F(IEComponentTest, PostsTheFormTypeUnlessAnotherIsSet) {
    CIEComponent http;
    // The answer is appended to this text, so "1|" must stand in front of what the server reports.
    // The length of 3 is that of "a=1".
    std::string out = "1|";
    EXPECT_EQ(http.Post(server_->Url("/form"), "a=1", out), 200);
    EXPECT_NE(out.find("1|length=3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("content-type=application/x-www-form-urlencoded; charset=UTF-8\n"), std::string::npos);
    ASSERT_TRUE(http.SetContentType("text/plain"));
    // Post appends, so the first answer has to be removed, or its form type would still be in the
    // string during the next check.
    out.clear();
    EXPECT_EQ(http.Post(server_->Url("/form"), "b", out), 200);
    EXPECT_NE(out.find("content-type=text/plain\n"), std::string::npos) << out;
}

TEST_F(IEComponentTest, BadUrlIsErrorEleven) {
    CIEComponent http;
    std::string out;
    // An unsupported scheme and a text that is no URL give the same error number, and neither has
    // a status to return.
    EXPECT_EQ(http.GetToString("ftp://127.0.0.1/file", out), CHttpBase::RESULT_NO_STATUS);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_URL);
    EXPECT_EQ(http.GetToString("not a url", out), CHttpBase::RESULT_NO_STATUS);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_URL);
}

TEST_F(IEComponentTest, RefusedConnectionIsAComponentFailure) {
    CIEComponent http;
    std::string out;
    // The port was picked as a free one and nobody listens there, so the connection is refused at
    // once and the test needs no timeout.
    EXPECT_EQ(http.GetToString("http://127.0.0.1:" + std::to_string(qvtest::FreeLoopbackPort()) + "/", out),
              CHttpBase::RESULT_NO_STATUS);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_INET);
    EXPECT_EQ(http.GetSystemError(), 7u);  // could not connect
}

TEST_F(IEComponentTest, UsesTheConfiguredProxy) {
    auto squid = StartSquid();
    ASSERT_TRUE(squid);
    CIEComponent http("127.0.0.1", squid->port());
    std::string out;
    EXPECT_EQ(http.GetToString(server_->Url("/page.txt"), out), 200);
    EXPECT_EQ(out, "a page");
    // The page alone would not prove the proxy's part, as a direct request gives it too. The log
    // line does, and it holds the full URL, the form in which a proxy is asked.
    EXPECT_TRUE(Logged(*squid, "GET " + server_->Url("/page.txt"))) << squid->AccessLog();
}

TEST_F(IEComponentTest, ProxyThatWantsCredentialsGivesFourOhSeven) {
    auto squid = StartSquid(qvtest::SquidConfig{}.RequireBasicAuth());
    ASSERT_TRUE(squid);
    CIEComponent http("127.0.0.1", squid->port());
    std::string out;
    EXPECT_EQ(http.GetToString(server_->Url("/page.txt"), out), 407);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_PROXY_AUTH);
}

TEST_F(IEComponentTest, SystemProxySettingsAreTheEnvironmentsVariables) {
    auto squid = StartSquid();
    ASSERT_TRUE(squid);
    // This overrides the empty value set by the fixture and must stay in scope until the request
    // is done.
    qvtest::ScopedEnv proxy("http_proxy", "http://127.0.0.1:" + std::to_string(squid->port()));
    CIEComponent http;
    http.SetConnectionModes(CIEComponent::MODE_SYSTEM_PROXY);
    std::string out;
    EXPECT_EQ(http.GetToString(server_->Url("/page.txt"), out), 200);
    EXPECT_TRUE(Logged(*squid, "GET " + server_->Url("/page.txt"))) << squid->AccessLog();
}

TEST_F(IEComponentTest, OnlyTheSystemModeUsesTheEnvironmentsProxy) {
    // The variable names a port without a listener, so each result tells which way was taken: a
    // 200 means that the proxy was not used, a connection error that it was.
    qvtest::ScopedEnv proxy("http_proxy", "http://127.0.0.1:" + std::to_string(qvtest::FreeLoopbackPort()));
    CIEComponent http;
    std::string out;
    EXPECT_EQ(http.GetToString(server_->Url("/page.txt"), out), 200);
    http.SetConnectionModes(CIEComponent::MODE_SYSTEM_PROXY);
    EXPECT_EQ(http.GetToString(server_->Url("/page.txt"), out), CHttpBase::RESULT_NO_STATUS);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_INET);
    // With direct allowed as well, the unreachable system proxy is followed by a direct try.
    http.SetConnectionModes(CIEComponent::MODE_SYSTEM_PROXY | CIEComponent::MODE_DIRECT);
    EXPECT_EQ(http.GetToString(server_->Url("/page.txt"), out), 200);
    EXPECT_EQ(out, "a page");
}

TEST_F(IEComponentTest, DirectIsTriedOnceWhenTheSystemNamesNoProxy) {
    CIEComponent http;
    // All three modes are allowed, but no proxy is configured and the environment names none, so
    // each of them could only lead to the server itself.
    http.SetConnectionModes(CIEComponent::MODE_CONFIGURED_PROXY | CIEComponent::MODE_SYSTEM_PROXY |
                            CIEComponent::MODE_DIRECT);
    std::string out;
    // A missing page is asked for because a 404 does not end the attempts: the two requests
    // counted below show that another mode was tried after the first 404.
    EXPECT_EQ(http.GetToString(server_->Url("/missing"), out), 404);
    // Mode 1 without a proxy and mode 2 without one both went direct; mode 4 was left out.
    EXPECT_EQ(server_->RequestCount(), 2);
}

TEST(IEComponent, CancelEndsASilentDownload) {
    ClearProxyEnvironment environment;
    // Three of the 100 announced bytes are sent and then the peer stays silent, so the download
    // cannot finish by itself.
    qvtest::ScriptedServer server([](qvtest::PeerConnection& c) {
        c.ReadUntil("\r\n\r\n");
        c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
        c.WaitClosed(10s);
    });
    CIEComponent http;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    int result = 0;
    // The callback hands its result over under the mutex and wakes the waiting test; result and
    // done are not touched without that lock once the download has started.
    ASSERT_TRUE(http.StartDownload(
        "http://127.0.0.1:" + std::to_string(server.port()) + "/", "",
        [&](int r, void*) {
            std::lock_guard lock(mutex);
            result = r;
            done = true;
            changed.notify_all();
        },
        nullptr));
    // Cancel should strike in the middle of the body, so the test first waits until some bytes
    // were received. The deadline keeps a broken download from blocking it forever.
    auto deadline = Clock::now() + 5s;
    while (http.GetReceivedCount() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    http.Cancel();
    std::unique_lock lock(mutex);
    // The wait of 3 seconds is shorter than the 10 seconds the peer is given, so an end within it
    // is owed to Cancel and not to the server.
    ASSERT_TRUE(changed.wait_for(lock, 3s, [&] { return done; }));
    EXPECT_EQ(result, CHttpBase::RESULT_NO_STATUS);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_CANCELLED);
}

class IEComponentTlsTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        qvtest::TestPki* pki = nettest::SharedPki::Get(&why);
        ASSERT_TRUE(pki) << "no test certificates: " << why;
        // The file lies in the directory passed to the server below; with -WWW, openssl answers a
        // request with the file of that name.
        qvtest::WriteFileBytes(dir_.Sub("page.txt"), "secret page");
        server_ = qvtest::OpenSslServer::Start(
            {"-cert", pki->Get("localhost").cert, "-key", pki->Get("localhost").key, "-WWW"}, &why,
            dir_.path());
        ASSERT_TRUE(server_) << why;
    }

    std::string Url() { return "https://localhost:" + std::to_string(server_->port()) + "/page.txt"; }

    ClearProxyEnvironment environment_;
    // Declared before the server, so the server is destroyed first and its directory outlives it.
    qvtest::TempDir dir_;
    std::unique_ptr<qvtest::OpenSslServer> server_;
};

TEST_F(IEComponentTlsTest, CertificateFromAnUnknownAuthorityFails) {
    CIEComponent http;
    std::string out;
    EXPECT_EQ(http.GetToString(Url(), out), CHttpBase::RESULT_NO_STATUS);
    EXPECT_EQ(http.GetErrorNumber(), CHttpBase::HTTP_ERROR_INET);
    EXPECT_EQ(http.GetSystemError(), 60u);  // the peer's certificate was not verified
}

TEST_F(IEComponentTlsTest, IgnoringCertificateErrorsReadsThePage) {
    CIEComponent http;
    // The setting has to be made before the request. The test above shows that the same URL fails
    // without it.
    http.SetIgnoreCertErrors(true);
    std::string out;
    EXPECT_EQ(http.GetToString(Url(), out), 200);
    EXPECT_EQ(out, "secret page");
}

}  // namespace
