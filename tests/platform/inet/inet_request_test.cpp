// What the browser-style request layer reads from a URL and from the environment; the
// requests themselves are tested through CIEComponent against real servers.

#include "platform/inet/inet_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/test_env.h"

using namespace qv::platform;

namespace {

// The defaults let a row for a refused URL give only the text and false, as its parts are not
// compared.
struct UrlCase {
    const char* url;
    bool valid;
    const char* scheme = "";
    const char* host = "";
    uint16_t port = 0;
    const char* path = "";
};

// GoogleTest finds this by argument type and prints the URL, not the raw bytes of the struct, when
// it shows a parameter.
void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.url; }

class InetUrlTable : public testing::TestWithParam<UrlCase> {};

// The scheme comes back in lower case while the host keeps its spelling, and an IPv6 host keeps
// its brackets. A missing port becomes 80 for http, a missing path becomes "/", and port 99999 is
// refused because it does not fit 16 bits.
TEST_P(InetUrlTable, Splits) {
    const UrlCase& c = GetParam();
    std::optional<InetUrl> url = SplitInetUrl(c.url);
    ASSERT_EQ(url.has_value(), c.valid);
    // A refused URL has no parts to compare.
    if (!url) return;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, InetUrlTable,
    testing::Values(UrlCase{"http://example.com/a?b=1", true, "http", "example.com", 80, "/a?b=1"},
                    UrlCase{"HTTPS://Example.com:8443", true, "https", "Example.com", 8443, "/"},
                    UrlCase{"http://[2001:db8::1]:81/x", true, "http", "[2001:db8::1]", 81, "/x"},
                    UrlCase{"ftp://example.com/file", false}, UrlCase{"file:///etc/hosts", false},
                    UrlCase{"http://example.com:99999/", false}, UrlCase{"not a url", false}));

TEST(SystemProxy, IsTheEnvironmentsVariableForTheScheme) {
    // Overrides whatever proxy settings the machine running the tests has, which would otherwise
    // decide the results.
    qvtest::ScopedEnv all("all_proxy", "");
    qvtest::ScopedEnv allUpper("ALL_PROXY", "");
    qvtest::ScopedEnv http("http_proxy", "");
    qvtest::ScopedEnv https("https_proxy", "");
    qvtest::ScopedEnv httpsUpper("HTTPS_PROXY", "");
    // The upper-case name does not count for http, as the first expectation shows, although
    // HTTPS_PROXY does count for https.
    qvtest::ScopedEnv httpUpper("HTTP_PROXY", "http://ignored:1");
    EXPECT_FALSE(SystemProxyConfigured("http"));
    EXPECT_FALSE(SystemProxyConfigured("https"));
    {
        qvtest::ScopedEnv set("http_proxy", "http://proxy:3128");
        EXPECT_TRUE(SystemProxyConfigured("http"));
        EXPECT_FALSE(SystemProxyConfigured("https"));
    }
    {
        qvtest::ScopedEnv set("HTTPS_PROXY", "http://proxy:3128");
        EXPECT_TRUE(SystemProxyConfigured("https"));
    }
    // Set only after the blocks above, because it applies to both schemes and would hide the
    // difference between them.
    qvtest::ScopedEnv set("all_proxy", "http://proxy:3128");
    EXPECT_TRUE(SystemProxyConfigured("http"));
    EXPECT_TRUE(SystemProxyConfigured("https"));
}

}  // namespace
