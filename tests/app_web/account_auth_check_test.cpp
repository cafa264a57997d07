// The account check after a connection, against the loopback control server, with the
// pause between passes cut short; the owner's side runs on the test's event loop.

#include "app/web/account_auth_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/web/account_json.h"
#include "platform/ui/event_loop.h"
#include "tests/app_web/web_test_util.h"

namespace {

using namespace std::chrono_literals;

// Given to the check in place of its usual pause, so five passes take a fraction of a second.
constexpr auto kShortPause = 10ms;

// The counters need no lock, because the owner's functions run inside loop_ on the test's own
// thread. The check's thread only waits for their answers.
class AccountCheckTest : public testing::Test {
protected:
    // The owner's side as the tray gives it, recording what it was asked to do; it must
    // be called on the loop's thread only.
    CAccountAuthCheck::Owner RecordingOwner() {
        CAccountAuthCheck::Owner owner;
        // Each pass asks for the account again, so reads_ also counts the passes when no request
        // reaches a server.
        owner.readAccount = [this] {
            EXPECT_EQ(std::this_thread::get_id(), uiThread_);
            ++reads_;
            return CAccountAuthCheck::Account{connected_, email_, password_};
        };
        owner.isConnected = [this] {
            EXPECT_EQ(std::this_thread::get_id(), uiThread_);
            // With dropAfterChecks_ at 0 the connection never drops. With 2, the first question is
            // answered yes, and the second sets connected_ to false and is answered no.
            if (dropAfterChecks_ > 0 && ++connectedChecks_ >= dropAfterChecks_) connected_ = false;
            return connected_;
        };
        owner.showVerified = [this] { ++verified_; };
        owner.showPending = [this] { ++pending_; };
        owner.disconnect = [this] {
            EXPECT_EQ(std::this_thread::get_id(), uiThread_);
            ++disconnects_;
        };
        return owner;
    }

    // ADD_FAILURE records the reason without leaving the function, which an ASSERT could not do
    // here because a value is returned. Callers therefore assert on the pointer before they use
    // it.
    std::unique_ptr<qvtest::ControlServer> StartServer(const std::string& table) {
        std::string why;
        auto server = webtest::StartControlServer("", table, &why);
        if (!server) ADD_FAILURE() << why;
        return server;
    }

    // Runs the loop until the check has ended.
    void RunUntilDone(CAccountAuthCheck& check) {
        // The check's thread gets its answers only while the loop runs, so this must keep turning
        // the loop and not simply wait. The 120 seconds only bound a check that hangs.
        auto deadline = std::chrono::steady_clock::now() + 120s;
        while (check.Running() && std::chrono::steady_clock::now() < deadline) {
            loop_.RunUntilIdle();
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_FALSE(check.Running());
        // Runs what was still queued when the check ended, so that the counters are final before
        // the test reads them.
        loop_.RunUntilIdle();
    }

    qv::platform::EventLoop loop_;
    std::thread::id uiThread_ = std::this_thread::get_id();
    bool connected_ = true;
    std::string email_ = "x@example.com";
    std::string password_ = "pw";
    int dropAfterChecks_ = 0;
    int connectedChecks_ = 0;
    int reads_ = 0;
    int verified_ = 0;
    int pending_ = 0;
    int disconnects_ = 0;
};

// The password matches the fixture's, so the server knows the account and answers that it is not
// verified.
constexpr const char* kUnverified = R"({"accounts": {"x@example.com": {"password": "pw", "auth": "N"}}})";

// A verified answer ends the check in its first pass, hence a single request. The "@" of the
// address must arrive as %40 in the query.
TEST_F(AccountCheckTest, AVerifiedAccountEndsTheCheckWithTheNote) {
    auto server = StartServer(R"({"accounts": {"x@example.com": {"password": "pw", "auth": "Y"}}})");
    ASSERT_TRUE(server);
    CAccountAuthCheck check(loop_, RecordingOwner(), nullptr, kShortPause);
    check.Start(server->Url("/qv/"));
    RunUntilDone(check);
    EXPECT_EQ(verified_, 1);
    EXPECT_EQ(pending_, 0);
    EXPECT_EQ(disconnects_, 0);
    ASSERT_EQ(server->RequestCount(), 1);
    EXPECT_EQ(webtest::ParseRequest(server->Request(0)).requestLine,
              "GET /qv/getProperties.do?email=x%40example.com&password=pw HTTP/1.1");
}

// Every pass asks the server and shows the pending note, but the disconnect comes only once, after
// the last pass.
TEST_F(AccountCheckTest, AnUnverifiedAccountIsDisconnectedAfterFivePasses) {
    auto server = StartServer(kUnverified);
    ASSERT_TRUE(server);
    CAccountAuthCheck check(loop_, RecordingOwner(), nullptr, kShortPause);
    check.Start(server->Url("/qv/"));
    RunUntilDone(check);
    EXPECT_EQ(server->RequestCount(), CAccountAuthCheck::PASSES);
    EXPECT_EQ(pending_, CAccountAuthCheck::PASSES);
    EXPECT_EQ(verified_, 0);
    EXPECT_EQ(disconnects_, 1);
}

// The answer arrives but is not valid JSON. It is handled like an "N", with the note in each pass
// and the disconnect at the end, unlike an outage, which shows no note.
TEST_F(AccountCheckTest, AnUnreadableAnswerCountsAsNotVerified) {
    auto server = StartServer(R"({"answers": {"getProperties": ["200\r\n{auth: Y"]}})");
    ASSERT_TRUE(server);
    CAccountAuthCheck check(loop_, RecordingOwner(), nullptr, kShortPause);
    check.Start(server->Url("/qv/"));
    RunUntilDone(check);
    EXPECT_EQ(pending_, CAccountAuthCheck::PASSES);
    EXPECT_EQ(verified_, 0);
    EXPECT_EQ(disconnects_, 1);
}

TEST_F(AccountCheckTest, AnOutageCountsItsPassesWithoutANote) {
    auto server = StartServer("{}");
    ASSERT_TRUE(server);
    // The address is taken while the server runs. After Stop nothing answers there, so the
    // requests fail; the passes are counted by reads_ instead.
    std::string url = server->Url("/qv/");
    server->Stop();
    CAccountAuthCheck check(loop_, RecordingOwner(), nullptr, kShortPause);
    check.Start(url);
    RunUntilDone(check);
    EXPECT_EQ(reads_, CAccountAuthCheck::PASSES);
    EXPECT_EQ(pending_, 0);
    EXPECT_EQ(disconnects_, 1);
}

// Two answers of "N" bring two pending notes, then "Y" brings the verified note and ends the
// check. The earlier passes must not lead to a disconnect afterwards.
TEST_F(AccountCheckTest, AnAccountVerifiedInTheThirdPassIsNotDisconnected) {
    auto server = StartServer(R"({"answers": {"getProperties": ["200\r\n{\"auth\": \"N\"}",
        "200\r\n{\"auth\": \"N\"}", "200\r\n{\"auth\": \"Y\"}"]}})");
    ASSERT_TRUE(server);
    CAccountAuthCheck check(loop_, RecordingOwner(), nullptr, kShortPause);
    check.Start(server->Url("/qv/"));
    RunUntilDone(check);
    EXPECT_EQ(pending_, 2);
    EXPECT_EQ(verified_, 1);
    EXPECT_EQ(disconnects_, 0);
}

TEST_F(AccountCheckTest, AConnectionThatEndsEndsTheCheck) {
    auto server = StartServer(kUnverified);
    ASSERT_TRUE(server);
    // The connection is asked about after the answer arrives. In pass one it is up, so the note is
    // shown; in pass two the request has been made but the connection is gone, so the check ends
    // without a second note. That gives two requests and one note.
    dropAfterChecks_ = 2;
    CAccountAuthCheck check(loop_, RecordingOwner(), nullptr, kShortPause);
    check.Start(server->Url("/qv/"));
    RunUntilDone(check);
    EXPECT_EQ(server->RequestCount(), 2);
    EXPECT_EQ(pending_, 1);
    EXPECT_EQ(disconnects_, 0);
}

TEST_F(AccountCheckTest, NothingIsAskedWhileNotConnected) {
    auto server = StartServer(kUnverified);
    ASSERT_TRUE(server);
    // The very first reading of the account says there is no connection, so the check ends without
    // a request and has nothing to disconnect.
    connected_ = false;
    CAccountAuthCheck check(loop_, RecordingOwner(), nullptr, kShortPause);
    check.Start(server->Url("/qv/"));
    RunUntilDone(check);
    EXPECT_EQ(server->RequestCount(), 0);
    EXPECT_EQ(disconnects_, 0);
}

// A missing password does not end the check. The five passes run without a request or a note, and
// the account is still disconnected at the end.
TEST_F(AccountCheckTest, WithoutAPasswordThePassesCountWithoutARequest) {
    auto server = StartServer(kUnverified);
    ASSERT_TRUE(server);
    password_.clear();
    CAccountAuthCheck check(loop_, RecordingOwner(), nullptr, kShortPause);
    check.Start(server->Url("/qv/"));
    RunUntilDone(check);
    EXPECT_EQ(server->RequestCount(), 0);
    EXPECT_EQ(pending_, 0);
    EXPECT_EQ(disconnects_, 1);
}

TEST_F(AccountCheckTest, ANewerConnectionsCheckReplacesTheOlderOne) {
    auto server = StartServer(kUnverified);
    ASSERT_TRUE(server);
    // The long pause holds the first check between its first and second pass, so any further note
    // must come from the check that replaces it.
    CAccountAuthCheck check(loop_, RecordingOwner(), nullptr, 60s);
    check.Start(server->Url("/qv/"));
    // The first pass is done when its note was asked for.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (pending_ == 0 && std::chrono::steady_clock::now() < deadline) {
        loop_.RunUntilIdle();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(pending_, 1);
    // Start has to end the older thread before it returns. Taking less than 30 seconds, with a
    // pause of 60, proves that the pause was broken off.
    auto started = std::chrono::steady_clock::now();
    check.Start(server->Url("/qv/"));  // the older one waits a minute: it is stopped, not waited out
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    while (pending_ < 2 && std::chrono::steady_clock::now() < deadline) {
        loop_.RunUntilIdle();
        std::this_thread::sleep_for(1ms);
    }
    // One pass of each check makes two notes and two requests. The second check is then stopped in
    // its own pause, before it could reach a disconnect.
    EXPECT_EQ(pending_, 2);
    EXPECT_EQ(server->RequestCount(), 2);
    check.Stop();
    EXPECT_FALSE(check.Running());
    EXPECT_EQ(disconnects_, 0);
}

// Stop must not wait for an answer here, since the loop that would give it runs on this same
// thread and both would hang. The loop is run afterwards to show that a question still queued no
// longer reaches the owner.
TEST_F(AccountCheckTest, StoppingWhileTheOwnerIsAskedEndsTheThreadWithoutCallingIt) {
    auto server = StartServer(kUnverified);
    ASSERT_TRUE(server);
    CAccountAuthCheck check(loop_, RecordingOwner(), nullptr, kShortPause);
    check.Start(server->Url("/qv/"));
    // The loop does not run: the thread waits for its first question to be answered.
    check.Stop();
    loop_.RunUntilIdle();
    EXPECT_EQ(reads_, 0);
    EXPECT_EQ(server->RequestCount(), 0);
}

// ---- the JSON texts the checks read ----

struct JsonCase {
    // An empty value means that nothing could be read, which is different from an empty text.
    const char* json;
    const char* key;
    std::optional<std::string> value;
};

class AccountJsonTable : public testing::TestWithParam<JsonCase> {};

TEST_P(AccountJsonTable, ReadsTheValue) {
    EXPECT_EQ(ReadAccountJsonText(GetParam().json, GetParam().key), GetParam().value) << GetParam().json;
}

// A number comes back as its text, "2", while an object as value gives nothing. The key is a plain
// name at the top level, so "a.auth" does not lead into "a". Text that is cut off, not JSON or not
// an object gives nothing either, even where the key can be seen in it.
INSTANTIATE_TEST_SUITE_P(Texts, AccountJsonTable,
                         testing::Values(JsonCase{R"({"auth": "Y", "filteringlevel": 2})", "auth", "Y"},
                                         JsonCase{R"({"auth": "N"})", "auth", "N"},
                                         JsonCase{R"({"filteringlevel": 2})", "auth", {}},
                                         JsonCase{R"({"filteringlevel": 2})", "filteringlevel", "2"},
                                         JsonCase{R"({"account": "m\u00fcller@example.com"})", "account",
                                                  "m\xC3\xBCller@example.com"},
                                         JsonCase{R"({"account": {"name": "x"}})", "account", {}},
                                         JsonCase{R"({"a": {"auth": "Y"}})", "a.auth", {}},
                                         JsonCase{"{auth: 'Y'}", "auth", {}}, JsonCase{"", "auth", {}},
                                         JsonCase{"[\"auth\"]", "auth", {}},
                                         JsonCase{"{\"auth\": \"Y\"", "auth", {}}));

// Following 100000 open brackets by recursion could exhaust the stack. The "auth" after them is
// well formed, so an empty result shows that the whole text was refused and not just the deep
// value.
TEST(AccountJson, DeepNestingIsRefusedNotFollowed) {
    std::string deep =
        "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + ", \"auth\": \"Y\"}";
    EXPECT_EQ(ReadAccountJsonText(deep, "auth"), std::nullopt);
}

}  // namespace
