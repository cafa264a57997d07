// The netsh and ipconfig command lines as the adapter control builds them, split as a
// started program's runtime splits them, to the exact iproute2 arguments or resolver
// change; and every token the closed grammar does not know, refused.
#include <gtest/gtest.h>

#include "platform/netconf/ipconfig_command.h"
#include "platform/netconf/netsh_command.h"
#include "platform/process/command_line.h"

using namespace qv::platform;

namespace {

// A fixed adapter list, so planning doesn't depend on the machine's own interfaces. The second
// adapter's friendly name contains a space, which makes the command lines quote it.
std::vector<NetAdapter> Adapters() {
    NetAdapter lan;
    lan.index = 2;
    lan.interfaceName = "eth0";
    lan.friendlyName = "eth0";
    NetAdapter ours;
    ours.index = 7;
    ours.interfaceName = "qv0";
    ours.friendlyName = "Quvo #1";
    ours.addresses.push_back({*IpAddress::Parse("2001:db8::1"), 128});
    // The length 64 differs from the 128 used when an address is added, so a delete shows whether
    // the stored length was looked up.
    ours.addresses.push_back({*IpAddress::Parse("2001:db8:9::9"), 64});
    return {lan, ours};
}

// Runs a command line through splitting, parsing and planning. An error from either of the last
// two stages comes back as the result, so a caller sees one error whichever stage refused.
Result<NetshPlan> Plan(const std::string& commandLine) {
    auto args = SplitCommandLine(commandLine);
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions can be used only in functions
    // returning void.
    EXPECT_EQ(args.at(0), "netsh.exe");
    // The parser takes the arguments without the program name.
    auto request = ParseNetshArguments(std::vector<std::string>(args.begin() + 1, args.end()));
    if (!request) return request.error();
    return PlanNetsh(*request, Adapters());
}

using Args = std::vector<std::string>;

// The interface may be given by index or by friendly name in any case, and both end as the
// interface name. For example, "quvo #1" finds qv0, whose address 2001:db8:9::9 is stored with
// length 64, so the delete names 2001:db8:9::9/64. Added addresses get /128, and route prefixes
// are printed with their host bits cleared.
TEST(NetshTranslatorTest, EveryFormTheSystemBuildsBecomesAnExactIpRun) {
    const std::pair<const char*, Args> cases[] = {
        {"netsh.exe interface ipv6 add address interface=7 address=2001:db8::1",
         {"-6", "address", "add", "2001:db8::1/128", "dev", "qv0", "nodad", "noprefixroute"}},
        {"netsh.exe interface ipv6 add address interface=\"Quvo #1\" address=2001:DB8:0::5",
         {"-6", "address", "add", "2001:db8::5/128", "dev", "qv0", "nodad", "noprefixroute"}},
        {"netsh.exe interface ipv6 delete address interface=7 address=2001:db8::1",
         {"-6", "address", "del", "2001:db8::1/128", "dev", "qv0"}},
        // A stale address is deleted with the length it has.
        {"netsh.exe interface ipv6 delete address interface=\"quvo #1\" address=2001:db8:9::9",
         {"-6", "address", "del", "2001:db8:9::9/64", "dev", "qv0"}},
        {"netsh.exe interface ipv6 add route prefix=\"2001:db8:77::/48\" interface=7",
         {"-6", "route", "add", "2001:db8:77::/48", "dev", "qv0", "metric", "256"}},
        {"netsh.exe interface ipv6 add route prefix=\"2001:db8:77::1/48\" interface=\"Quvo #1\"",
         {"-6", "route", "add", "2001:db8:77::/48", "dev", "qv0", "metric", "256"}},
        {"netsh.exe interface ipv6 delete route prefix=\"2001:db8:77::/48\" interface=7",
         {"-6", "route", "del", "2001:db8:77::/48", "dev", "qv0"}},
        {"netsh.exe interface ipv6 delete route prefix=\"::/0\" interface=\"Quvo #1\"",
         {"-6", "route", "del", "::/0", "dev", "qv0"}},
        {"netsh.exe INTERFACE IPv6 Add Address Interface=2 Address=2001:db8::1",
         {"-6", "address", "add", "2001:db8::1/128", "dev", "eth0", "nodad", "noprefixroute"}},
    };
    for (const auto& [line, ip] : cases) {
        auto plan = Plan(line);
        ASSERT_TRUE(plan.ok()) << line;
        // Compares whole argument lists, so a changed order, or two arguments joined into one,
        // fails the test.
        EXPECT_EQ(plan->ipArguments, ip) << line;
        EXPECT_EQ(plan->dns, NetshPlan::Dns::kNone) << line;
    }
}

// Covers two spellings of the same change: dnsserver takes the interface index as a bare word,
// while dns takes interface= with a name. Both must lead to the same kind of plan for qv0.
TEST(NetshTranslatorTest, DnsFormsChangeTheInterfacesServers) {
    struct Case {
        const char* line;
        NetshPlan::Dns dns;
        // Null for the forms that clear the servers, where there is no address to compare and the
        // position stays 0.
        const char* server;
        unsigned position;
    };
    const Case cases[] = {
        {"netsh.exe interface ipv6 add dnsserver 7 address=2001:db8::53 index=1 validate=no",
         NetshPlan::Dns::kInsert, "2001:db8::53", 1},
        {"netsh.exe interface ipv6 add dnsserver 7 address=2001:db8::54 index=2", NetshPlan::Dns::kInsert,
         "2001:db8::54", 2},
        {"netsh.exe interface ipv6 delete dnsserver 7 all", NetshPlan::Dns::kClear, nullptr, 0},
        {"netsh.exe interface ipv6 add dns interface=\"Quvo #1\" address=2001:db8::53 index=1",
         NetshPlan::Dns::kInsert, "2001:db8::53", 1},
        {"netsh.exe interface ipv6 delete dns interface=\"Quvo #1\" address=all", NetshPlan::Dns::kClear,
         nullptr, 0},
    };
    for (const Case& c : cases) {
        auto plan = Plan(c.line);
        ASSERT_TRUE(plan.ok()) << c.line;
        // A server change is carried in the plan's dns fields and must leave no ip command to run.
        EXPECT_TRUE(plan->ipArguments.empty());
        EXPECT_EQ(plan->interfaceName, "qv0");
        EXPECT_EQ(plan->dns, c.dns) << c.line;
        if (c.server) {
            EXPECT_EQ(plan->dnsServer, *IpAddress::Parse(c.server)) << c.line;
        }
        EXPECT_EQ(plan->dnsPosition, c.position) << c.line;
    }
}

// Most lines differ from an accepted form in one detail, such as an IPv4 address, a repeated or
// unknown key, a missing index, index=0 where positions start at 1, or validate=yes where only no
// is known. This keeps the grammar closed: a new form has to be added on purpose.
TEST(NetshTranslatorTest, AnythingElseIsRefused) {
    const char* refused[] = {
        "netsh.exe",
        "netsh.exe interface ipv4 add address interface=7 address=192.0.2.1",
        "netsh.exe interface ipv6 set address interface=7 address=2001:db8::1",
        "netsh.exe interface ipv6 add address interface=7 address=192.0.2.1",
        "netsh.exe interface ipv6 add address interface=7 address=2001:db8::1/64",
        "netsh.exe interface ipv6 add address interface=7 address=fe80::1%eth0",
        "netsh.exe interface ipv6 add address interface=7 address=localhost",
        "netsh.exe interface ipv6 add address interface=7",
        "netsh.exe interface ipv6 add address interface=7 address=2001:db8::1 address=2001:db8::2",
        "netsh.exe interface ipv6 add address interface=7 address=2001:db8::1 store=persistent",
        "netsh.exe interface ipv6 add address interface=7 address=2001:db8::1 extra",
        "netsh.exe interface ipv6 add address interface=\"a\x01b\" address=2001:db8::1",
        "netsh.exe interface ipv6 add address interface= address=2001:db8::1",
        "netsh.exe interface ipv6 add route prefix=\"2001:db8::/129\" interface=7",
        "netsh.exe interface ipv6 add route prefix=\"2001:db8::\" interface=7",
        "netsh.exe interface ipv6 add route prefix=\"192.0.2.0/24\" interface=7",
        "netsh.exe interface ipv6 add route prefix=\"2001:db8::/+48\" interface=7",
        "netsh.exe interface ipv6 add dnsserver 7 address=2001:db8::53 index=0",
        "netsh.exe interface ipv6 add dnsserver 7 address=2001:db8::53 index=1 validate=yes",
        "netsh.exe interface ipv6 add dnsserver 7 address=2001:db8::53",
        "netsh.exe interface ipv6 add dnsserver qv0 address=2001:db8::53 index=1",
        "netsh.exe interface ipv6 delete dnsserver 7 2001:db8::53",
        "netsh.exe interface ipv6 delete dnsserver 7 all now",
        "netsh.exe interface ipv6 delete dns interface=\"Quvo #1\" address=2001:db8::53",
        "netsh.exe interface ipv6 show route",
        "netsh.exe interface ipv6 install",
    };
    for (const char* line : refused) {
        // Parsing is called directly, without the adapter list, so a refusal can't be mistaken for
        // an interface that wasn't found. The bare program name leaves an empty argument list,
        // which must be refused as well.
        auto args = SplitCommandLine(line);
        EXPECT_FALSE(ParseNetshArguments(std::vector<std::string>(args.begin() + 1, args.end())).ok())
            << line;
    }
    // The exit code of the program for any of them.
    EXPECT_EQ(RunNetsh({"interface", "ipv6", "show", "route"}), 1);
}

// These lines are correct in form and fail only when looked up: index 9 and Quvo #2 match no
// adapter, and qv0 doesn't have 2001:db8::2. Callers can tell this from a refused command by the
// error kNotFound.
TEST(NetshTranslatorTest, AnInterfaceOrAnAddressThatIsNotThereIsNotFound) {
    for (const char* line : {"netsh.exe interface ipv6 add address interface=9 address=2001:db8::1",
                             "netsh.exe interface ipv6 add route prefix=\"::/0\" interface=\"Quvo #2\"",
                             "netsh.exe interface ipv6 delete address interface=7 address=2001:db8::2"}) {
        auto plan = Plan(line);
        ASSERT_FALSE(plan.ok()) << line;
        EXPECT_EQ(plan.error().win32, win32::kNotFound) << line;
    }
}

TEST(IpconfigTranslatorTest, ReleaseAndRenewOnlyWithAnOptionalAdapterName) {
    // The lambda drops the program name from the split line. The quoted adapter name arrives as
    // one argument with its quotes removed.
    auto release = ParseIpconfigArguments([] {
        auto a = SplitCommandLine("ipconfig /release \"Quvo #1\"");
        return std::vector<std::string>(a.begin() + 1, a.end());
    }());
    ASSERT_TRUE(release.ok());
    EXPECT_EQ(release->action, IpconfigRequest::Action::kRelease);
    EXPECT_EQ(release->adapter, "Quvo #1");
    // A dash works like a slash, and the case of the action doesn't matter.
    auto renew = ParseIpconfigArguments({"-RENEW"});
    ASSERT_TRUE(renew.ok());
    EXPECT_EQ(renew->action, IpconfigRequest::Action::kRenew);
    // An empty adapter means that no name was given. That is why an explicitly empty name is
    // refused below: it would look the same as leaving the name out.
    EXPECT_TRUE(renew->adapter.empty());
    // The outer type is spelled out so that the first {} becomes an empty argument list. The
    // remaining rows cover other switches, a missing slash, a second name, an empty name and a
    // control character.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{},
                                                                                     {"/all"},
                                                                                     {"release"},
                                                                                     {"/release", "a", "b"},
                                                                                     {"/release", ""},
                                                                                     {"/release", "a\nb"},
                                                                                     {"/flushdns"}}) {
        EXPECT_FALSE(ParseIpconfigArguments(bad).ok());
    }
    // A refused command ends the program with exit code 1, as it does for netsh.
    EXPECT_EQ(RunIpconfig({"/all"}), 1);
}

}  // namespace
