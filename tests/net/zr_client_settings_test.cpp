// The tunnel client's settings: the setters' checks and messages, the defaults, the
// proxy auto-config URL and what a client that never connected answers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "net/protocol/zr_client_exception.h"
#include "net/protocol/zr_client_interface.h"
#include "net/protocol/zr_hub_client.h"
#include "net/protocol/zr_ppp_client.h"
#include "net/socket/socket_exception.h"

using namespace Kvor::ZR::Protocol;
using namespace std::string_literals;

namespace {

// One row of the setter table. The name becomes part of the generated test's name, so it has to be
// unique within the table and made of letters, digits or underscores.
struct SetterCase {
    const char* name;
    // Holding the whole call lets one table cover setters with different names. The client comes
    // in as an argument, so a row can run against several clients.
    std::function<void(CZRClientInterface&)> set;
    // Empty when the value is taken.
    std::string refused;
};

// The parentheses pick the constructor that takes a count and a character; braces would pick the
// one that takes a list of characters.
std::string Text(size_t size, char c = 'a') { return std::string(size, c); }

// What the setter did: the message of the CInputValueException, or "" when it took the value.
std::string Outcome(const SetterCase& c, CZRClientInterface& client) {
    // Just CInputValueException is turned into text. Another exception type leaves this function
    // and fails the test, so a setter that refuses with the wrong class is noticed.
    try {
        c.set(client);
    } catch (const CInputValueException& e) {
        // A refusal by these setters has to carry code -1. The check does not stop the function,
        // so the message is still returned and compared.
        EXPECT_EQ(e.GetCode(), -1);
        return e.GetMessage();
    }
    return "";
}

class SetterTable : public testing::TestWithParam<SetterCase> {};

// Runs a row against both kinds of client, so the checks must behave alike in the two. The client
// is made anew inside the loop, which keeps a value taken by one from influencing the other.
TEST_P(SetterTable, ChecksAndMessages) {
    for (bool hub : {true, false}) {
        std::unique_ptr<CZRClientInterface> client = CreateZRClient(hub);
        EXPECT_EQ(Outcome(GetParam(), *client), GetParam().refused);
    }
}

// Messages that several rows share. They are compared whole, so a changed word or full stop in the
// client's text fails the rows that use it.
const char* kAccountSize = "Account size error.";
const char* kAccountMatch = "Account is not match.";
const char* kPasswordSize = "Password size error.";
const char* kPasswordMatch = "Password is not match.";
const char* kAos = "Anti Overlap String size error.";
const char* kUri = "Broker URI is not match.";

// Lengths are tried on both sides of a limit: 256 characters of account pass and 257 do not, and
// an anti-overlap string of 31 or 33 is refused where 32 passes. The line-break row uses 30 + 2 =
// 32 characters, so the length is right and the content check must refuse it. The s suffix keeps
// an embedded zero: "ali\0ce"s has six characters, while a plain literal would be cut to "ali" and
// taken. An ampersand is allowed in an account but not in a password.
INSTANTIATE_TEST_SUITE_P(
    Setters, SetterTable,
    testing::Values(
        SetterCase{"Account0", [](CZRClientInterface& c) { c.SetAccount(""); }, kAccountSize},
        SetterCase{"Account1", [](CZRClientInterface& c) { c.SetAccount("a"); }, ""},
        SetterCase{"Account256", [](CZRClientInterface& c) { c.SetAccount(Text(256)); }, ""},
        SetterCase{"Account257", [](CZRClientInterface& c) { c.SetAccount(Text(257)); }, kAccountSize},
        SetterCase{"AccountWithAmpersand", [](CZRClientInterface& c) { c.SetAccount("user&name"); }, ""},
        SetterCase{"AccountCr", [](CZRClientInterface& c) { c.SetAccount("alice\rPASS"); }, kAccountMatch},
        SetterCase{"AccountLf", [](CZRClientInterface& c) { c.SetAccount("alice\nLINK"); }, kAccountMatch},
        SetterCase{"AccountNul", [](CZRClientInterface& c) { c.SetAccount("ali\0ce"s); }, kAccountMatch},
        SetterCase{"Password0", [](CZRClientInterface& c) { c.SetPassword(""); }, kPasswordSize},
        SetterCase{"Password1", [](CZRClientInterface& c) { c.SetPassword("p"); }, ""},
        SetterCase{"Password64", [](CZRClientInterface& c) { c.SetPassword(Text(64, 'Z')); }, ""},
        SetterCase{"Password65", [](CZRClientInterface& c) { c.SetPassword(Text(65, 'Z')); }, kPasswordSize},
        SetterCase{"PasswordAllClasses", [](CZRClientInterface& c) { c.SetPassword("aZ09_-"); }, ""},
        SetterCase{"PasswordBlank", [](CZRClientInterface& c) { c.SetPassword("a b"); }, kPasswordMatch},
        SetterCase{"PasswordAmpersand", [](CZRClientInterface& c) { c.SetPassword("a&b"); }, kPasswordMatch},
        SetterCase{"ProxyHost0", [](CZRClientInterface& c) { c.SetProxyHost(""); }, ""},
        SetterCase{"ProxyHost256", [](CZRClientInterface& c) { c.SetProxyHost(Text(256)); }, ""},
        SetterCase{"ProxyHost257", [](CZRClientInterface& c) { c.SetProxyHost(Text(257)); },
                   "Proxy host size error."},
        SetterCase{"ProxyUser256", [](CZRClientInterface& c) { c.SetProxyUser(Text(256)); }, ""},
        SetterCase{"ProxyUser257", [](CZRClientInterface& c) { c.SetProxyUser(Text(257)); },
                   "Proxy user size error."},
        SetterCase{"ProxyPassword256", [](CZRClientInterface& c) { c.SetProxyPassword(Text(256)); }, ""},
        SetterCase{"ProxyPassword257", [](CZRClientInterface& c) { c.SetProxyPassword(Text(257)); },
                   "Proxy pass size error."},
        SetterCase{"AntiOverlap31", [](CZRClientInterface& c) { c.SetAntiOverlapString(Text(31)); }, kAos},
        SetterCase{"AntiOverlap32", [](CZRClientInterface& c) { c.SetAntiOverlapString(Text(32)); }, ""},
        SetterCase{"AntiOverlap33", [](CZRClientInterface& c) { c.SetAntiOverlapString(Text(33)); }, kAos},
        SetterCase{"AntiOverlapLineBreak",
                   [](CZRClientInterface& c) { c.SetAntiOverlapString(Text(30) + "\r\n"); },
                   "Anti Overlap String is not match."},
        SetterCase{"ClientNameLf", [](CZRClientInterface& c) { c.SetClientName("Client\nLINK"); },
                   "Client name is not match."},
        SetterCase{"ClientNameSlash", [](CZRClientInterface& c) { c.SetClientName("a/b c"); }, ""},
        SetterCase{"ClientVersionCr", [](CZRClientInterface& c) { c.SetClientVersion("1.0\r"); },
                   "Client version is not match."},
        SetterCase{"ClientVersionNul", [](CZRClientInterface& c) { c.SetClientVersion("1\0"s); },
                   "Client version is not match."},
        SetterCase{"UriHttp", [](CZRClientInterface& c) { c.SetBrokerURI("http://broker/q.cgi"); }, ""},
        SetterCase{"UriHttpsCapitals", [](CZRClientInterface& c) { c.SetBrokerURI("HTTPS://b"); }, ""},
        SetterCase{"UriNoHost", [](CZRClientInterface& c) { c.SetBrokerURI("http:///q"); }, kUri},
        SetterCase{"UriNothingAfterScheme", [](CZRClientInterface& c) { c.SetBrokerURI("https://"); }, kUri},
        SetterCase{"UriFtp", [](CZRClientInterface& c) { c.SetBrokerURI("ftp://b/q"); }, kUri},
        SetterCase{"UriLeadingBlank", [](CZRClientInterface& c) { c.SetBrokerURI(" http://b/q"); }, kUri},
        SetterCase{"UriLineBreak", [](CZRClientInterface& c) { c.SetBrokerURI("http://b/q\r\nX: y"); }, kUri},
        SetterCase{"BrokerCipherEmpty", [](CZRClientInterface& c) { c.SetBrokerCipher(""); },
                   "Cipher is empty."},
        SetterCase{"ServerCipherEmpty", [](CZRClientInterface& c) { c.SetServerCipher(""); },
                   "Cipher is empty."}),
    [](const testing::TestParamInfo<SetterCase>& info) { return info.param.name; });

// Pins what a new client reports before any setter has run, for both kinds. Changing a default in
// the client means changing it here too.
TEST(Settings, Defaults) {
    std::unique_ptr<CZRClientInterface> hub = CreateZRClient(true);
    std::unique_ptr<CZRClientInterface> ppp = CreateZRClient(false);
    // The pointer form of dynamic_cast gives null on a mismatch, so these two lines prove which
    // class the flag selects: true the hub client, false the PPP one.
    EXPECT_NE(dynamic_cast<CZRHubClient*>(hub.get()), nullptr);
    EXPECT_NE(dynamic_cast<CZRPppClient*>(ppp.get()), nullptr);
    // The broker cipher differs between the two kinds, so it is checked outside the loop below,
    // which holds what they share.
    EXPECT_EQ(hub->GetBrokerCipher(), "ALL");
    EXPECT_EQ(ppp->GetBrokerCipher(), "AES128-SHA");
    // Plain pointers are used because an initializer list copies its elements and a unique_ptr
    // cannot be copied. Ownership stays with hub and ppp.
    for (CZRClientInterface* c : {hub.get(), ppp.get()}) {
        EXPECT_EQ(c->GetServerCipher(), "AES128-SHA");
        EXPECT_TRUE(c->GetUseSSL());
        EXPECT_EQ(c->GetKeepAliveInterval(), 60000u);
        // Checks the form of the default, not its value: 32 lower-case hexadecimal digits, the one
        // length SetAntiOverlapString accepts.
        EXPECT_EQ(c->GetAntiOverlapString().size(), 32u);
        EXPECT_EQ(c->GetAntiOverlapString().find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(c->GetBrokerURI(), "");
        EXPECT_EQ(c->GetAccount(), "");
        EXPECT_EQ(c->GetProxyPort(), 0);
        EXPECT_EQ(c->GetPacURL(), "");
        // The three flags are joined, so a failure says that at least one is on but not which.
        EXPECT_FALSE(c->GetBrokerSkipCertCheck() || c->GetBrokerReservedCertFlag() ||
                     c->GetBrokerAcceptTimeErrors());
        EXPECT_FALSE(c->GetServerSkipCertCheck() || c->GetServerReservedCertFlag() ||
                     c->GetServerAcceptTimeErrors());
        EXPECT_EQ(c->GetState(), 0);
        EXPECT_FALSE(c->IsBrokerDone());
        // No socket is reported as -1, since 0 can be a valid descriptor.
        EXPECT_EQ(c->GetSocket(), -1);
        EXPECT_EQ(c->GetAddressFamily(), 0);
        EXPECT_EQ(c->GetReservedValue(), 0u);
        // The extra parentheses are needed: the preprocessor would otherwise split the macro's
        // arguments at the comma inside the template's angle brackets.
        EXPECT_EQ(c->GetReservedBlock(), (std::array<uint8_t, 16>{}));
        EXPECT_EQ(c->GetMacAddress(), (std::array<uint8_t, 6>{}));
        EXPECT_EQ(c->GetFreeBuffer(), nullptr);
        // A client that never connected has nothing to end.
        c->disconnect();
        EXPECT_EQ(c->GetState(), 0);
    }
    // The version is read through CZRClient, hence the cast. In its reference form a mismatch
    // throws std::bad_cast instead of giving null.
    EXPECT_EQ(dynamic_cast<CZRClient&>(*ppp).GetProtocolVersion(), 1);
}

// A setter has to check before it stores. A good value is set first, so that the old value can be
// told from both the refused one and the empty default.
TEST(Settings, RefusedValueLeavesTheSettingAsItWas) {
    std::unique_ptr<CZRClientInterface> c = CreateZRClient(false);
    c->SetAccount("alice");
    EXPECT_THROW(c->SetAccount(Text(257)), CInputValueException);
    EXPECT_EQ(c->GetAccount(), "alice");
    c->SetBrokerURI("https://broker.example/q");
    EXPECT_THROW(c->SetBrokerURI("gopher://x"), CInputValueException);
    EXPECT_EQ(c->GetBrokerURI(), "https://broker.example/q");
}

// An unusable cipher or PEM text is reported as CSocketLibException, not as the
// CInputValueException an empty cipher gives. That is why these cases stand outside the setter
// table, whose helper would not catch them.
TEST(Settings, CipherAndPemAreTriedOnATlsSocket) {
    std::unique_ptr<CZRClientInterface> c = CreateZRClient(true);
    EXPECT_THROW(c->SetServerCipher("NO-SUCH-CIPHER"), Kvor::Net::CSocketLibException);
    EXPECT_EQ(c->GetServerCipher(), "AES128-SHA");
    // The keyword is kept as written, not expanded into the ciphers it stands for.
    c->SetBrokerCipher("HIGH");
    EXPECT_EQ(c->GetBrokerCipher(), "HIGH");
    // The marker lines are well formed and just the body is bad, so looking for the markers alone
    // would not be enough to refuse it.
    EXPECT_THROW(c->SetBrokerCACert("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"),
                 Kvor::Net::CSocketLibException);
    EXPECT_EQ(c->GetBrokerCACert(), "");
    EXPECT_THROW(c->SetServerKey("not a key"), Kvor::Net::CSocketLibException);
    // An empty certificate is accepted, unlike an empty cipher.
    c->SetServerCACert("");
    EXPECT_EQ(c->GetServerCACert(), "");
}

// Setting a URL clears the host and the port, here proxy.example and 3128, but keeps the user
// name.
TEST(Settings, PacUrlReplacesTheProxyHost) {
    std::unique_ptr<CZRClientInterface> c = CreateZRClient(false);
    c->SetProxyHost("proxy.example");
    c->SetProxyPort(3128);
    c->SetProxyUser("u");
    c->SetPacURL("http://wpad.example/proxy.pac");
    EXPECT_EQ(c->GetProxyHost(), "");
    EXPECT_EQ(c->GetProxyPort(), 0);
    EXPECT_EQ(c->GetProxyUser(), "u");
    EXPECT_EQ(c->GetPacURL(), "http://wpad.example/proxy.pac");
    // A host set afterwards stays beside the URL.
    c->SetProxyHost("proxy.example");
    EXPECT_EQ(c->GetProxyHost(), "proxy.example");
    // Emptying the URL must not clear the host again: the clearing belongs to setting a URL that
    // is not empty.
    c->SetPacURL("");
    EXPECT_EQ(c->GetProxyHost(), "proxy.example");
}

// The answer follows the current URI, so one client goes from false (no URI yet) to true and back
// to false.
TEST(Settings, PasswordInClearOnlyOverPlainHttp) {
    std::unique_ptr<CZRClientInterface> c = CreateZRClient(false);
    EXPECT_FALSE(c->IsBrokerPasswordInClear());
    c->SetBrokerURI("http://broker.example/q");
    EXPECT_TRUE(c->IsBrokerPasswordInClear());
    // The capitals matter: a case-sensitive comparison of the scheme would take this for something
    // other than https.
    c->SetBrokerURI("HTTPS://broker.example/q");
    EXPECT_FALSE(c->IsBrokerPasswordInClear());
}

}  // namespace
