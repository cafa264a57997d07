// The web account requests against the loopback control server: what goes on the wire
// for each action, how each kind of answer reads, and the failures.

#include "app/web/web_action_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/log_output.h"
#include "platform/base/text.h"
#include "tests/app_web/web_test_util.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kEmail = "a&b+c@example.com";
// The expected encoding is a literal, so a fault in the client's encoder cannot cancel itself out:
// & becomes %26, + becomes %2B and @ becomes %40.
constexpr const char* kEmailQ = "a%26b%2Bc%40example.com";
constexpr const char* kPassword = "p%w \xC3\xBC=1";  // "p%w ü=1"
// The space must arrive as %20 and not as a plus sign, the percent sign itself as %25, and each
// UTF-8 byte of the umlaut as an escape of its own, %C3 and %BC.
constexpr const char* kPasswordQ = "p%25w%20%C3%BC%3D1";

// A failed start is recorded as a non-fatal failure and gives null, so each caller asserts the
// pointer before using it. The defaults give a plain HTTP server with an empty table.
std::unique_ptr<qvtest::ControlServer> Start(const std::string& table = "{}", const std::string& cert = "") {
    std::string why;
    auto server = webtest::StartControlServer(cert, table, &why);
    if (!server) ADD_FAILURE() << why;
    return server;
}

// ---- what each action sends ----

struct ActionCase {
    const char* name;
    std::function<int(CWebActionRequest&)> call;
    std::string target;  // path and query
};

// GoogleTest finds this overload by argument-dependent lookup and names the case in its messages;
// without it a failing case would be printed as raw bytes.
void PrintTo(const ActionCase& c, std::ostream* out) { *out << c.name; }

// Expects a target with a question mark, as every row of the action table has. Without one, npos +
// 1 wraps to 0 and the whole target comes back.
std::string Query(const std::string& target) { return target.substr(target.find('?') + 1); }

class ActionRequestTable : public testing::TestWithParam<ActionCase> {};

// Each row runs one action against a fresh server and compares the raw bytes received. The same
// encoded query has to appear twice, after the question mark and as the body.
TEST_P(ActionRequestTable, SendsTheQueryInTheUrlAndAsTheBodyOfAGet) {
    const ActionCase& c = GetParam();
    auto server = Start();
    ASSERT_TRUE(server);
    CWebActionRequest request;
    request.SetBaseUrl(server->Url("/qv/"));
    // Set for every row, though only some use it: changePassword, setFilteringLevel and
    // getProperties take email and password from here, while the others send what their arguments
    // say.
    request.SetCredentials(kEmail, kPassword);
    // The returned result is dropped, because this table is about the request and not the answer.
    c.call(request);
    // Fatal on a mismatch, since Request(0) is read next; exactly one also shows that the client
    // did not repeat the request.
    ASSERT_EQ(server->RequestCount(), 1);
    webtest::RawRequest raw = webtest::ParseRequest(server->Request(0));
    EXPECT_EQ(raw.requestLine, "GET " + c.target + " HTTP/1.1");
    EXPECT_EQ(raw.headers["host"], "127.0.0.1:" + std::to_string(server->port()));
    EXPECT_EQ(raw.headers["user-agent"], "QVsa");
    EXPECT_EQ(raw.body, Query(c.target));
    // The length counts encoded bytes. For confirmPass the query is email= (6) plus the encoded
    // address (23), so the header must say 29.
    EXPECT_EQ(raw.headers["content-length"], std::to_string(Query(c.target).size()));
}

// The authorize row passes an address other than the stored one, so sending the stored credentials
// by mistake would show. In the changePassword row the stored password goes out as password and
// the argument as newpassword.
INSTANTIATE_TEST_SUITE_P(
    Actions, ActionRequestTable,
    testing::Values(
        ActionCase{"reqConfirmMail",
                   [](CWebActionRequest& r) {
                       // The hyphens of the mac value stay unescaped in the query, while the
                       // computer name needs both UTF-8 and space escapes.
                       return r.ReqConfirmMail(kEmail, kPassword, "0-23-125-18-52-86", "J\xC3\xBCrgen Doe");
                   },
                   std::string("/qv/reqConfirmMail.do?email=") + kEmailQ + "&password=" + kPasswordQ +
                       "&mac=0-23-125-18-52-86&comusername=J%C3%BCrgen%20Doe"},
        ActionCase{"confirmPass", [](CWebActionRequest& r) { return r.ConfirmPass(kEmail); },
                   std::string("/qv/confirmPass.do?email=") + kEmailQ},
        ActionCase{"confirmAuthUrl", [](CWebActionRequest& r) { return r.ConfirmAuthUrl(kEmail); },
                   std::string("/qv/confirmAuthUrl.do?email=") + kEmailQ},
        ActionCase{"authorize", [](CWebActionRequest& r) { return r.Authorize("x@example.com", "a b"); },
                   "/qv/authorize.do?email=x%40example.com&password=a%20b"},
        ActionCase{"changePassword", [](CWebActionRequest& r) { return r.ChangePassword("n&w+%"); },
                   std::string("/qv/changePassword.do?email=") + kEmailQ + "&password=" + kPasswordQ +
                       "&newpassword=n%26w%2B%25"},
        ActionCase{"setFilteringLevel", [](CWebActionRequest& r) { return r.SetFilteringLevel(3); },
                   std::string("/qv/setFilteringLevel.do?email=") + kEmailQ + "&password=" + kPasswordQ +
                       "&filteringlevel=3"},
        ActionCase{"getProperties", [](CWebActionRequest& r) { return r.GetProperties(); },
                   std::string("/qv/getProperties.do?email=") + kEmailQ + "&password=" + kPasswordQ}));

TEST(ActionRequest, SendsALongQueryWholeInTheUrlAndTheBody) {
    auto server = Start();
    ASSERT_TRUE(server);
    CWebActionRequest request;
    request.SetBaseUrl(server->Url("/"));
    // No character here needs escaping, so the text can be compared as it is. The query is 606
    // bytes long, and a client that cut it short would fail on the request line or the body.
    std::string email(600, 'e');
    request.ConfirmPass(email);
    webtest::RawRequest raw = webtest::ParseRequest(server->Request(0));
    EXPECT_EQ(raw.requestLine, "GET /confirmPass.do?email=" + email + " HTTP/1.1");
    EXPECT_EQ(raw.body, "email=" + email);
}

TEST(ActionRequest, TheInstallersFormSendsNoBody) {
    auto server = Start();
    ASSERT_TRUE(server);
    // With kNone the query travels in the URL alone, in contrast to the default form checked
    // above, which repeats it as the body.
    CWebActionRequest request(nullptr, CWebActionRequest::QueryCopy::kNone);
    request.SetBaseUrl(server->Url("/qv/"));
    EXPECT_EQ(request.InstallReport(), 200);
    request.ConfirmPass("x@example.com");
    webtest::RawRequest report = webtest::ParseRequest(server->Request(0));
    // The action has no parameters, yet the question mark is still expected after the path.
    EXPECT_EQ(report.requestLine, "GET /qv/installReport.do? HTTP/1.1");
    EXPECT_EQ(report.headers["user-agent"], "QVsa");
    webtest::RawRequest confirm = webtest::ParseRequest(server->Request(1));
    EXPECT_EQ(confirm.requestLine, "GET /qv/confirmPass.do?email=x%40example.com HTTP/1.1");
    EXPECT_EQ(confirm.body, "");
    // Uses count because operator[] would insert an empty entry and so could not tell a missing
    // header from an empty one.
    EXPECT_EQ(confirm.headers.count("content-length"), 0u);
}

// ---- the base URL ----

struct BaseCase {
    const char* base;  // PORT stands for the server's port
    const char* line;  // the request line expected, or "" for none sent
};

void PrintTo(const BaseCase& c, std::ostream* out) { *out << c.base; }

class BaseUrlTable : public testing::TestWithParam<BaseCase> {};

// Sends one good request first and then switches the base. An accepted base must produce a second
// request with the expected line; a refused one must give 999 and an error text without reaching
// the server.
TEST_P(BaseUrlTable, FormsTheActionsAddress) {
    auto server = Start();
    ASSERT_TRUE(server);
    std::string base = GetParam().base;
    // Only bases that contain the marker are changed; 4 is its length. The base with port 99999
    // has no marker and is used as written.
    if (size_t at = base.find("PORT"); at != std::string::npos)
        base.replace(at, 4, std::to_string(server->port()));
    CWebActionRequest request;
    request.SetBaseUrl(server->Url("/qv/"));
    ASSERT_EQ(request.ConfirmAuthUrl("nobody@example.com"), 404);  // a result to be replaced
    request.SetBaseUrl(base);
    int result = request.ConfirmPass("x");
    if (std::string(GetParam().line).empty()) {
        EXPECT_EQ(result, 999);
        EXPECT_FALSE(request.GetErrorText().empty());
        // The count of 1 belongs to the earlier confirmAuthUrl request, so nothing was sent for
        // the refused base.
        EXPECT_EQ(server->RequestCount(), 1);
        return;
    }
    ASSERT_EQ(server->RequestCount(), 2);
    EXPECT_EQ(webtest::ParseRequest(server->Request(1)).requestLine, GetParam().line);
}

// With or without a closing slash, /qv gives the same path, and a base with no path gives
// /confirmPass.do. The refused bases lack a scheme, use one other than http, or carry a port above
// 65535.
INSTANTIATE_TEST_SUITE_P(
    Bases, BaseUrlTable,
    testing::Values(BaseCase{"http://127.0.0.1:PORT/qv/", "GET /qv/confirmPass.do?email=x HTTP/1.1"},
                    BaseCase{"HTTP://127.0.0.1:PORT/qv", "GET /qv/confirmPass.do?email=x HTTP/1.1"},
                    BaseCase{"http://127.0.0.1:PORT", "GET /confirmPass.do?email=x HTTP/1.1"},
                    BaseCase{"http://127.0.0.1:PORT/a/b/", "GET /a/b/confirmPass.do?email=x HTTP/1.1"},
                    BaseCase{"", ""}, BaseCase{"127.0.0.1:PORT/qv/", ""},
                    BaseCase{"ftp://127.0.0.1:PORT/", ""}, BaseCase{"http://127.0.0.1:99999/", ""},
                    BaseCase{"not a url at all", ""}));

// ---- the answers ----

struct AnswerCase {
    const char* name;
    // Spliced unquoted into the array for authorize, so it must be valid JSON by itself: either a
    // string made by Json() or an object with fields such as status, raw or close.
    std::string answer;  // the table's answer (JSON)
    int result;
    std::string payload;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class AnswerTable : public testing::TestWithParam<AnswerCase> {};

// The returned value and GetResultCode() must agree. Only 999 comes with an error text; 998, given
// for an HTTP status such as 500, leaves the text empty just as an ordinary answer does.
TEST_P(AnswerTable, GivesTheResultAndPayload) {
    const AnswerCase& c = GetParam();
    auto server = Start(R"({"answers": {"authorize": [)" + c.answer + "]}}");
    ASSERT_TRUE(server);
    CWebActionRequest request;
    request.SetBaseUrl(server->Url("/qv/"));
    EXPECT_EQ(request.Authorize("x@example.com", "pw"), c.result);
    EXPECT_EQ(request.GetResultCode(), c.result);
    EXPECT_EQ(request.GetPayload(), c.payload);
    if (c.result == 999)
        EXPECT_FALSE(request.GetErrorText().empty());
    else
        EXPECT_EQ(request.GetErrorText(), "");
}

// Quotes a text as a JSON string, escaping only CR, LF and the double quote. Texts with a
// backslash or other control characters would need more; UTF-8 bytes pass unchanged.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '\r')
            out += "\\r";
        else if (ch == '\n')
            out += "\\n";
        else if (ch == '"')
            out += "\\\"";
        else
            out += ch;
    }
    return out + "\"";
}

// The result is the number at the start of the body, with leading spaces skipped and 0 if there is
// none; the payload is everything after the first CRLF. The size limit covers the code line too,
// so "200" and its CRLF take 5 bytes and the payload keeps MAX_ANSWER_BYTES - 5. A 404 in the body
// is a result, while an HTTP status of 404 gives 998.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTable,
    testing::Values(AnswerCase{"CodeAndJson", Json("200\r\n{\"auth\":\"Y\"}"), 200, "{\"auth\":\"Y\"}"},
                    AnswerCase{"CodeOnly", Json("302"), 302, ""},
                    AnswerCase{"CodeAndEmptyPayload", Json("303\r\n"), 303, ""},
                    AnswerCase{"NoNumber", Json("abc"), 0, ""},
                    AnswerCase{"NumberWithTail", Json(" 404 not found"), 404, ""},
                    AnswerCase{"PayloadKeepsItsLines", Json("200\r\none\r\ntwo\n"), 200, "one\r\ntwo\n"},
                    AnswerCase{"NonAsciiPayload", Json("303\r\n{\"account\":\"m\xC3\xBCller@example.com\"}"),
                               303, "{\"account\":\"m\xC3\xBCller@example.com\"}"},
                    AnswerCase{"PayloadPastOneKiB", Json("200\r\n" + std::string(5000, 'x')), 200,
                               std::string(5000, 'x')},
                    AnswerCase{"PayloadCutAt64KiB", Json("200\r\n" + std::string(70000, 'y')), 200,
                               std::string(CWebActionRequest::MAX_ANSWER_BYTES - 5, 'y')},
                    AnswerCase{"Http500", R"({"status": 500, "body": "200\r\n{}"})", 998, ""},
                    AnswerCase{"Http404", R"({"status": 404})", 998, ""},
                    AnswerCase{"NotHttp", R"({"raw": "garbage\r\n\r\n"})", 999, ""},
                    AnswerCase{"ClosedUnanswered", R"({"close": true})", 999, ""}));

// ---- the connection ----

struct ConnectionCase {
    const char* name;
    const char* cert;  // "" plain
    // False does not mean an empty trust store: SSL_CERT_FILE then names the root of the other
    // authority.
    bool trustRoot;
    // False means started and then stopped, which leaves an address where nobody listens.
    bool serverRuns;
    int result;
};

void PrintTo(const ConnectionCase& c, std::ostream* out) { *out << c.name; }

class ConnectionTable : public testing::TestWithParam<ConnectionCase> {};

TEST_P(ConnectionTable, GivesTheResult) {
    const ConnectionCase& c = GetParam();
    std::string why;
    qvtest::TestPki* pki = webtest::Pki(&why);
    ASSERT_TRUE(pki) << why;
    auto server = Start(R"({"accounts": {"x@example.com": {"password": "pw"}}})", c.cert);
    ASSERT_TRUE(server);
    // Has to be set before the request is made, and is restored when the test ends. The plain
    // cases set it as well, with no effect on their result.
    qvtest::ScopedEnv trust("SSL_CERT_FILE", c.trustRoot ? pki->root().cert : pki->Get("strangeroot").cert);
    // Taken while the server still runs, because the refused case stops it on the next line.
    std::string url = server->Url("/qv/");
    if (!c.serverRuns) server->Stop();
    CWebActionRequest request;
    request.SetBaseUrl(url);
    request.SetCredentials("x@example.com", "pw");
    EXPECT_EQ(request.GetProperties(), c.result) << request.GetErrorText();
    if (c.result == 999) {
        EXPECT_FALSE(request.GetErrorText().empty());
    }
}

// Each failing TLS row breaks one thing only: the client trusts the wrong root, the certificate
// comes from the wrong root, the name differs, or the validity has passed.
INSTANTIATE_TEST_SUITE_P(Connections, ConnectionTable,
                         testing::Values(ConnectionCase{"Plain", "", false, true, 200},
                                         ConnectionCase{"Refused", "", false, false, 999},
                                         ConnectionCase{"TrustedTestAuthority", "localhost", true, true, 200},
                                         ConnectionCase{"UntrustedAuthority", "localhost", false, true, 999},
                                         ConnectionCase{"UnknownIssuer", "stranger", true, true, 999},
                                         ConnectionCase{"OtherName", "other", true, true, 999},
                                         ConnectionCase{"Expired", "expired", true, true, 999}));

// The same object is used for both requests, so the setting must take effect on the next request
// and the earlier failure must not linger.
TEST(ActionRequest, CertificateErrorsAreIgnoredOnlyWhenAsked) {
    auto server = Start(R"({"accounts": {"x@example.com": {"password": "pw"}}})", "stranger");
    ASSERT_TRUE(server);
    CWebActionRequest request;
    request.SetBaseUrl(server->Url("/qv/"));
    EXPECT_EQ(request.ConfirmPass("x@example.com"), 999);
    request.SetIgnoreCertErrors(true);
    EXPECT_EQ(request.ConfirmPass("x@example.com"), 200);
}

TEST(ActionRequest, AStopEndsARequestThatWaitsForItsAnswer) {
    auto server = Start(R"({"answers": {"getProperties": [{"delay_ms": 60000, "body": "200"}]}})");
    ASSERT_TRUE(server);
    // Declared before the request, which keeps a pointer to it, so the flag is destroyed after its
    // user.
    std::atomic<bool> stop{false};
    CWebActionRequest request;
    request.SetBaseUrl(server->Url("/qv/"));
    request.SetStopFlag(&stop);
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop = true;
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(request.GetProperties(), 999);
    // Reached even if the expectation above fails, as that is non-fatal; a thread still joinable
    // at its destruction would end the program.
    stopper.join();
    // The bound lies well under the 60 s delay of the answer, so only the stop can explain
    // passing, and well over the 200 ms wait, which leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// ---- the log ----

class ActionRequestLog : public testing::Test {
protected:
    // Opens the file output for every category at info level, so that the warning and failure
    // lines looked for below are not filtered out.
    void SetUp() override {
        ASSERT_TRUE(log_.SetLogFile("web.log"));
        log_.SetLogOut(LOG_OUT_FILE);
        log_.SetLevel(LOG_LEVEL_INFO);
        log_.SetCategory(0xFFFFFFFF);
    }

    // The log file is UTF-16LE and is converted for searching; a file that cannot be converted
    // reads as an empty text.
    std::string LogText() const {
        auto text =
            qv::platform::Utf16LeToUtf8(qvtest::ReadFileBytes(folders_.documents() + "/Quvo/web.log"));
        return text.value_or("");
    }

    // Declared before log_, so the folders exist when the log opens its file and remain until the
    // log is gone.
    qvtest::IsolatedFolders folders_;
    CLogOutput log_;
};

// The server closes without answering, so authorize writes both its warning and a failure line,
// the place where a URL with the password could slip in. SecretPw has no character that needs
// escaping, so one search covers the plain and the encoded form.
TEST_F(ActionRequestLog, APasswordOverPlainHttpIsWarnedOfAndNeverWritten) {
    auto server = Start(R"({"answers": {"authorize": [{"close": true}]}})");
    ASSERT_TRUE(server);
    CWebActionRequest request(&log_);
    request.SetBaseUrl(server->Url("/qv/"));
    request.Authorize("x@example.com", "SecretPw");
    request.ConfirmPass("x@example.com");
    std::string text = LogText();
    EXPECT_NE(text.find("authorize sends the password without TLS to 127.0.0.1"), std::string::npos) << text;
    EXPECT_EQ(text.find("confirmPass sends"), std::string::npos) << text;
    EXPECT_NE(text.find("authorize failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("SecretPw"), std::string::npos) << text;
    EXPECT_EQ(text.find("password="), std::string::npos) << text;
}

TEST_F(ActionRequestLog, NoWarningOverTls) {
    std::string why;
    qvtest::TestPki* pki = webtest::Pki(&why);
    ASSERT_TRUE(pki) << why;
    auto server = Start(R"({"accounts": {"x@example.com": {"password": "pw"}}})", "localhost");
    ASSERT_TRUE(server);
    // The server's certificate comes from this root; without it authorize would fail before the
    // 200 expected below.
    qvtest::ScopedEnv trust("SSL_CERT_FILE", pki->root().cert);
    CWebActionRequest request(&log_);
    request.SetBaseUrl(server->Url("/qv/"));
    EXPECT_EQ(request.Authorize("x@example.com", "pw"), 200);
    EXPECT_EQ(LogText().find("without TLS"), std::string::npos);
}

}  // namespace
