// The tunnel peer bridged to TUN in the two-namespace fixture: a plain tunnel client in the
// client namespace exchanges real IPv6 packets with the server namespace's kernel, both
// ways, for each tunnel variant.
#include "tests/support/tunnel_netns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "net/protocol/zr_client_interface.h"
#include "net/protocol/zr_protocol_exception.h"
#include "net/socket/socket_exception.h"
#include "net/util/util_exception.h"
#include "tests/peers/child_process.h"

namespace {

using namespace std::chrono_literals;
using Kvor::ZR::Protocol::CZRClientInterface;
using Kvor::ZR::Protocol::ZRFrameBuffer;
using qvtest::TunnelNetns;
namespace n = qvtest::tunnel_netns;

using Packet = std::vector<uint8_t>;

constexpr size_t kIpv6Header = 40;
constexpr uint8_t kIcmpv6 = 58;
constexpr uint8_t kEchoRequest = 128;
constexpr uint8_t kEchoReply = 129;

std::array<uint8_t, 16> Address(const char* text) {
    std::array<uint8_t, 16> bytes{};
    EXPECT_EQ(::inet_pton(AF_INET6, text, bytes.data()), 1) << text;
    return bytes;
}

// The ICMPv6 checksum of a whole IPv6 packet whose checksum field is zero.
uint16_t Icmpv6Checksum(const Packet& p) {
    uint32_t sum = kIcmpv6 + static_cast<uint32_t>(p.size() - kIpv6Header);
    auto add = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; i += 2) sum += uint32_t(p[i]) << 8 | (i + 1 < to ? p[i + 1] : 0);
    };
    add(8, 40);
    add(kIpv6Header, p.size());
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

Packet Echo(uint8_t type, const char* from, const char* to, uint16_t id, uint16_t sequence,
            const std::string& data) {
    Packet p(kIpv6Header + 8 + data.size());
    p[0] = 0x60;
    p[4] = static_cast<uint8_t>((p.size() - kIpv6Header) >> 8);
    p[5] = static_cast<uint8_t>(p.size() - kIpv6Header);
    p[6] = kIcmpv6;
    p[7] = 64;
    auto source = Address(from), destination = Address(to);
    std::memcpy(&p[8], source.data(), 16);
    std::memcpy(&p[24], destination.data(), 16);
    p[kIpv6Header] = type;
    p[kIpv6Header + 4] = static_cast<uint8_t>(id >> 8);
    p[kIpv6Header + 5] = static_cast<uint8_t>(id);
    p[kIpv6Header + 6] = static_cast<uint8_t>(sequence >> 8);
    p[kIpv6Header + 7] = static_cast<uint8_t>(sequence);
    std::memcpy(&p[kIpv6Header + 8], data.data(), data.size());
    uint16_t sum = Icmpv6Checksum(p);
    p[kIpv6Header + 2] = static_cast<uint8_t>(sum >> 8);
    p[kIpv6Header + 3] = static_cast<uint8_t>(sum);
    return p;
}

// An ICMPv6 echo message of the type between the two addresses, checksum right.
bool IsEcho(const Packet& p, uint8_t type, const char* from, const char* to) {
    if (p.size() < kIpv6Header + 8 || (p[0] >> 4) != 6 || p[6] != kIcmpv6 || p[kIpv6Header] != type)
        return false;
    if (std::memcmp(&p[8], Address(from).data(), 16) != 0 || std::memcmp(&p[24], Address(to).data(), 16) != 0)
        return false;
    Packet zeroed = p;
    zeroed[kIpv6Header + 2] = zeroed[kIpv6Header + 3] = 0;
    return Icmpv6Checksum(zeroed) == (p[kIpv6Header + 2] << 8 | p[kIpv6Header + 3]);
}

// The data frames one client received.
class Inbox {
public:
    static void OnFrame(ZRFrameBuffer* frame, void* user) {
        auto* inbox = static_cast<Inbox*>(user);
        if (!frame) return;
        std::lock_guard guard(inbox->mutex_);
        inbox->packets_.emplace_back(frame->payload, frame->payload + frame->length);
        inbox->changed_.notify_all();
    }

    template <class Match>
    std::optional<Packet> WaitFor(Match match, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        std::optional<Packet> found;
        changed_.wait_for(lock, limit, [&] {
            for (const Packet& p : packets_)
                if (match(p)) found = p;
            return found.has_value();
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Packet> packets_;
};

struct Variant {
    const char* kind;
    bool ipv6Link;
};

void PrintTo(const Variant& v, std::ostream* out) {
    *out << v.kind << (v.ipv6Link ? " over IPv6" : " over IPv4");
}

class TunnelNetnsTest : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        if (auto why = TunnelNetns::Unavailable()) GTEST_SKIP() << *why;
        qvtest::TunnelPeerConfig config = TunnelNetns::DefaultPeerConfig();
        config.kind = GetParam().kind;
        std::string why;
        pair_ = TunnelNetns::Create(config, &why, GetParam().ipv6Link);
        ASSERT_TRUE(pair_) << why;
    }

    // A plain client made in the client namespace and linked to the peer.
    std::unique_ptr<CZRClientInterface> Link(Inbox& inbox) {
        std::string why;
        auto inside = pair_->EnterClient(&why);
        EXPECT_TRUE(inside) << why;
        if (!inside) return nullptr;
        auto client = Kvor::ZR::Protocol::CreateZRClient(std::string(GetParam().kind) == "hub");
        client->SetBrokerURI(pair_->BrokerUri());
        client->SetAccount(n::kAccount);
        client->SetPassword(n::kPassword);
        client->SetUseSSL(false);
        client->SetAntiOverlapString("0123456789abcdef0123456789abcdef");
        client->SetFrameCallback(&Inbox::OnFrame, &inbox);
        std::string failure;
        try {
            client->connect(false);
        } catch (const Kvor::ZR::Protocol::CZRProtocolException& e) {
            failure = e.GetMessage();
        } catch (const Kvor::Net::CSocketLibException& e) {
            failure = e.GetMessage();
        } catch (const Kvor::Util::CUtilException& e) {
            failure = e.GetMessage();
        }
        EXPECT_EQ(failure, "") << pair_->peer().RawTranscript();
        if (!failure.empty()) return nullptr;
        return client;
    }

    static bool Send(CZRClientInterface& client, const Packet& packet) {
        ZRFrameBuffer* frame = client.GetFreeBuffer();
        if (!frame) return false;
        std::memcpy(frame->payload, packet.data(), packet.size());
        frame->type = ZRFrameBuffer::TYPE_DATA;
        frame->length = static_cast<uint16_t>(packet.size());
        return client.SendPacket(frame);
    }

    std::unique_ptr<TunnelNetns> pair_;
};

// The server's stack pings the client's address: the request arrives as a data frame, and
// the client's answer, sent as a data frame, completes the ping.
TEST_P(TunnelNetnsTest, PingFromTheServerStackCrossesTheTunnelBothWays) {
    Inbox inbox;
    auto client = Link(inbox);
    ASSERT_TRUE(client);
    std::string ping = qvtest::FindProgram("ping", {"/usr/bin/ping", "/bin/ping"});
    ASSERT_FALSE(ping.empty()) << "needs ping (iputils-ping)";
    int status = -1;
    std::string output;
    std::thread pinger([&] {
        status = pair_->RunInServer({ping, "-6", "-n", "-c", "1", "-w", "5", n::kClientAddress}, &output);
    });
    auto request = inbox.WaitFor(
        [](const Packet& p) { return IsEcho(p, kEchoRequest, n::kServerTunnelAddress, n::kClientAddress); });
    if (request) {
        Packet reply = *request;
        std::swap_ranges(reply.begin() + 8, reply.begin() + 24, reply.begin() + 24);
        reply[kIpv6Header] = kEchoReply;
        reply[kIpv6Header + 2] = reply[kIpv6Header + 3] = 0;
        uint16_t sum = Icmpv6Checksum(reply);
        reply[kIpv6Header + 2] = static_cast<uint8_t>(sum >> 8);
        reply[kIpv6Header + 3] = static_cast<uint8_t>(sum);
        EXPECT_TRUE(Send(*client, reply));
    }
    pinger.join();
    ASSERT_TRUE(request) << "no echo request came through the tunnel; ping said: " << output;
    EXPECT_EQ(status, 0) << output;
}

// An echo request built here and sent as a data frame reaches the server's kernel, whose
// reply comes back as a data frame.
TEST_P(TunnelNetnsTest, EchoRequestFromTheClientIsAnsweredByTheServerStack) {
    Inbox inbox;
    auto client = Link(inbox);
    ASSERT_TRUE(client);
    const std::string data = "quvonet tunnel probe";
    ASSERT_TRUE(
        Send(*client, Echo(kEchoRequest, n::kClientAddress, n::kServerTunnelAddress, 0x5157, 7, data)));
    // The kernel picks its own flow label: the ICMPv6 message is what must match.
    Packet expected = Echo(kEchoReply, n::kServerTunnelAddress, n::kClientAddress, 0x5157, 7, data);
    auto reply = inbox.WaitFor([&](const Packet& p) {
        return IsEcho(p, kEchoReply, n::kServerTunnelAddress, n::kClientAddress) &&
               std::equal(p.begin() + kIpv6Header, p.end(), expected.begin() + kIpv6Header, expected.end());
    });
    EXPECT_TRUE(reply) << pair_->peer().RawTranscript();
}

// A client that links while an older connection is still linked takes the device over:
// the packets from the server's stack go to it alone.
TEST_P(TunnelNetnsTest, TheConnectionThatLinkedLastReceivesTheServerStackPackets) {
    Inbox first, second;
    auto older = Link(first);
    ASSERT_TRUE(older);
    auto newer = Link(second);
    ASSERT_TRUE(newer);
    ASSERT_TRUE(
        Send(*newer, Echo(kEchoRequest, n::kClientAddress, n::kServerTunnelAddress, 0x7a11, 1, "new")));
    auto isReply = [](const Packet& p) {
        return IsEcho(p, kEchoReply, n::kServerTunnelAddress, n::kClientAddress);
    };
    EXPECT_TRUE(second.WaitFor(isReply));
    EXPECT_FALSE(first.WaitFor(isReply, 200ms));
}

// The two tunnel variants over the link's IPv4 addresses, and PPP over its IPv6 ones (the
// broker URI names the server in brackets).
INSTANTIATE_TEST_SUITE_P(Variants, TunnelNetnsTest,
                         ::testing::Values(Variant{"ppp", false}, Variant{"hub", false},
                                           Variant{"ppp", true}),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             return std::string(info.param.kind) + (info.param.ipv6Link ? "_ipv6" : "_ipv4");
                         });

// The adapter of an installation, run by the driver host in the client namespace only.
TEST(TunnelNetnsAdapterTest, TheDriverHostRunsTheAdapterInTheClientNamespace) {
    if (auto why = TunnelNetns::Unavailable()) GTEST_SKIP() << *why;
    qvtest::IsolatedFolders folders;
    std::string why;
    auto pair = TunnelNetns::Create(TunnelNetns::DefaultPeerConfig(), &why);
    ASSERT_TRUE(pair) << why;
    auto adapter = pair->StartAdapter("qvdrv", &why);
    ASSERT_TRUE(adapter) << why;
    EXPECT_GT(pair->driverHostPid(), 0);
    std::string ip = drvhost_test::IpCommand();
    EXPECT_EQ(pair->RunInClient({ip, "link", "show", adapter->interfaceName}), 0);
    EXPECT_NE(pair->RunInServer({ip, "link", "show", adapter->interfaceName}), 0);
}

// A TUN device the peer cannot have ends it at start, with the reason.
TEST(TunBridgeStartTest, APeerWithoutItsTunDeviceDoesNotStart) {
    qvtest::TunnelPeerConfig config;
    config.frames = "tun:a-name-far-too-long-for-linux";
    std::string why;
    EXPECT_FALSE(qvtest::TunnelPeer::Start(config, &why));
    EXPECT_NE(why.find("TUN device name"), std::string::npos) << why;
}

}  // namespace
