// Windows command lines split into arguments as a started program's runtime splits them.
#include "platform/process/command_line.h"

#include <gtest/gtest.h>

using qv::platform::SplitCommandLine;

namespace {

struct SplitCase {
    const char* line;
    std::vector<std::string> args;
};

TEST(SplitCommandLineTest, FollowsTheRuntimesRules) {
    const SplitCase cases[] = {
        {"", {}},
        {"netsh.exe", {"netsh.exe"}},
        {"netsh.exe interface ipv6 add address interface=12 address=2001:db8::1",
         {"netsh.exe", "interface", "ipv6", "add", "address", "interface=12", "address=2001:db8::1"}},
        // A quoted value keeps its blanks and loses its quotes.
        {"netsh.exe interface ipv6 add address interface=\"Quvo LAN #1\" address=2001:db8::1",
         {"netsh.exe", "interface", "ipv6", "add", "address", "interface=Quvo LAN #1",
          "address=2001:db8::1"}},
        {"ipconfig /release \"Quvo #1\"", {"ipconfig", "/release", "Quvo #1"}},
        // The program name: quotes group, backslashes stay.
        {"\"C:\\Program Files\\a.exe\" x", {"C:\\Program Files\\a.exe", "x"}},
        {"C:\\dir\\a.exe\\\" x", {"C:\\dir\\a.exe\\\"", "x"}},
        // Blanks and tabs separate; runs of them count once.
        {"p  a\t\tb ", {"p", "a", "b"}},
        {"p \"\"", {"p", ""}},
        // Backslashes: literal unless before a quote.
        {"p a\\b a\\\\b", {"p", "a\\b", "a\\\\b"}},
        {"p a\\\"b", {"p", "a\"b"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        // "" inside quotes is a literal quote.
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        // An unclosed quote runs to the end.
        {"p \"a b", {"p", "a b"}},
    };
    for (const SplitCase& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

}  // namespace
