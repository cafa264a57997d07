/*
 * Runs a real page server on a loopback port and plays the browser against it, covering who is let
 * in and what passes over the bridge. A request is judged by its code or cookie, its Host and
 * Origin, and the user who connects. On the program's side the listener's events go through queue_
 * and reach recorder_ only while a test pumps, whereas Call and ReadValues block, so another
 * thread has to play the page meanwhile. The usual order is to open the page, connect the bridge,
 * send hello and pump until the load is heard.
 */
#include "platform/html/page_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/html/page_client.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
using qv::platform::BridgePage;
using qv::platform::PageServer;
using qv::platform::PageValues;
using qvtest::BridgeClient;
using qvtest::HttpRequest;
using qvtest::SendHttp;

using Json = nlohmann::json;

class PageServerTest : public ::testing::Test {
protected:
    // Builds a folder to serve with two traps in it: a file of a type that is not served, and a
    // link to a page file outside the folder. Each has to be refused for its own reason, so
    // secret.html has a type that would otherwise be served.
    void SetUp() override {
        std::filesystem::create_directories(dir_.Sub("site/html"));
        qvtest::WriteFileBytes(dir_.Sub("site/index.html"), "<p>page</p>");
        qvtest::WriteFileBytes(dir_.Sub("site/html/style.css"), "p{}");
        qvtest::WriteFileBytes(dir_.Sub("site/qvres.dll"), "strings");
        qvtest::WriteFileBytes(dir_.Sub("secret.html"), "secret");
        ASSERT_EQ(::symlink(dir_.Sub("secret.html").c_str(), dir_.Sub("site/link.html").c_str()), 0);
        auto server = PageServer::Start();
        ASSERT_TRUE(server);
        server_ = std::move(*server);
        page_ = AddPage();
    }

    // page_ is null when SetUp failed early. Some tests have already closed the page or dropped
    // the server by now, so Close must allow both.
    void TearDown() override {
        if (page_) page_->Close();
    }

    // Pages added here share one queue and one recorder, so events of a second page would count in
    // recorder_ as well.
    std::shared_ptr<BridgePage> AddPage() {
        return server_->AddPage(std::make_shared<qv::platform::FolderPageSource>(dir_.Sub("site")),
                                "index.html", queue_.Dispatcher(), &recorder_);
    }

    uint16_t port() const { return server_->Port(); }
    // Ends with a slash because callers append a file name and Connect appends "bridge".
    std::string folder(const BridgePage& page) const { return "/d/" + page.token() + "/"; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

    // Opens the page and connects its bridge as a loaded document would.
    std::unique_ptr<BridgeClient> LoadPage() {
        // This spends the page's one-time code, so a test can call LoadPage only once for a page;
        // cookie_ is kept for later connections.
        cookie_ = qvtest::OpenPage(port(), page_->OpeningUrl());
        auto client = BridgeClient::Connect(port(), folder(*page_), cookie_, origin());
        if (!client || !client->Send(R"({"t":"hello"})")) return nullptr;
        // Reading the count after the hello was sent misses nothing, as the listener runs only
        // when this thread pumps the queue.
        int before = recorder_.loaded;
        if (!queue_.PumpUntil([&] { return recorder_.loaded > before; })) return nullptr;
        return client;
    }

    // Answers the next request of the program as the page's script would.
    std::thread AnswerNext(BridgeClient& client, std::function<Json(const Json&)> answer) {
        // Has to be started before the blocking Call or ReadValues it serves, and joined before
        // the client is used again or destroyed. A null answer sends nothing.
        return std::thread([&client, answer] {
            auto text = client.Receive();
            if (!text) return;
            Json request = Json::parse(*text);
            Json reply = answer(request);
            if (!reply.is_null()) client.Send(reply.dump());
        });
    }

    // Members are destroyed in reverse order, so the page and the server go before the recorder
    // and the queue they were given.
    qvtest::TempDir dir_;
    qvtest::TaskQueue queue_;
    qvtest::PageRecorder recorder_;
    std::unique_ptr<PageServer> server_;
    std::shared_ptr<BridgePage> page_;
    std::string cookie_;
};

TEST_F(PageServerTest, TheOneTimeCodeBuysAStrictHttpOnlyCookieOnce) {
    auto reply = SendHttp(port(), {.target = qvtest::TargetOf(page_->OpeningUrl())});
    ASSERT_EQ(reply.status, 303);
    EXPECT_EQ(reply.Header("location"), folder(*page_) + "index.html");
    std::string cookie = reply.Header("set-cookie");
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; Path=" + folder(*page_)), std::string::npos) << cookie;

    // The cookie goes back without its attributes, and it alone opens the page: this request
    // carries no code.
    auto page = SendHttp(
        port(), {.target = folder(*page_) + "index.html", .cookie = cookie.substr(0, cookie.find(';'))});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<p>page</p>");

    // The first request used the code up, so the very same address is refused now.
    auto again = SendHttp(port(), {.target = qvtest::TargetOf(page_->OpeningUrl())});
    EXPECT_EQ(again.status, 403);
    auto wrong = SendHttp(port(), {.target = folder(*page_) + "open?code=00"});
    EXPECT_EQ(wrong.status, 403);
}

TEST_F(PageServerTest, RefusesRequestsThatAreNotThePagesOwn) {
    std::string cookie = qvtest::OpenPage(port(), page_->OpeningUrl());
    ASSERT_FALSE(cookie.empty());
    // A second page on the same server supplies a cookie that is genuine but belongs to another
    // token.
    auto other = AddPage();
    std::string otherCookie = qvtest::OpenPage(port(), other->OpeningUrl());
    const std::string f = folder(*page_);
    const std::string p = std::to_string(port());
    struct Case {
        const char* name;
        HttpRequest request;
        int status;
    };
    // Each further row changes one thing in the first, accepted request, so a wrong status points
    // at one check. A request that is not the page's own gets 403, a wrong method 405, and a path
    // that names nothing to serve 404. A missing Origin is accepted here, since the first row has
    // none.
    const Case cases[] = {
        {"the page", {.target = f + "index.html", .cookie = cookie}, 200},
        {"its own origin", {.target = f + "index.html", .origin = origin(), .cookie = cookie}, 200},
        {"a file in a folder", {.target = f + "html/style.css", .cookie = cookie}, 200},
        {"the bridge script", {.target = f + "qvbridge.js", .cookie = cookie}, 200},
        {"no cookie", {.target = f + "index.html"}, 403},
        {"a wrong cookie",
         {.target = f + "index.html", .cookie = cookie.substr(0, cookie.find('=') + 1) + "00"},
         403},
        {"another page's cookie", {.target = f + "index.html", .cookie = otherCookie}, 403},
        {"host localhost", {.target = f + "index.html", .host = "localhost:" + p, .cookie = cookie}, 403},
        {"a foreign host", {.target = f + "index.html", .host = "evil.example", .cookie = cookie}, 403},
        {"another port", {.target = f + "index.html", .host = "127.0.0.1:1", .cookie = cookie}, 403},
        {"no host", {.target = f + "index.html", .host = "", .cookie = cookie}, 403},
        {"a foreign origin",
         {.target = f + "index.html", .origin = "http://evil.example", .cookie = cookie},
         403},
        {"origin localhost",
         {.target = f + "index.html", .origin = "http://localhost:" + p, .cookie = cookie},
         403},
        {"origin null", {.target = f + "index.html", .origin = "null", .cookie = cookie}, 403},
        {"a POST", {.method = "POST", .target = f + "index.html", .cookie = cookie}, 405},
        {"a way out", {.target = f + "../index.html", .cookie = cookie}, 404},
        {"a link out of the folder", {.target = f + "link.html", .cookie = cookie}, 404},
        {"a file that is no page file", {.target = f + "qvres.dll", .cookie = cookie}, 404},
        {"a missing file", {.target = f + "none.html", .cookie = cookie}, 404},
        {"an unknown page", {.target = "/d/00/index.html", .cookie = cookie}, 404},
        {"outside the pages", {.target = "/index.html", .cookie = cookie}, 404},
    };
    for (const auto& c : cases) {
        auto reply = SendHttp(port(), c.request);
        EXPECT_EQ(reply.status, c.status) << c.name;
        if (reply.status == 200) {
            EXPECT_NE(reply.Header("content-security-policy").find("default-src 'none'"), std::string::npos);
            EXPECT_EQ(reply.Header("x-content-type-options"), "nosniff");
            EXPECT_EQ(reply.Header("cache-control"), "no-store");
        }
    }
    // TearDown closes only page_, and this page reports to recorder_ too.
    other->Close();
}

TEST_F(PageServerTest, ABridgeConnectionNeedsTheCookieAndThePagesOrigin) {
    std::string cookie = qvtest::OpenPage(port(), page_->OpeningUrl());
    const std::string bridge = folder(*page_) + "bridge";
    struct Case {
        const char* name;
        HttpRequest request;
        int status;
    };
    // Unlike a plain request, a bridge must name its origin: the first row has the right cookie
    // and is still refused. An upgrade under another file name is refused as well, even with
    // everything else right. 101 means that the server switched to the WebSocket protocol.
    const Case cases[] = {
        {"no origin", {.target = bridge, .cookie = cookie, .upgrade = true}, 403},
        {"a foreign origin",
         {.target = bridge, .origin = "http://evil.example", .cookie = cookie, .upgrade = true},
         403},
        {"no cookie", {.target = bridge, .origin = origin(), .upgrade = true}, 403},
        {"another name",
         {.target = folder(*page_) + "index.html", .origin = origin(), .cookie = cookie, .upgrade = true},
         403},
        {"the page's own", {.target = bridge, .origin = origin(), .cookie = cookie, .upgrade = true}, 101},
    };
    for (const auto& c : cases) EXPECT_EQ(SendHttp(port(), c.request).status, c.status) << c.name;
    // The cookie, unlike the code, can be used again after the accepted row above, here with a
    // full handshake.
    EXPECT_TRUE(BridgeClient::Connect(port(), folder(*page_), cookie, origin()));
}

TEST_F(PageServerTest, AdmitsOnlyTheUserOfItsSetting) {
    // Admitting the next user id makes the test itself the stranger, so this needs no root; even
    // the right opening code then gets 403.
    auto server = PageServer::Start({.admittedUid = ::geteuid() + 1});
    ASSERT_TRUE(server);
    auto page = (*server)->AddPage(std::make_shared<qv::platform::FolderPageSource>(dir_.Sub("site")),
                                   "index.html", queue_.Dispatcher(), &recorder_);
    auto reply = SendHttp((*server)->Port(), {.target = qvtest::TargetOf(page->OpeningUrl())});
    EXPECT_EQ(reply.status, 403);
    page->Close();
}

TEST_F(PageServerTest, RefusesAConnectionFromAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    std::string cookie = qvtest::OpenPage(port(), page_->OpeningUrl());
    const std::string target = folder(*page_) + "index.html";
    auto statusAs = [&](uid_t uid) {
        return qvtest::RunInChild([&] {
            // The group has to change first: once the user is no longer root, setgid would not be
            // permitted.
            if (::setgid(uid) != 0 || ::setuid(uid) != 0) return 1;
            auto reply = SendHttp(port(), {.target = target, .cookie = cookie});
            // The status becomes a small number for the child's result: 3 for refused, 2 for
            // served, 4 for other answers, while 1 above means that the user could not be changed.
            return reply.status == 403 ? 3 : reply.status == 200 ? 2 : 4;
        });
    };
    EXPECT_EQ(statusAs(65534), 3);
    // The same request as root is served, which shows that the refusal came from the user and not
    // from the cookie or the path.
    EXPECT_EQ(statusAs(0), 2);
}

// Follows one page from load to unload. The steps share one connection, so each message must be
// read before the next step, or the next reader would take it for its own.
TEST_F(PageServerTest, CarriesLoadsClicksCallsAndValuesBetweenProgramAndPage) {
    auto client = LoadPage();
    ASSERT_TRUE(client);

    page_->Start({"btnSave"}, {"email"}, {{"email", "a@example.com"}});
    auto init = client->Receive();
    ASSERT_TRUE(init);
    Json message = Json::parse(*init);
    EXPECT_EQ(message["t"], "init");
    EXPECT_EQ(message["values"]["email"], "a@example.com");

    ASSERT_TRUE(client->Send(R"({"t":"click","id":"btnSave","values":{"email":"b@example.com"}})"));
    // The click reaches the recorder only through the queue, so it has to be pumped before
    // clicks[0] is read.
    ASSERT_TRUE(queue_.PumpUntil([&] { return !recorder_.clicks.empty(); }));
    EXPECT_EQ(recorder_.clicks[0].first, "btnSave");
    EXPECT_EQ(recorder_.clicks[0].second.at("email"), "b@example.com");

    // The answer repeats the request's seq, which ties it to the waiting call. With the arguments
    // "hi" and "there", args[0] makes the value "hi!".
    auto answer = AnswerNext(*client, [](const Json& request) {
        Json args = request["args"];
        return Json{
            {"t", "ret"}, {"seq", request["seq"]}, {"ok", true}, {"value", args[0].get<std::string>() + "!"}};
    });
    auto result = page_->Call("shout", {"hi", "there"}, 20s);
    answer.join();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->value, "hi!");

    // ReadValues is answered by a message of type "values" instead of "ret", again with the
    // request's seq.
    answer = AnswerNext(*client, [](const Json& request) {
        return Json{{"t", "values"}, {"seq", request["seq"]}, {"values", {{"email", "c@example.com"}}}};
    });
    auto values = page_->ReadValues({"email"}, 20s);
    answer.join();
    ASSERT_TRUE(values);
    EXPECT_EQ(values->at("email"), "c@example.com");

    client->Close();
    // The loss of the connection is reported through the queue too, so Loaded is checked after the
    // pump.
    ASSERT_TRUE(queue_.PumpUntil([&] { return recorder_.unloaded == 1; }));
    EXPECT_FALSE(page_->Loaded());
    auto late = page_->Call("shout", {}, 20s);
    ASSERT_FALSE(late);
    // A call made with no page loaded has an error of its own, apart from a page lost during the
    // call and from one that stays silent.
    EXPECT_EQ(late.error().win32, qv::platform::win32::kInvalidHandle);
}

TEST_F(PageServerTest, ACallEndsWhenThePageGoesOrDoesNotAnswer) {
    auto client = LoadPage();
    ASSERT_TRUE(client);
    // Nobody answers, so the call has to end by its own limit of 300 ms.
    auto silent = page_->Call("wait", {}, 300ms);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().win32, qv::platform::win32::kWaitTimeout);
    // The unanswered call is still waiting to be read: read it here, or the closer below would
    // take it for the next call and could close the page before that call is sent.
    ASSERT_TRUE(client->Receive());

    // Receive returns once the call has arrived, so the close is certain to fall while the call is
    // waiting.
    std::thread closer([&] {
        client->Receive();  // the call arrives, and the page goes away instead of answering
        client->Close();
    });
    // The limit is far longer than the closing takes, so the error tells a lost page from a
    // timeout.
    auto broken = page_->Call("wait", {}, 60s);
    closer.join();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().win32, qv::platform::win32::kBrokenPipe);
}

TEST_F(PageServerTest, AReloadTakesTheBridgeOverWithTheCookie) {
    auto first = LoadPage();
    ASSERT_TRUE(first);
    // The one-time code is spent, so a reload has only the cookie to show, and that must be
    // enough.
    auto second = BridgeClient::Connect(port(), folder(*page_), cookie_, origin());
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->Send(R"({"t":"hello"})"));
    // LoadPage already counted one load, and the second hello makes it two.
    ASSERT_TRUE(queue_.PumpUntil([&] { return recorder_.loaded == 2; }));
    EXPECT_FALSE(first->Receive(5s));  // the older document's bridge was closed
    // Sent after the takeover, so it must arrive at the second connection.
    page_->SetValues({{"msg", "to the new one"}});
    auto set = second->Receive();
    ASSERT_TRUE(set);
    EXPECT_EQ(Json::parse(*set)["values"]["msg"], "to the new one");
}

TEST_F(PageServerTest, AClosedPageIsToldToCloseAndIsNoLongerServed) {
    auto client = LoadPage();
    ASSERT_TRUE(client);
    page_->Close();
    // The page's script is told first, and only then does the connection end, which the next
    // Receive sees.
    auto close = client->Receive();
    ASSERT_TRUE(close);
    EXPECT_EQ(Json::parse(*close)["t"], "close");
    EXPECT_FALSE(client->Receive(5s));
    auto reply = SendHttp(port(), {.target = folder(*page_) + "index.html", .cookie = cookie_});
    // The cookie was right until now, so 404 rather than 403 shows that the page itself is gone.
    EXPECT_EQ(reply.status, 404);
    int before = recorder_.unloaded;
    // The condition never holds, so this runs whatever is posted within 100 ms; the result is
    // false by design and not checked.
    queue_.PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(recorder_.unloaded, before);  // a closed page's listener hears nothing more
}

TEST_F(PageServerTest, StoppingTheServerEndsAWaitingCall) {
    auto client = LoadPage();
    ASSERT_TRUE(client);
    // Waiting for the call's message first makes sure the server is dropped while Call is still
    // blocked on the test thread. Nothing else may touch server_ until the join.
    std::thread stopper([&] {
        client->Receive();
        server_.reset();
    });
    auto result = page_->Call("wait", {}, 60s);
    stopper.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().win32, qv::platform::win32::kBrokenPipe);
    // The test's own shared pointer keeps the page alive after its server, and it must then report
    // itself as not loaded.
    EXPECT_FALSE(page_->Loaded());
}

}  // namespace
