// What the connection diagnostics take from a broker URI for the route trace, and which
// hosts they refuse to hand to it.
#include "support/connection_diagnostics.h"

#include <gtest/gtest.h>

namespace {

TEST(ConnectionDiagnosticsTest, TheTraceTargetIsTheHostPartOfTheBrokerUri) {
    struct Case {
        std::string uri;
        std::optional<std::string> host;
    } cases[] = {
        {"https://broker.example/cgi-bin/broker", "broker.example"},
        {"https://broker.example:8443/cgi-bin/broker", "broker.example:8443"},
        {"http://192.0.2.7", "192.0.2.7"},
        {"https://[2001:db8::7]:443/x", "[2001:db8::7]:443"},
        {"https:///cgi-bin/broker", "/cgi-bin/broker"},  // a "/" first is no cut
        {"https://", ""},
        {"", std::nullopt},
        {"broker.example", std::nullopt},
        {"https:/broker.example/x", std::nullopt},
        {"broker:8443//x://y", std::nullopt},  // the first ":" counts
    };
    for (const Case& c : cases) EXPECT_EQ(CConnectionDiagnostics::BrokerHostText(c.uri), c.host) << c.uri;
}

TEST(ConnectionDiagnosticsTest, AHostThatCouldReadAsAnOptionOrHoldsBlanksIsRefused) {
    struct Case {
        std::string host;
        bool traceable;
    } cases[] = {
        {"broker.example", true},
        {"192.0.2.7", true},
        {"2001:db8::7", true},
        {"broker-1.example", true},
        {"broker.example:8443", true},
        {"-x", false},
        {"--help", false},
        {"a b", false},
        {"a\tb", false},
        {"a\nb", false},
        {std::string("a\0b", 3), false},
        {"a\x7f", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CConnectionDiagnostics::IsTraceableHost(c.host), c.traceable) << c.host;
}

}  // namespace
