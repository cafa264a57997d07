// The adapter control on a real adapter: the driver host's TAP interface in a network
// namespace of the test's own, with a dummy interface as the machine's network. The
// test's thread works inside the namespace, so the adapter control's netlink queries
// and the programs it starts (netsh, ipconfig, Nicflip, the DHCP client) see only it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/base/paths.h"
#include "platform/netconf/iproute.h"
#include "platform/netdev/device_store.h"
#include "platform/netdev/host_control.h"
#include "platform/netdev/tap_interface.h"
#include "service/adapter_control/zr_driver.h"
#include "service/adapter_control/zr_driver_platform.h"
#include "tests/driver/host/netns.h"
#include "tests/service/adapter_netns.h"
#include "tests/support/test_env.h"

using namespace qv::platform;
using namespace std::chrono_literals;
using drvhost_test::ChildProcess;
using drvhost_test::Netns;

namespace {

const std::string kHardwareId = "QVLanAdapter";
const std::string kOriginalResolvConf = "# the machine's own\nnameserver 192.0.2.53\n";

// --- a DHCP server on the device side, answering as the service's local answer does ---

uint16_t Checksum(const uint8_t* data, size_t length, uint32_t sum = 0) {
    // Adds big-endian 16-bit words to the seed in sum, which lets the UDP call start from its
    // pseudo-header. For the bytes 12 34 56 the loop adds 0x1234, the next step adds 0x5600, and
    // the result is the complement of 0x6834, which is 0x97CB.
    for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t(data[i]) << 8 | data[i + 1];
    if (length & 1) sum += uint32_t(data[length - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // The fold above is a loop because one fold can carry again: 0x1FFFF becomes 0x10000 and only
    // then 1.
    return static_cast<uint16_t>(~sum);
}

struct DhcpOffer {
    std::array<uint8_t, 4> address;
    std::vector<std::array<uint8_t, 4>> dns;
    std::vector<std::pair<std::array<uint8_t, 4>, uint8_t>> routes;
};

// The answer frame to a DHCP request in a frame read from the adapter, or nothing.
std::vector<uint8_t> AnswerDhcp(const std::vector<uint8_t>& frame, const DhcpOffer& offer) {
    // The offsets hold for an Ethernet header of 14 bytes, an IP header of 20 and a UDP header of
    // 8. The options start after 236 fixed BOOTP bytes and the 4-byte magic cookie.
    constexpr size_t kIp = 14, kUdp = 34, kBootp = 42, kOptions = kBootp + 240;
    // The size test comes first, so the fixed offsets read here lie inside the frame. The byte
    // 0x45 means an IP header without options; any other header length would shift kUdp and the
    // offsets after it.
    if (frame.size() < kOptions || frame[12] != 0x08 || frame[13] != 0x00 || frame[kIp] != 0x45 ||
        frame[kIp + 9] != 17 || frame[kUdp + 2] != 0 || frame[kUdp + 3] != 67)
        return {};
    uint8_t type = 0;
    // Steps through the options by their length bytes. The loop ends at the end option 255 or when
    // there is no room for a code and its length. A pad byte has no length and is stepped over
    // alone.
    for (size_t i = kOptions; i + 1 < frame.size() && frame[i] != 255;) {
        if (frame[i] == 0) {
            ++i;
            continue;
        }
        if (frame[i] == 53 && i + 2 < frame.size()) type = frame[i + 2];
        i += 2 + frame[i + 1];
    }
    // Only a discover (1) and a request (3) are answered; a release, for example, gets an empty
    // vector back.
    if (type != 1 && type != 3) return {};
    // Starting from a copy of the request keeps its transaction id, client hardware address and
    // magic cookie, by which the client knows the reply as its own. The request's options are left
    // out and built anew.
    std::vector<uint8_t> answer(frame.begin(), frame.begin() + kOptions);
    std::copy(frame.begin() + 6, frame.begin() + 12, answer.begin());  // to the adapter
    const uint8_t peer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
    std::copy(std::begin(peer), std::end(peer), answer.begin() + 6);
    answer[kBootp] = 2;                                                                   // op: reply
    std::copy(offer.address.begin(), offer.address.end(), answer.begin() + kBootp + 16);  // yiaddr
    answer[kBootp + 10] = answer[kBootp + 11] = 0;                                        // flags
    auto option = [&](uint8_t code, std::vector<uint8_t> value) {
        answer.push_back(code);
        answer.push_back(static_cast<uint8_t>(value.size()));
        answer.insert(answer.end(), value.begin(), value.end());
    };
    const auto& a = offer.address;
    // A discover is answered with an offer (2), a request with an acknowledgement (5).
    option(53, {uint8_t(type == 1 ? 2 : 5)});
    // The lease time is 0x12CC0300, or 315360000 seconds, which is 3650 days, so no renewal falls
    // into the test.
    option(51, {0x12, 0xCC, 0x03, 0x00});
    option(1, {255, 255, 255, 255});
    option(54, {a[0], a[1], a[2], a[3]});
    std::vector<uint8_t> dns;
    for (const auto& server : offer.dns) dns.insert(dns.end(), server.begin(), server.end());
    if (!dns.empty()) option(6, dns);
    std::vector<uint8_t> routes;
    for (const auto& [prefix, length] : offer.routes) {
        routes.push_back(length);
        routes.insert(routes.end(), prefix.begin(), prefix.begin() + (length + 7) / 8);
        routes.insert(routes.end(), 4, 0);
    }
    if (!routes.empty()) option(249, routes);
    answer.push_back(255);
    while ((answer.size() - kBootp - 236) % 64 != 0) answer.push_back(0);
    // IPv4 header: from and to the offered address.
    std::copy(a.begin(), a.end(), answer.begin() + kIp + 12);
    std::copy(a.begin(), a.end(), answer.begin() + kIp + 16);
    // Both lengths are taken after the end option and the padding, since they must cover the
    // finished frame.
    const uint16_t udpLength = static_cast<uint16_t>(answer.size() - kUdp);
    const uint16_t ipLength = static_cast<uint16_t>(answer.size() - kIp);
    answer[kIp + 2] = uint8_t(ipLength >> 8);
    answer[kIp + 3] = uint8_t(ipLength);
    // The field still holds the request's checksum and has to be zero while the new one is
    // computed. The UDP checksum below needs the same.
    answer[kIp + 10] = answer[kIp + 11] = 0;
    uint16_t ipSum = Checksum(&answer[kIp], 20);
    answer[kIp + 10] = uint8_t(ipSum >> 8);
    answer[kIp + 11] = uint8_t(ipSum);
    answer[kUdp] = 0;
    answer[kUdp + 1] = 67;
    answer[kUdp + 2] = 0;
    answer[kUdp + 3] = 68;
    answer[kUdp + 4] = uint8_t(udpLength >> 8);
    answer[kUdp + 5] = uint8_t(udpLength);
    answer[kUdp + 6] = answer[kUdp + 7] = 0;
    // The UDP checksum also covers a pseudo-header that is not in the frame: both IP addresses as
    // four words, the protocol 17 and the UDP length.
    uint32_t pseudo = 0;
    for (int i = 0; i < 8; i += 2) pseudo += uint32_t(answer[kIp + 12 + i]) << 8 | answer[kIp + 13 + i];
    pseudo += 17 + udpLength;
    uint16_t udpSum = Checksum(&answer[kUdp], udpLength, pseudo);
    answer[kUdp + 6] = uint8_t(udpSum >> 8);
    answer[kUdp + 7] = uint8_t(udpSum);
    return answer;
}

class AdapterNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = qvtest::AdapterNetns::Unavailable(); !why.empty()) GTEST_SKIP() << why;
        adapter_.emplace();
        if (!adapter_->Open()) GTEST_SKIP() << "network namespaces cannot be made here (ip netns add failed)";
        netns_ = &adapter_->Namespace();
        resolvConf_ = tmp_.Sub("resolv.conf");
        qvtest::WriteFileBytes(resolvConf_, kOriginalResolvConf);
        resolvEnv_.emplace("QUVONET_RESOLV_CONF", resolvConf_);
        // The machine's network: a dummy interface, or one end of a veth pair where the
        // kernel has no dummy interfaces.
        if (netns_->Run({IpProgram(), "link", "add", "lan0", "type", "dummy"}) != 0) {
            // The peer has to be brought up as well, since a veth end has no carrier while its
            // peer is down.
            ASSERT_EQ(
                netns_->Run({IpProgram(), "link", "add", "lan0", "type", "veth", "peer", "name", "lan0p"}),
                0);
            Ip({"link", "set", "lan0p", "up"});
        }
        Ip({"address", "add", "192.0.2.10/24", "dev", "lan0"});
        Ip({"-6", "address", "add", "2001:db8:1::10/64", "dev", "lan0", "nodad"});
        // The fixed hardware address shows up in the placeholder IPv6 address of the DHCP test:
        // 02:00:5e:00:53:01 gives the last groups 200:5e00:5301.
        Ip({"link", "set", "lan0", "address", "02:00:5e:00:53:01", "up"});
        ASSERT_TRUE(adapter_->StartAdapter(kHardwareId));
        device_ = adapter_->Device();
    }

    // The driver goes first because its destructor takes settings back from the adapter, which
    // must still exist. This also runs after a skip in SetUp, when resetting an empty member does
    // nothing.
    void TearDown() override {
        driver_.reset();
        adapter_.reset();
    }

    // A thread already inside the namespace starts the program directly; otherwise it is run
    // through the namespace object. The exit status is dropped, so callers see a failure only in
    // the output.
    std::string Ip(const std::vector<std::string>& args) {
        std::vector<std::string> command = {IpProgram()};
        command.insert(command.end(), args.begin(), args.end());
        std::string out;
        if (adapter_->Inside()) {
            qvtest::RunProgram(command, &out);
        } else {
            netns_->Run(command, &out);
        }
        return out;
    }

    // "ADDRESS/LENGTH" of the adapter's addresses of one family, link-local ones left out.
    std::vector<std::string> AdapterAddresses(const std::string& family) {
        std::vector<std::string> found;
        for (const std::string& line :
             qvtest::SplitLines(Ip({"-o", family, "address", "show", "dev", device_.interfaceName}))) {
            // With -o each address is one line, such as "2: qv0 inet6 2001:db8:5::2/128 scope
            // global". The offset skips " inet " (6 characters) or " inet6 " (7), and the text up
            // to the next space is kept.
            auto at = line.find(family == "-4" ? " inet " : " inet6 ");
            if (at == std::string::npos || line.find("scope link") != std::string::npos) continue;
            std::string rest = line.substr(at + (family == "-4" ? 6 : 7));
            found.push_back(rest.substr(0, rest.find(' ')));
        }
        return found;
    }
    // The first word of each route on the adapter, link-local ones left out.
    std::vector<std::string> AdapterRoutes(const std::string& family) {
        std::vector<std::string> found;
        for (const std::string& line :
             qvtest::SplitLines(Ip({family, "route", "show", "dev", device_.interfaceName}))) {
            std::string prefix = line.substr(0, line.find(' '));
            if (!prefix.starts_with("fe80")) found.push_back(prefix);
        }
        return found;
    }
    std::string ResolvConf() { return qvtest::ReadFileBytes(resolvConf_); }
    std::vector<std::string> ResolvConfServers() {
        std::vector<std::string> servers;
        for (const std::string& line : qvtest::SplitLines(ResolvConf())) {
            if (line.starts_with("nameserver ")) servers.push_back(line.substr(11));
        }
        return servers;
    }

    std::unique_ptr<CZRDriver> Create() {
        HRESULT error = E_FAIL;
        auto driver = CZRDriver::Create(kHardwareId, 0, &error);
        EXPECT_EQ(error, S_OK);
        return driver;
    }

    qvtest::IsolatedFolders folders_;
    qvtest::TempDir tmp_;
    std::string resolvConf_;
    std::optional<qvtest::ScopedEnv> resolvEnv_;
    std::optional<qvtest::AdapterNetns> adapter_;
    // Points into adapter_, so it must not be used after that is reset.
    const Netns* netns_ = nullptr;
    NetDevice device_;
    std::unique_ptr<CZRDriver> driver_;
};

// The setup runs in steps: address, route check, routes, then the DNS servers in a second
// SetIPAddress with empty address lists, and Connect last.
TEST_F(AdapterNetnsTest, TheIPv6ModeSetsExactlyTheAssignedAddressRoutesAndDnsAndTakesThemBack) {
    driver_ = Create();
    ASSERT_TRUE(driver_);
    EXPECT_EQ(CZRDriver::GetConnectionName(), "Quvo #1");
    ASSERT_TRUE(driver_->SetIPAddress({"2001:db8:5::2"}, {32}, {})) << std::hex << driver_->GetErrorCode();
    EXPECT_EQ(driver_->GetSecondAddress(), "172.16.30.40");
    ASSERT_TRUE(driver_->CheckRoute({"2001:db8:77::", "2001:db8:88::"}, {48, 48}));
    ASSERT_TRUE(driver_->AddRouteV6("2001:db8:77::", 48));
    ASSERT_TRUE(driver_->AddRouteV6("2001:db8:88::", 48));
    ASSERT_TRUE(driver_->SetIPAddress({}, {}, {"2001:db8:53::1", "2001:db8:53::2"}));
    const auto sleptBefore = adapter_->Slept();
    ASSERT_TRUE(driver_->Connect(1, 0)) << std::hex << driver_->GetErrorCode();
    EXPECT_EQ(adapter_->Slept(), sleptBefore)
        << "an adapter that is listed already is opened without a pause";

    EXPECT_EQ(AdapterAddresses("-6"), std::vector<std::string>{"2001:db8:5::2/128"});
    EXPECT_EQ(AdapterRoutes("-6"), (std::vector<std::string>{"2001:db8:77::/48", "2001:db8:88::/48"}));
    // The assigned servers go in front of the machine's own, which stays in the list.
    EXPECT_EQ(ResolvConfServers(),
              (std::vector<std::string>{"2001:db8:53::1", "2001:db8:53::2", "192.0.2.53"}));
    EXPECT_TRUE(AdapterAddresses("-4").empty());

    driver_.reset();
    EXPECT_TRUE(AdapterAddresses("-6").empty());
    EXPECT_TRUE(AdapterRoutes("-6").empty());
    EXPECT_EQ(ResolvConf(), kOriginalResolvConf);
    // The primary adapter stays on.
    auto state = AskDriverHost(HostOperation::kQuery, device_.instanceId, 5s);
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(*state, HostDeviceState::kStarted);
}

// CheckRoute adds no route, so the list has to be empty at the end: both the stale /48 and the
// route that came with the stale /64 address are gone.
TEST_F(AdapterNetnsTest, AStaleAddressAndRouteOnTheAdapterGoBeforeTheNewOnes) {
    Ip({"-6", "address", "add", "2001:db8:9::9/64", "dev", device_.interfaceName, "nodad"});
    Ip({"-6", "route", "add", "2001:db8:99::/48", "dev", device_.interfaceName});
    driver_ = Create();
    ASSERT_TRUE(driver_);
    ASSERT_TRUE(driver_->SetIPAddress({"2001:db8:5::2"}, {32}, {}));
    ASSERT_TRUE(driver_->CheckRoute({"2001:db8:77::"}, {48}));
    EXPECT_EQ(AdapterAddresses("-6"), std::vector<std::string>{"2001:db8:5::2/128"});
    EXPECT_TRUE(AdapterRoutes("-6").empty());
}

// The test plays the network: it reads the client's frames from the adapter, answers them with
// AnswerDhcp and goes round until the address appears.
TEST_F(AdapterNetnsTest, TheIPv4ModeTakesItsLeaseThroughTheDhcpClientAndReleasesIt) {
    if (BusyboxProgram().empty())
        GTEST_SKIP() << "needs busybox for its DHCP client (scripts/packages/netconf.list)";
    driver_ = Create();
    ASSERT_TRUE(driver_);
    ASSERT_TRUE(driver_->SetIPAddress({"198.51.100.7"}, {32}, {})) << std::hex << driver_->GetErrorCode();
    ASSERT_TRUE(driver_->CheckRoute({"203.0.113.0"}, {24}));
    ASSERT_TRUE(driver_->SetIPAddress({}, {}, {"198.51.100.53"}));
    EXPECT_EQ(driver_->GetDNSList(), std::vector<std::string>{"198.51.100.53"});
    // The placeholder IPv6 address carries the machine's MAC address.
    EXPECT_EQ(AdapterAddresses("-6"), std::vector<std::string>{"fd51:7576:6f00::200:5e00:5301/128"});
    ASSERT_TRUE(driver_->Connect(1, 0)) << std::hex << driver_->GetErrorCode();

    DhcpOffer offer{
        {198, 51, 100, 7}, {{198, 51, 100, 53}}, {{{198, 51, 100, 7}, 32}, {{203, 0, 113, 0}, 24}}};
    qv::platform::Event readDone = *Event::Create(Event::Mode::kManualReset);
    qv::platform::Event writeDone = *Event::Create(Event::Mode::kManualReset);
    auto deadline = std::chrono::steady_clock::now() + 30s;
    std::vector<uint8_t> buffer(4114);
    // These and the buffer live outside the loop because a pending read still refers to them in
    // the next round.
    ZR_OVERLAPPED read, write;
    bool reading = false;
    while (AdapterAddresses("-4").empty() && std::chrono::steady_clock::now() < deadline) {
        // One read at a time, as the frame path keeps it: a read still pending is waited for again.
        if (!reading) {
            ASSERT_TRUE(driver_->ReadNextFrame(&read, static_cast<uint32_t>(buffer.size()), buffer.data(),
                                               &readDone));
            reading = true;
        }
        uint32_t bytes = 0;
        if (WaitForOne(readDone.AsWaitItem(), 500ms) != 0) continue;
        ASSERT_TRUE(driver_->GetFrameResult(&read, &bytes, 0));
        reading = false;
        // Only the bytes of this read are passed on; the buffer may still hold the tail of a
        // longer frame.
        auto answer = AnswerDhcp(std::vector<uint8_t>(buffer.begin(), buffer.begin() + bytes), offer);
        if (answer.empty()) continue;
        ASSERT_TRUE(
            driver_->WriteNextFrame(&write, static_cast<uint32_t>(answer.size()), answer.data(), &writeDone));
        ASSERT_TRUE(driver_->GetFrameResult(&write, &bytes, 1));
        // The write was taken at once; it reaches the adapter with the posted writes.
        ASSERT_TRUE(driver_->FlushWrites());
        // A short look only: the address comes after the next exchange, not this one.
        for (int i = 0; i < 40 && AdapterAddresses("-4").empty(); ++i) std::this_thread::sleep_for(25ms);
    }
    // The address can appear before resolv.conf is written, so this waits on its own for up to
    // 1200 times 25 ms, 30 seconds. The machine's server is there from the start, hence the two.
    for (int i = 0; i < 1200 && ResolvConfServers().size() < 2; ++i) std::this_thread::sleep_for(25ms);
    EXPECT_EQ(AdapterAddresses("-4"), std::vector<std::string>{"198.51.100.7/32"});
    EXPECT_EQ(AdapterRoutes("-4"), (std::vector<std::string>{"198.51.100.7", "203.0.113.0/24"}));
    EXPECT_EQ(ResolvConfServers(), (std::vector<std::string>{"198.51.100.53", "192.0.2.53"}));

    // Release undoes the lease while the driver lives on; the IPv6 placeholder is checked only
    // after the driver is gone.
    ASSERT_TRUE(driver_->ExecIpconfig("release"));
    EXPECT_TRUE(AdapterAddresses("-4").empty());
    EXPECT_TRUE(AdapterRoutes("-4").empty());
    EXPECT_EQ(ResolvConf(), kOriginalResolvConf);

    driver_.reset();
    EXPECT_TRUE(AdapterAddresses("-6").empty());
    EXPECT_EQ(ResolvConf(), kOriginalResolvConf);
    EXPECT_TRUE(qvtest::SplitLines(Ip({"-4", "route", "show", "dev", device_.interfaceName})).empty());
}

TEST_F(AdapterNetnsTest, AnAddressTheNetworkAlreadyHasIsACollision) {
    driver_ = Create();
    ASSERT_TRUE(driver_);
    EXPECT_FALSE(driver_->SetIPAddress({"2001:db8:1::10"}, {32}, {}));
    EXPECT_EQ(driver_->GetErrorCode(), ZRDRV_E_DUPLICATE);
    EXPECT_FALSE(driver_->SetIPAddress({"192.0.2.10"}, {32}, {}));
    EXPECT_EQ(driver_->GetErrorCode(), ZRDRV_E_DUPLICATE);
    EXPECT_FALSE(driver_->CheckRoute({"192.0.2.0"}, {25}));
    EXPECT_EQ(driver_->GetErrorCode(), ZRDRV_E_DUPLICATE);
    // Duplicates are now allowed: the check succeeds, yet the error code still tells the caller
    // about the overlap.
    driver_->SetRouteDuplicate(1);
    EXPECT_TRUE(driver_->CheckRoute({"192.0.2.0"}, {25}));
    EXPECT_EQ(driver_->GetErrorCode(), ZRDRV_E_DUPLICATE);
}

TEST_F(AdapterNetnsTest, DisabledIPv6IsReported) {
    // The setting belongs to the network namespace the thread is in, so the machine outside keeps
    // its own. The key "all" reaches the interfaces that exist, "default" those made later.
    ASSERT_EQ(qvtest::RunProgram({"/usr/sbin/sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1"}), 0);
    ASSERT_EQ(qvtest::RunProgram({"/usr/sbin/sysctl", "-q", "-w", "net.ipv6.conf.default.disable_ipv6=1"}),
              0);
    driver_ = Create();
    ASSERT_TRUE(driver_);
    EXPECT_FALSE(driver_->SetIPAddress({"2001:db8:5::2"}, {32}, {}));
    EXPECT_EQ(driver_->GetErrorCode(), ZRDRV_E_IPV6_NOT_ACTIVE);
}

}  // namespace
