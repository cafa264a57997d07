// Leases as the DHCP client hands them to its event program, to the exact iproute2 runs.
#include "platform/netconf/dhcp_event.h"

#include <gtest/gtest.h>

using namespace qv::platform;
using Env = std::map<std::string, std::string>;
using Commands = std::vector<std::vector<std::string>>;

namespace {

TEST(DhcpLeaseTest, ALeaseBecomesItsAddressRoutesAndServers) {
    const std::pair<Env, Commands> cases[] = {
        // The local answer's shape: a host address, on-link classless routes.
        {{{"ip", "198.51.100.7"},
          {"mask", "32"},
          {"dns", "198.51.100.53 198.51.100.54"},
          {"msstaticroutes", "198.51.100.7/32 0.0.0.0 203.0.113.0/24 0.0.0.0"}},
         {{"-4", "address", "add", "198.51.100.7/32", "dev", "qv0"},
          {"-4", "route", "add", "198.51.100.7/32", "dev", "qv0", "metric", "256"},
          {"-4", "route", "add", "203.0.113.0/24", "dev", "qv0", "metric", "256"}}},
        // Option 121 wins over 249; a router on a route is kept.
        {{{"ip", "198.51.100.7"},
          {"subnet", "255.255.255.0"},
          {"staticroutes", "0.0.0.0/0 198.51.100.1"},
          {"msstaticroutes", "203.0.113.0/24 0.0.0.0"},
          {"router", "198.51.100.254"}},
         {{"-4", "address", "add", "198.51.100.7/24", "dev", "qv0"},
          {"-4", "route", "add", "0.0.0.0/0", "via", "198.51.100.1", "dev", "qv0", "metric", "256"}}},
        // A router counts without classless routes; what does not parse is left out.
        {{{"ip", "198.51.100.7"},
          {"mask", "33"},
          {"router", "bad 198.51.100.1"},
          {"dns", "x;id 198.51.100.53"},
          {"msstaticroutes", "203.0.113.0/33 0.0.0.0 $(id) 0.0.0.0"}},
         {{"-4", "address", "add", "198.51.100.7/32", "dev", "qv0"},
          {"-4", "route", "add", "default", "via", "198.51.100.1", "dev", "qv0", "metric", "256"}}},
    };
    for (const auto& [environment, commands] : cases) {
        auto lease = ParseDhcpLease(environment);
        ASSERT_TRUE(lease);
        EXPECT_EQ(DhcpLeaseCommands("qv0", *lease), commands) << environment.at("ip");
    }
    auto lease = ParseDhcpLease(cases[2].first);
    EXPECT_EQ(lease->dnsServers, std::vector<IpAddress>{*IpAddress::Parse("198.51.100.53")});
    for (const char* bad : {"", "198.51.100", "2001:db8::1", "198.51.100.7 x", "0x7f.1"})
        EXPECT_FALSE(ParseDhcpLease({{"ip", bad}})) << bad;
}

TEST(DhcpLeaseTest, TheEventProgramRefusesAnInterfaceNameOutsideTheRules) {
    EXPECT_EQ(RunDhcpEvent({"bound"}, {{"interface", "../qv0"}, {"ip", "198.51.100.7"}}), 1);
    EXPECT_EQ(RunDhcpEvent({"bound"}, {{"ip", "198.51.100.7"}}), 1);
    EXPECT_EQ(RunDhcpEvent({}, {{"interface", "qv0"}}), 1);
}

}  // namespace
