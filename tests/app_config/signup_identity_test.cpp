// What the sign-up request says about this computer: the MAC text chosen from adapter
// lists as the system reports them, and the user's name.

#include "app/config/signup_identity.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using qv::platform::AdapterAddress;
using qv::platform::IpAddress;
using qv::platform::NetAdapter;

// The result of Parse is dereferenced without a check, so the text passed in has to be a valid
// address literal. No flag is set here; Flagged() starts from this and turns on one.
AdapterAddress Address(const char* text) { return AdapterAddress{*IpAddress::Parse(text), 64}; }

NetAdapter Adapter(const char* name, std::vector<uint8_t> mac, std::vector<AdapterAddress> addresses) {
    NetAdapter adapter;
    adapter.interfaceName = name;
    adapter.physicalAddress = std::move(mac);
    adapter.addresses = std::move(addresses);
    return adapter;
}

// The expected texts write each byte in decimal without padding, joined by hyphens: 0x00, 0x17,
// 0x7D, 0x12, 0x34, 0x56 become "0-23-125-18-52-86".
const std::vector<uint8_t> kMacA = {0x00, 0x17, 0x7D, 0x12, 0x34, 0x56};
// In the expected texts this one reads "82-84-0-171-205-239". It differs from kMacA in each byte
// position, so a result shows which adapter was picked.
const std::vector<uint8_t> kMacB = {0x52, 0x54, 0x00, 0xAB, 0xCD, 0xEF};

struct MacCase {
    const char* name;
    std::vector<NetAdapter> adapters;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so a failing row is reported by its name
// instead of a dump of its bytes.
void PrintTo(const MacCase& c, std::ostream* out) { *out << c.name; }

class MacTextTable : public testing::TestWithParam<MacCase> {};

TEST_P(MacTextTable, ChoosesTheAdapter) { EXPECT_EQ(SignUpMacText(GetParam().adapters), GetParam().text); }

NetAdapter Loopback() {
    NetAdapter lo = Adapter("lo", {}, {Address("::1")});
    lo.loopback = true;
    return lo;
}

// The pointer to member lets one helper build a temporary, a tentative or a deprecated address,
// each with a single flag changed, so a row tests that flag alone.
AdapterAddress Flagged(const char* text, bool AdapterAddress::*flag) {
    AdapterAddress address = Address(text);
    address.*flag = true;
    return address;
}

// An adapter counts when it has a usable global IPv6 address and a real physical address; with
// none left the text is six zeros. In FirstEligibleWins eth0 has just a link-local address, so
// eth1 is taken although eth2 would qualify too. In DeprecatedThenGood one bad address does not
// rule out an adapter that also has a good one. In VirtualAdapterDefault qv0 comes first with a
// global address and is still passed over for eth0.
INSTANTIATE_TEST_SUITE_P(
    Adapters, MacTextTable,
    testing::Values(
        MacCase{"NoAdapter", {}, "0-0-0-0-0-0"},
        MacCase{"GlobalIpv6",
                {Loopback(), Adapter("eth0", kMacA, {Address("2001:db8::10")})},
                "0-23-125-18-52-86"},
        MacCase{
            "FirstEligibleWins",
            {Adapter("eth0", kMacA, {Address("fe80::1")}), Adapter("eth1", kMacB, {Address("2001:db8::11")}),
             Adapter("eth2", kMacA, {Address("2001:db8::12")})},
            "82-84-0-171-205-239"},
        MacCase{"Ipv4Only", {Adapter("eth0", kMacA, {Address("192.0.2.10")})}, "0-0-0-0-0-0"},
        MacCase{"LinkLocalOnly", {Adapter("eth0", kMacA, {Address("fe80::1")})}, "0-0-0-0-0-0"},
        MacCase{"TemporaryOnly",
                {Adapter("eth0", kMacA, {Flagged("2001:db8::20", &AdapterAddress::temporary)})},
                "0-0-0-0-0-0"},
        MacCase{"TentativeOnly",
                {Adapter("eth0", kMacA, {Flagged("2001:db8::21", &AdapterAddress::tentative)})},
                "0-0-0-0-0-0"},
        MacCase{"DeprecatedThenGood",
                {Adapter("eth0", kMacA,
                         {Flagged("2001:db8::22", &AdapterAddress::deprecated), Address("2001:db8::23")})},
                "0-23-125-18-52-86"},
        MacCase{"VirtualAdapterDefault",
                {Adapter("qv0", {0x02, 0x3C, 0xA9, 0x00, 0x03, 0x00}, {Address("2001:db8::1")}),
                 Adapter("eth0", kMacB, {Address("2001:db8::2")})},
                "82-84-0-171-205-239"},
        MacCase{"AllZeros", {Adapter("tun0", {0, 0, 0, 0, 0, 0}, {Address("2001:db8::3")})}, "0-0-0-0-0-0"},
        MacCase{"NoPhysicalAddress", {Adapter("tun0", {}, {Address("2001:db8::4")})}, "0-0-0-0-0-0"},
        MacCase{"LoopbackWithMac",
                {[] {
                    // The lambda is called on the spot because the adapter has to be changed after
                    // Loopback() made it. Having a physical address must not make a loopback
                    // adapter eligible.
                    NetAdapter lo = Loopback();
                    lo.physicalAddress = kMacA;
                    return lo;
                }()},
                "0-0-0-0-0-0"}));

TEST(SignUpUserName, IsTheLoginNameOfTheUserRunningTheProgram) {
    std::string expected;
    // The expected name comes from the system's own tool, so the test holds for whichever account
    // runs it. The tool ends its output with a line break, which has to go before the comparison.
    ASSERT_EQ(qvtest::RunProgram({"/usr/bin/id", "-un"}, &expected), 0);
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(SignUpUserName(), expected);
}

}  // namespace
