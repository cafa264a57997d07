// The interface watcher on a real interface: the tunnel runs over a veth interface in a
// network namespace of the test's own, and taking that interface down ends the link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include "platform/base/unique_fd.h"
#include "service/frame_path/zr_packet_list.h"
#include "service/frame_path/zr_send_packet_list.h"
#include "tests/driver/host/netns.h"
#include "tests/service/server_com_fixture.h"

using namespace servercom_test;
using drvhost_test::Netns;

namespace {

constexpr const char* kUplinkAddress = "192.0.2.1";

class ServerComNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test makes a network namespace";
        auto netns = Netns::Create();
        if (!netns) GTEST_SKIP() << "network namespaces cannot be made here (ip netns add failed)";
        netns_.emplace(std::move(*netns));
        const std::string ip = drvhost_test::IpCommand();
        ASSERT_EQ(netns_->Run({ip, "link", "set", "lo", "up"}), 0);
        // A veth pair: the carrier of uplink0 follows its own state and its peer's.
        if (netns_->Run({ip, "link", "add", "uplink0", "type", "veth", "peer", "name", "uplink1"}) != 0)
            GTEST_SKIP() << "veth interfaces cannot be made here";
        ASSERT_EQ(netns_->Run({ip, "addr", "add", std::string(kUplinkAddress) + "/24", "dev", "uplink0"}), 0);
        ASSERT_EQ(netns_->Run({ip, "link", "set", "uplink1", "up"}), 0);
        ASSERT_EQ(netns_->Run({ip, "link", "set", "uplink0", "up"}), 0);
        // This thread, the peer it starts and every thread it makes live in the namespace.
        original_.Reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
        qv::platform::UniqueFd target(::open(("/run/netns/" + netns_->name()).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(original_.Valid() && target.Valid());
        ASSERT_EQ(::setns(target.Get(), CLONE_NEWNET), 0);
        entered_ = true;
    }

    void TearDown() override {
        com_.reset();
        peer_.reset();
        if (entered_) ::setns(original_.Get(), CLONE_NEWNET);
    }

    std::optional<Netns> netns_;
    qv::platform::UniqueFd original_;
    bool entered_ = false;
    std::unique_ptr<qvtest::TunnelPeer> peer_;
    std::unique_ptr<CZRServerCom> com_;
};

TEST_F(ServerComNetnsTest, UplinkDownEndsTheTunnel) {
    qvtest::IsolatedFolders folders;
    FixtureSession session(folders.root());
    session.SetSessionStatus(ZRSESSION_STATUS_CONNECTED);
    qvtest::TunnelPeerConfig config;
    config.listen = kUplinkAddress;
    config.brokerAddress = kUplinkAddress;
    std::string why;
    peer_ = qvtest::TunnelPeer::Start(config, &why);
    ASSERT_TRUE(peer_) << why;

    CConfigConnectionConInfo connection;
    connection.SetName("office");
    connection.SetUser("alice");
    connection.SetPassword("secret_1-x");
    connection.SetEncryption(false);
    connection.SetBroker(peer_->BrokerUri(kUplinkAddress));
    CConfigUserProxyInfo proxy;
    CZRPacketList recv(64);
    CZRSendPacketList send(64);
    com_ = std::make_unique<CZRServerCom>(nullptr, session);
    com_->SetClientFactory(MakeQuickClient);
    com_->SetConnectionInfo(&connection);
    com_->SetProxyInfo(&proxy);
    com_->SetRecvPacList(&recv);
    com_->SetSendPacList(&send);
    ASSERT_TRUE(com_->SetupClient(0));
    com_->GetClient()->SetBrokerURI(connection.GetBroker());
    ASSERT_EQ(com_->InnerConnect(), ZRSERVERCOM_INNER_CONNECTED) << peer_->RawTranscript();
    ASSERT_EQ(com_->Start(), 1);

    // Still up after more than one look of the watcher.
    EXPECT_NE(qv::platform::WaitForOne(com_->GetThreadEndItem(), 2500ms), 0);
    ASSERT_EQ(netns_->Run({drvhost_test::IpCommand(), "link", "set", "uplink0", "down"}), 0);
    auto down = std::chrono::steady_clock::now();
    ASSERT_EQ(qv::platform::WaitForOne(com_->GetThreadEndItem(), 30s), 0) << "the link did not end";
    EXPECT_EQ(session.GetResultCode(), 0x10000u);
    EXPECT_TRUE(peer_->WaitForEvent("c0", "E", "closed", 30s));
    com_.reset();  // before the packet lists it holds
}

}  // namespace
