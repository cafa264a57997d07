// Proxy auto-config end to end: scripts fetched from Python's http.server or read from a
// file URL, run in the qvpac helper, their answers turned into proxy entries; and scripts
// that fail, loop or flood memory.

#include "net/pac/pac_engine_holder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/peers/scripted_server.h"
#include "tests/peers/test_web_server.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

using namespace Kvor::Net::Proxy;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

ProxyEntry Proxy(const std::string& host, int port) { return ProxyEntry{host, port, "", ""}; }
// An entry without a host stands for DIRECT. It is not the same as an empty list, which means that
// the script gave no usable answer.
const ProxyEntry kDirect{};

// A script as a company would write one. Names are never resolved here: only literal
// addresses reach isInNet, so the test asks no name server.
constexpr const char* kCompanyScript = R"js(
var bypass = [".corp.example", ".lab.corp.example"];

function isLiteral(host) {
    return /^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$/.test(host);
}

function FindProxyForURL(url, host) {
    if (isPlainHostName(host) || host == "127.0.0.1")
        return "DIRECT";
    for (var i = 0; i < bypass.length; i++)
        if (dnsDomainIs(host, bypass[i]))
            return "DIRECT";
    if (isLiteral(host) && isInNet(host, "192.0.2.0", "255.255.255.0"))
        return "PROXY 192.0.2.1:3128";
    if (shExpMatch(url, "https://broker*.example.net/*"))
        return "PROXY proxy1.corp.example:8080; PROXY [2001:db8::8]:3128; DIRECT";
    if (url.substring(0, 5) == "http:")
        return "PROXY proxy2.corp.example:80; SOCKS socks.corp.example:1080";
    return "SOCKS socks.corp.example:1080";
}
)js";

class PacHolderTest : public testing::Test {
protected:
    // The helper's path is static and so shared by every holder in the process. It is set before
    // the first test of each suite that uses this fixture, the derived one included.
    static void SetUpTestSuite() { CPacEngineClient::SetHelperPath(qvtest::build::kPacHelperPath); }

    void SetUp() override {
        std::string why;
        server_ = qvtest::TestWebServer::Start(&why);
        ASSERT_TRUE(server_) << why;
    }

    std::vector<ProxyEntry> Evaluate(const std::string& url) {
        // The stale entry shows that Evaluate replaces the list. If it only appended, or left the
        // list alone on failure, the entry would turn up in the comparison.
        std::vector<ProxyEntry> list{Proxy("stale", 1)};
        holder_.Evaluate(url, list);
        return list;
    }

    std::unique_ptr<qvtest::TestWebServer> server_;
    CPacEngineHolder holder_;
    qvtest::TempDir dir_;
};

TEST_F(PacHolderTest, ScriptServedOverHttpChoosesProxiesPerUrl) {
    server_->AddFile("proxy.pac", kCompanyScript);
    holder_.SetURL(server_->Url("/proxy.pac"));
    // The host has dots and no bypass suffix, so the broker pattern decides. All three choices are
    // kept in order, and the IPv6 address loses its brackets.
    EXPECT_EQ(
        Evaluate("https://broker1.example.net/query.cgi"),
        (std::vector<ProxyEntry>{Proxy("proxy1.corp.example", 8080), Proxy("2001:db8::8", 3128), kDirect}));
    EXPECT_EQ(Evaluate("http://intranet/"), std::vector<ProxyEntry>{kDirect});
    // The script sees the host without port and path, so the suffix test matches despite the
    // :8080/x.
    EXPECT_EQ(Evaluate("http://build.lab.corp.example:8080/x"), std::vector<ProxyEntry>{kDirect});
    EXPECT_EQ(Evaluate("http://192.0.2.5/x"), std::vector<ProxyEntry>{Proxy("192.0.2.1", 3128)});
    // The answer also names a SOCKS server, which is left out because only PROXY and DIRECT become
    // entries. The https address below gets SOCKS alone, so its list is empty and not a direct
    // entry.
    EXPECT_EQ(Evaluate("http://www.example.org/"), std::vector<ProxyEntry>{Proxy("proxy2.corp.example", 80)});
    EXPECT_EQ(Evaluate("https://www.example.org/"), std::vector<ProxyEntry>{});
    // Fetched once, kept for every later evaluation.
    EXPECT_EQ(server_->RequestCount(), 1);
}

TEST_F(PacHolderTest, ScriptFromAFileUrlWithSeveralSlashes) {
    qvtest::WriteFileBytes(dir_.Sub("company proxy.pac"), kCompanyScript);
    // The path already begins with a slash, so the URL has four in a row. The %20 must be decoded
    // to find the file with the blank in its name.
    holder_.SetURL("file:///" + dir_.path() + "/company%20proxy.pac");
    EXPECT_EQ(Evaluate("http://www.example.org/"), std::vector<ProxyEntry>{Proxy("proxy2.corp.example", 80)});
}

TEST_F(PacHolderTest, MissingFileGivesAnEmptyList) {
    holder_.SetURL("file://" + dir_.Sub("missing.pac"));
    EXPECT_EQ(Evaluate("http://www.example.org/"), std::vector<ProxyEntry>{});
}

TEST_F(PacHolderTest, UnreachableScriptServerIsANetworkError) {
    holder_.SetURL("http://127.0.0.1:" + std::to_string(qvtest::FreeLoopbackPort()) + "/proxy.pac");
    std::vector<ProxyEntry> list{Proxy("stale", 1)};
    try {
        // A server that cannot be reached throws, whereas a missing file or a 404 only gives an
        // empty list. The list must be empty even when the call throws, so no stale proxy is left
        // in it.
        holder_.Evaluate("http://www.example.org/", list);
        ADD_FAILURE() << "no exception";
    } catch (const CProxyAutoConfigException& e) {
        EXPECT_STREQ(e.what(), "Network Error Occurred with PAC Server.");
    }
    EXPECT_TRUE(list.empty());
}

TEST_F(PacHolderTest, MissingScriptIsFetchedAgainNextTime) {
    holder_.SetURL(server_->Url("/proxy.pac"));
    // The 404 must not be remembered. The next evaluation asks again and finds the script that was
    // added meanwhile, which makes two requests.
    EXPECT_EQ(Evaluate("http://www.example.org/"), std::vector<ProxyEntry>{});
    server_->AddFile("proxy.pac", kCompanyScript);
    EXPECT_EQ(Evaluate("http://www.example.org/"), std::vector<ProxyEntry>{Proxy("proxy2.corp.example", 80)});
    EXPECT_EQ(server_->RequestCount(), 2);
}

TEST_F(PacHolderTest, ScriptWithoutTheFunctionIsFetchedAgainNextTime) {
    // The script loads without error but defines FindProxy and not FindProxyForURL. Such an engine
    // is not kept, so each evaluation costs another fetch.
    server_->AddFile("proxy.pac", "function FindProxy(url, host) { return 'DIRECT'; }");
    holder_.SetURL(server_->Url("/proxy.pac"));
    EXPECT_EQ(Evaluate("http://a.example/"), std::vector<ProxyEntry>{});
    EXPECT_EQ(Evaluate("http://a.example/"), std::vector<ProxyEntry>{});
    EXPECT_EQ(server_->RequestCount(), 2);
}

TEST_F(PacHolderTest, BadPortInTheAnswerSkipsThatEntry) {
    // 99999 is above the highest port and 8o ends in a letter. Each bad entry is dropped by
    // itself, and the good one after them still counts.
    server_->AddFile("proxy.pac",
                     "function FindProxyForURL() { return 'PROXY a:99999; PROXY b:8o; PROXY c:3128'; }");
    holder_.SetURL(server_->Url("/proxy.pac"));
    EXPECT_EQ(Evaluate("http://a.example/"), std::vector<ProxyEntry>{Proxy("c", 3128)});
}

TEST_F(PacHolderTest, UrlThatCannotBeSplitGivesAnEmptyList) {
    server_->AddFile("proxy.pac", "function FindProxyForURL() { return 'DIRECT'; }");
    holder_.SetURL(server_->Url("/proxy.pac"));
    // The bad address affects only this call, and the holder goes on to answer the next one.
    EXPECT_EQ(Evaluate("not a url"), std::vector<ProxyEntry>{});
    EXPECT_EQ(Evaluate("http://a.example/"), std::vector<ProxyEntry>{kDirect});
}

TEST_F(PacHolderTest, SameUrlKeepsTheEngineAndAnotherReplacesIt) {
    server_->AddFile("one.pac", "function FindProxyForURL() { return 'PROXY one:1'; }");
    server_->AddFile("two.pac", "function FindProxyForURL() { return 'PROXY two:2'; }");
    holder_.SetURL(server_->Url("/one.pac"));
    EXPECT_EQ(Evaluate("http://a.example/"), std::vector<ProxyEntry>{Proxy("one", 1)});
    // Setting the URL it already has keeps the loaded script, so the request count stays at 1.
    // Callers may therefore set it before each evaluation at no cost.
    holder_.SetURL(server_->Url("/one.pac"));
    EXPECT_EQ(Evaluate("http://a.example/"), std::vector<ProxyEntry>{Proxy("one", 1)});
    EXPECT_EQ(server_->RequestCount(), 1);
    holder_.SetURL(server_->Url("/two.pac"));
    EXPECT_EQ(Evaluate("http://a.example/"), std::vector<ProxyEntry>{Proxy("two", 2)});
    // An empty URL drops the script without a request, which is why the count stays at 2.
    holder_.SetURL("");
    EXPECT_EQ(Evaluate("http://a.example/"), std::vector<ProxyEntry>{});
    EXPECT_EQ(server_->RequestCount(), 2);
}

TEST_F(PacHolderTest, MissingHelperGivesAnEmptyList) {
    CPacEngineClient::SetHelperPath(dir_.Sub("no-such-helper"));
    server_->AddFile("proxy.pac", "function FindProxyForURL() { return 'DIRECT'; }");
    holder_.SetURL(server_->Url("/proxy.pac"));
    EXPECT_EQ(Evaluate("http://a.example/"), std::vector<ProxyEntry>{});
    // The path is shared by the whole process and must be put back, or later tests would have no
    // helper. The checks above are not fatal, so this line is reached even when one fails.
    CPacEngineClient::SetHelperPath(qvtest::build::kPacHelperPath);
}

struct OverrunCase {
    const char* name;
    const char* script;
};

void PrintTo(const OverrunCase& c, std::ostream* out) { *out << c.name; }

class PacHolderOverrun : public PacHolderTest, public testing::WithParamInterface<OverrunCase> {};

// Each ends within the limits with an empty list, and the next evaluation starts afresh.
TEST_P(PacHolderOverrun, GivesAnEmptyListInTime) {
    server_->AddFile("proxy.pac", GetParam().script);
    holder_.SetURL(server_->Url("/proxy.pac"));
    // Short limits keep the endless scripts quick to test. The 30 s bound below is much looser,
    // since starting and stopping the helper takes time too.
    holder_.SetLimits(300ms, 3s);
    auto start = Clock::now();
    EXPECT_EQ(Evaluate("http://a.example/"), std::vector<ProxyEntry>{});
    EXPECT_LT(Clock::now() - start, 30s);
    // The next script gets the usual limits: a new helper's start on a loaded machine can
    // take longer than the short ones above allow.
    holder_.SetLimits(CPacEngineClient::TIME_LIMIT, CPacEngineClient::GRACE);
    // The new script sits at the same URL, so getting DIRECT shows that the failed engine was not
    // kept and the script was fetched again.
    server_->AddFile("proxy.pac", "function FindProxyForURL() { return 'DIRECT'; }");
    EXPECT_EQ(Evaluate("http://a.example/"), std::vector<ProxyEntry>{kDirect});
}

// The first loops while the script is loaded, the second only when the function is called, so both
// phases need a limit. The third keeps all it allocates reachable, so garbage collection cannot
// help. The last asks for 1e8 numbers at once, about 800 MB at 8 bytes each.
INSTANTIATE_TEST_SUITE_P(
    Scripts, PacHolderOverrun,
    testing::Values(
        OverrunCase{"endless_load", "for (;;) {}"},
        OverrunCase{"endless_call", "function FindProxyForURL() { for (;;) {} }"},
        OverrunCase{"growing_heap",
                    "var kept = []; function FindProxyForURL() { for (;;) kept.push([kept.length]); }"},
        OverrunCase{"one_huge_array",
                    "function FindProxyForURL() { return new Array(1e8).fill(1.5).length + ''; }"}),
    [](const testing::TestParamInfo<OverrunCase>& info) { return info.param.name; });

}  // namespace
