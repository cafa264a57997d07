// The reachability check of the control server and its report texts, against the
// loopback control server; the start-up's check and what it tells the main window.

#include "app/web/http_check_action.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/web/control_server_check.h"
#include "platform/ui/event_loop.h"
#include "tests/app_web/web_test_util.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;

// ---- the texts ----

class FixedCheck : public CheckAction {
public:
    // The smallest possible check, whose Run always succeeds, so that the base class's texts can
    // be tried without a network.
    FixedCheck() : CheckAction("Fixed check", "fixed") {}
    void Run() override { m_state = 0; }
};

// The state is 1 before the first run, so a check that was never run reports the same as one that
// failed. Only Run turns it to 0.
TEST(CheckActionText, DescribesByNameAndReportsKeyAndState) {
    FixedCheck check;
    EXPECT_EQ(check.Describe(), "Fixed check");
    EXPECT_EQ(check.GetState(), 1);
    EXPECT_EQ(check.Report(), "fixed=1");
    check.Run();
    EXPECT_EQ(check.Report(), "fixed=0");
}

// The key is also the prefix of the second field, so "ctrl" gives "ctrl_URL". The address is put
// into the report as it stands, without escaping.
TEST(CheckActionText, TheHttpCheckNamesItsUrl) {
    HTTPCheckAction check("Control server", "ctrl", "https://ctrl.example/qv/");
    EXPECT_EQ(check.Describe(), "Control server to https://ctrl.example/qv/");
    EXPECT_EQ(check.Report(), "ctrl=1&ctrl_URL=https://ctrl.example/qv/");
    EXPECT_EQ(check.GetErrorCode(), 0u);
}

// ---- reachability ----

struct ReachCase {
    const char* name;
    const char* cert;    // "" plain
    const char* answer;  // the table's answer to the check (JSON), "" none
    bool serverRuns;
    int state;
    uint32_t errorCode;
};

void PrintTo(const ReachCase& c, std::ostream* out) { *out << c.name; }

class ReachTable : public testing::TestWithParam<ReachCase> {};

TEST_P(ReachTable, GivesStateAndError) {
    const ReachCase& c = GetParam();
    std::string why;
    qvtest::TestPki* pki = webtest::Pki(&why);
    ASSERT_TRUE(pki) << why;
    // The case's text becomes the single entry of the "check" answers: {"status": 404} turns into
    // {"answers": {"check": [{"status": 404}]}}. An empty text leaves the server to its default
    // answer.
    std::string table = *c.answer ? std::string(R"({"answers": {"check": [)") + c.answer + "]}}" : "{}";
    auto server = webtest::StartControlServer(c.cert, table, &why);
    ASSERT_TRUE(server) << why;
    // The root is trusted in every case, so a TLS case fails because of the certificate it names
    // and not for want of a trusted root.
    qvtest::ScopedEnv trust("SSL_CERT_FILE", pki->root().cert);
    std::string url = server->Url("/ctl");
    // The address is read before the stop and then has no listener, which is what the refused case
    // needs.
    if (!c.serverRuns) server->Stop();
    HTTPCheckAction check("", "", url);
    check.Run();
    EXPECT_EQ(check.GetState(), c.state);
    EXPECT_EQ(check.GetErrorCode(), c.errorCode);
}

// Any HTTP answer makes the server reachable, even 404 or 500, because the state tells only
// whether it answered. Without an answer the state is 1, and each cause has its own number, so a
// report can tell a refused connection from a bad certificate.
INSTANTIATE_TEST_SUITE_P(
    Reach, ReachTable,
    testing::Values(ReachCase{"Answers200", "", "", true, 0, 0},
                    ReachCase{"Answers404", "", R"({"status": 404})", true, 0, 0},
                    ReachCase{"Answers500", "", R"({"status": 500, "body": "down"})", true, 0, 0},
                    ReachCase{"Refused", "", "", false, 1, 12029},
                    ReachCase{"ClosedUnanswered", "", R"({"close": true})", true, 1, 12152},
                    ReachCase{"TrustedTls", "localhost", "", true, 0, 0},
                    ReachCase{"UnknownIssuer", "stranger", "", true, 1, 12045},
                    ReachCase{"OtherName", "other", "", true, 1, 12038},
                    ReachCase{"Expired", "expired", "", true, 1, 12037}));

// The request is a POST with an empty body, and it must still send a content length of 0.
TEST(HttpCheck, PostsNothingWithItsOwnUserAgent) {
    std::string why;
    auto server = webtest::StartControlServer("", "{}", &why);
    ASSERT_TRUE(server) << why;
    HTTPCheckAction check("", "", server->Url("/ctl/"));
    check.Run();
    ASSERT_EQ(server->RequestCount(), 1);
    webtest::RawRequest raw = webtest::ParseRequest(server->Request(0));
    EXPECT_EQ(raw.requestLine, "POST /ctl/ HTTP/1.1");
    EXPECT_EQ(raw.headers["user-agent"], "QVClient");
    EXPECT_EQ(raw.headers["content-length"], "0");
    EXPECT_EQ(raw.body, "");
}

// These addresses fail before any connection is tried, so there is no network error to report.
// State 1 with code 0 sets them apart from a server that cannot be reached.
TEST(HttpCheck, AnAddressThatIsNoUrlFailsWithoutAnErrorNumber) {
    for (const char* url : {"", "ctrl.example/qv/", "ftp://127.0.0.1/", "http://"}) {
        HTTPCheckAction check("", "", url);
        check.Run();
        EXPECT_EQ(check.GetState(), 1) << url;
        EXPECT_EQ(check.GetErrorCode(), 0u) << url;
    }
}

// ---- the start-up's check ----

class ControlServerCheckTest : public testing::Test {
protected:
    // The window records each message it gets. If a test has set run_, the message also ends that
    // modal loop; tests that only call RunUntilIdle leave it null.
    void SetUp() override {
        auto window =
            loop_.AddWindow("control-server-check-test", [this](const qv::platform::WindowMessage& m) {
                seen_.push_back(m);
                if (run_) run_->End(0);
                return intptr_t{0};
            });
        ASSERT_TRUE(window);
        window_ = *window;
    }

    qv::platform::EventLoop loop_;
    qv::platform::WindowHandle window_ = qv::platform::kNoWindow;
    std::vector<qv::platform::WindowMessage> seen_;
    // Not owned: it points to a local of the test and must be null again before that local goes.
    qv::platform::ModalRun* run_ = nullptr;
};

TEST_F(ControlServerCheckTest, AnUnreachableServerBringsTheNoticeWithItsError) {
    std::string why;
    auto server = webtest::StartControlServer("", "{}", &why);
    ASSERT_TRUE(server) << why;
    std::string url = server->Url("/qv/");
    server->Stop();
    CControlServerCheck check;
    qv::platform::ModalRun run(loop_);
    // The modal loop ends only through the window's handler, so run_ has to be set before the loop
    // starts or the notice would not end it.
    run_ = &run;
    check.Start(url, window_);
    loop_.RunModal(run);
    run_ = nullptr;
    ASSERT_EQ(seen_.size(), 1u);
    // The message number is also compared with its offset from kUser, so a change to the constant
    // is noticed. The error number travels in wParam.
    EXPECT_EQ(seen_[0].message, WM_SCA_CTRLSERVER_ERROR);
    EXPECT_EQ(seen_[0].message, qv::platform::ui_message::kUser + 2);
    EXPECT_EQ(seen_[0].wParam, 12029u);
}

TEST_F(ControlServerCheckTest, AReachableServerBringsNothing) {
    std::string why;
    auto server = webtest::StartControlServer("", R"({"answers": {"check": [{"status": 404}]}})", &why);
    ASSERT_TRUE(server) << why;
    // This call does the check directly, without a thread. The loop is then run so that a notice
    // posted by mistake would arrive before the list is found empty.
    ControlServerCheckResult result = CheckControlServer(server->Url("/qv/"), window_);
    EXPECT_TRUE(result.answered);
    loop_.RunUntilIdle();
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(server->RequestCount(), 1);
}

// A malformed address still brings the notice, but with 0 in wParam because no connection was
// tried.
TEST_F(ControlServerCheckTest, AMalformedAddressBringsTheNoticeWithZero) {
    ControlServerCheckResult result = CheckControlServer("", window_);
    EXPECT_FALSE(result.answered);
    loop_.RunUntilIdle();
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].wParam, 0u);
}

TEST_F(ControlServerCheckTest, StoppingEndsAWaitingCheckWithoutANotice) {
    std::string why;
    // The server holds its answer back for 60 seconds, so the request is still open when the check
    // is destroyed.
    auto server = webtest::StartControlServer(
        "", R"({"answers": {"check": [{"delay_ms": 60000, "body": "OK"}]}})", &why);
    ASSERT_TRUE(server) << why;
    auto started = std::chrono::steady_clock::now();
    {
        // The block ends the check's life while it waits, and its destructor has to break off the
        // request. Reaching the server may take up to 30 seconds, and the limit of 40 still lies
        // below the delay of 60, so simply waiting for the answer would fail the test.
        CControlServerCheck check;
        check.Start(server->Url("/qv/"), window_);
        // The request is under way once the server has it.
        while (server->RequestCount() == 0 && std::chrono::steady_clock::now() - started < 30s)
            std::this_thread::sleep_for(5ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 40s);
    loop_.RunUntilIdle();
    EXPECT_TRUE(seen_.empty());
}

}  // namespace
