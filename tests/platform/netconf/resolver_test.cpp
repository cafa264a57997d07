// Our block of resolv.conf: exactly our servers in front, and the file as it was once
// the last of them goes; resolvectl's arguments where systemd-resolved runs.
#include "platform/netconf/resolver.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

using namespace qv::platform;

namespace {

// Compared byte for byte wherever a rendered file is expected. Reading is looser: one strip case
// below opens its block with just "# quvonet: begin", and that line still counts as a marker.
const std::string kBlockStart =
    "# quvonet: begin (the DNS servers of the Quvonet adapters; the service changes this block)\n";

// Each parse result is dereferenced unchecked, so the texts must be valid numeric addresses. The
// order is kept, and the vector comparisons below depend on it.
std::vector<IpAddress> Servers(std::initializer_list<const char*> texts) {
    std::vector<IpAddress> servers;
    for (const char* text : texts) servers.push_back(*IpAddress::Parse(text));
    return servers;
}

TEST(ResolvConfTest, TheBlockIsRenderedInFrontAndStrippedWhole) {
    const std::string machine = "search example.test\nnameserver 192.0.2.53\n";
    const std::string ours =
        kBlockStart + "nameserver 2001:db8::53\nnameserver 198.51.100.53\n# quvonet: end\n";
    EXPECT_EQ(RenderResolvConf(machine, Servers({"2001:db8::53", "198.51.100.53"})), ours + machine);
    // Rendering over a text that already has a block replaces that block: both old servers go, one
    // new block stands in front, and the machine's own lines are unchanged.
    EXPECT_EQ(RenderResolvConf(ours + machine, Servers({"2001:db8::54"})),
              kBlockStart + "nameserver 2001:db8::54\n# quvonet: end\n" + machine);
    // No servers means no block at all, not a pair of markers with nothing between them.
    EXPECT_EQ(RenderResolvConf(ours + machine, {}), machine);
    EXPECT_EQ(RenderResolvConf("", {}), "");
    // Each pair is an input and what must be left of it. The third has the block behind a machine
    // line, so the place of the block must not matter; the last has no final newline and must not
    // gain one.
    const std::pair<std::string, std::string> strips[] = {
        {machine, machine},
        {ours + machine, machine},
        {"nameserver 192.0.2.53\n" + ours, "nameserver 192.0.2.53\n"},
        // A begin marker whose end was removed takes only the nameserver lines after it.
        {"# quvonet: begin\nnameserver 2001:db8::53\noptions edns0\nnameserver 192.0.2.53\n",
         "options edns0\nnameserver 192.0.2.53\n"},
        {"nameserver 192.0.2.53", "nameserver 192.0.2.53"},
    };
    for (const auto& [text, stripped] : strips) EXPECT_EQ(StripManagedBlock(text), stripped) << text;
}

// Six lines go in and two servers come out. A tab and a trailing comment are accepted; the scoped
// address, the host name, the commented line and the longer keyword "nameservers" are passed over.
TEST(ResolvConfTest, NameserversAreReadNumericallyOnly) {
    EXPECT_EQ(
        ParseNameservers("nameserver 192.0.2.53\nnameserver\t2001:db8::53 # x\nnameserver fe80::1%eth0\n"
                         "nameserver dns.example\n#nameserver 192.0.2.1\nnameservers 192.0.2.2\n"),
        Servers({"192.0.2.53", "2001:db8::53"}));
}

TEST(ResolvConfTest, ResolvectlGetsTheLinksWholeList) {
    EXPECT_EQ(ResolvectlArguments("qv0", Servers({"2001:db8::53", "198.51.100.53"})),
              (std::vector<std::string>{"dns", "qv0", "2001:db8::53", "198.51.100.53"}));
    // An empty list becomes "revert", not a "dns" command without servers.
    EXPECT_EQ(ResolvectlArguments("qv0", {}), (std::vector<std::string>{"revert", "qv0"}));
}

TEST(ResolvConfTest, ChangesOfTwoFamiliesLeaveTheFileAsItWasAtTheEnd) {
    qvtest::IsolatedFolders folders;
    qvtest::TempDir dir;
    const std::string path = dir.Sub("resolv.conf");
    const std::string machine = "nameserver 192.0.2.53\n";
    qvtest::WriteFileBytes(path, machine);
    // Has to be in place before the first resolver call, as it points the functions under test at
    // the temporary file.
    qvtest::ScopedEnv env("QUVONET_RESOLV_CONF", path);
    // The last argument is a position counted from 1. After 53 at 1 and 54 at 2, inserting 55 at 1
    // pushes both back: 55, 53, 54.
    ASSERT_TRUE(InsertDnsServer("qv0", *IpAddress::Parse("2001:db8::53"), 1));
    ASSERT_TRUE(InsertDnsServer("qv0", *IpAddress::Parse("2001:db8::54"), 2));
    ASSERT_TRUE(InsertDnsServer("qv0", *IpAddress::Parse("2001:db8::55"), 1));
    // Replaces the IPv4 list only. The three IPv6 servers stay and are listed ahead of it.
    ASSERT_TRUE(SetDnsServers("qv0", IpAddress::Family::kV4, Servers({"198.51.100.53"})));
    EXPECT_EQ(DnsServersOf("qv0"),
              Servers({"2001:db8::55", "2001:db8::53", "2001:db8::54", "198.51.100.53"}));
    EXPECT_EQ(ParseNameservers(qvtest::ReadFileBytes(path)),
              Servers({"2001:db8::55", "2001:db8::53", "2001:db8::54", "198.51.100.53", "192.0.2.53"}));
    // Reads just the lines outside our block, even while four of our servers stand in front.
    EXPECT_EQ(MachineDnsServers(), Servers({"192.0.2.53"}));
    ASSERT_TRUE(ClearDnsServers("qv0", IpAddress::Family::kV6));
    EXPECT_EQ(ParseNameservers(qvtest::ReadFileBytes(path)), Servers({"198.51.100.53", "192.0.2.53"}));
    ASSERT_TRUE(ClearDnsServers("qv0", IpAddress::Family::kV4));
    // Clearing the second family empties the block, so the comparison is of raw bytes, not of
    // parsed servers.
    EXPECT_EQ(qvtest::ReadFileBytes(path), machine);
    // An adapter name with a path separator is refused, even with a valid address and position.
    EXPECT_FALSE(InsertDnsServer("../x", *IpAddress::Parse("2001:db8::53"), 1));
}

}  // namespace
