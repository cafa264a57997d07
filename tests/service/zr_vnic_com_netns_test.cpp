// The frame pump on a real adapter: the driver host's TAP interface in a network
// namespace of the test's own, the pump running on its thread as a session runs it, and
// a stand-in for the tunnel that answers every ICMP and ICMPv6 echo request it is sent.
// The Linux host on the other side of the TAP asks with its own tools (arping, ndisc6,
// ping, its DHCP client) and a capture of the adapter's traffic is checked by tshark.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/base/event.h"
#include "platform/base/wait.h"
#include "platform/netconf/iproute.h"
#include "platform/netdev/device_store.h"
#include "platform/netdev/host_control.h"
#include "platform/netdev/tap_interface.h"
#include "service/adapter_control/zr_driver_platform.h"
#include "service/frame_path/zr_vnic_com.h"
#include "tests/driver/host/netns.h"
#include "tests/service/adapter_netns.h"
#include "tests/support/test_env.h"

using namespace qv::platform;
using namespace std::chrono_literals;
using drvhost_test::ChildProcess;
using drvhost_test::Netns;

namespace {

const std::string kHardwareId = "QVLanAdapter";

std::string ProgramPath(const std::string& name) {
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        std::string path = std::string(folder) + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string MacText(const std::array<uint8_t, 6>& mac) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

uint16_t Sum(const uint8_t* data, size_t length, uint32_t sum) {
    for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t(data[i]) << 8 | data[i + 1];
    if (length & 1) sum += uint32_t(data[length - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// The tunnel's far end as far as the test needs it: the echo reply to an echo request,
// or nothing.
std::optional<std::vector<uint8_t>> EchoReply(const uint8_t* packet, size_t length) {
    std::vector<uint8_t> reply(packet, packet + length);
    if (length >= 28 && (packet[0] >> 4) == 4 && packet[9] == 1) {
        size_t header = (packet[0] & 0x0F) * 4u;
        if (header < 20 || length < header + 8 || packet[header] != 8) return std::nullopt;
        std::swap_ranges(reply.begin() + 12, reply.begin() + 16, reply.begin() + 16);
        reply[header] = 0;
        reply[header + 2] = reply[header + 3] = 0;
        uint16_t sum = Sum(&reply[header], length - header, 0);
        reply[header + 2] = uint8_t(sum >> 8), reply[header + 3] = uint8_t(sum);
        return reply;
    }
    if (length >= 48 && (packet[0] >> 4) == 6 && packet[6] == 58 && packet[40] == 128) {
        std::swap_ranges(reply.begin() + 8, reply.begin() + 24, reply.begin() + 24);
        reply[40] = 129;
        reply[42] = reply[43] = 0;
        uint32_t pseudo = 58 + static_cast<uint32_t>(length - 40);
        for (int i = 8; i < 40; i += 2) pseudo += uint32_t(reply[i]) << 8 | reply[i + 1];
        uint16_t sum = Sum(&reply[40], length - 40, pseudo);
        reply[42] = uint8_t(sum >> 8), reply[43] = uint8_t(sum);
        return reply;
    }
    return std::nullopt;
}

class FrameNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = qvtest::AdapterNetns::Unavailable(); !why.empty()) GTEST_SKIP() << why;
        adapter_.emplace();
        if (!adapter_->Open()) GTEST_SKIP() << "network namespaces cannot be made here (ip netns add failed)";
        netns_ = &adapter_->Namespace();
        resolvConf_ = tmp_.Sub("resolv.conf");
        qvtest::WriteFileBytes(resolvConf_, "nameserver 192.0.2.53\n");
        resolvEnv_.emplace("QUVONET_RESOLV_CONF", resolvConf_);
        ASSERT_TRUE(adapter_->StartAdapter(kHardwareId));
    }

    void TearDown() override {
        StopPump();
        if (capture_) capture_->Terminate();
        vnic_.reset();
        adapter_.reset();
    }

    std::string Run(const std::vector<std::string>& argv, int* status = nullptr) {
        std::string out;
        int rc = qvtest::RunProgram(argv, &out);
        if (status) *status = rc;
        return out;
    }
    std::string Ip(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {IpProgram()};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(argv);
    }
    const std::string& Interface() const { return adapter_->Interface(); }

    // Starts capturing the adapter's traffic (before anything of interest happens).
    void StartCapture() {
        std::string dumpcap = ProgramPath("dumpcap");
        ASSERT_FALSE(dumpcap.empty()) << "needs dumpcap (tshark, scripts/packages/service-frames.list)";
        captureFile_ = tmp_.Sub("adapter.pcapng");
        capture_.emplace(netns_->Wrap({dumpcap, "-q", "-i", Interface(), "-w", captureFile_}));
        ASSERT_TRUE(capture_->Started());
        struct stat info {};
        for (int i = 0; i < 3000 && (::stat(captureFile_.c_str(), &info) != 0 || info.st_size == 0); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_GT(info.st_size, 0) << "dumpcap did not start";
        std::this_thread::sleep_for(200ms);
    }
    // Ends the capture; the frames tshark finds for the filter, one line each, with the
    // protocols' checksums checked.
    std::vector<std::string> CapturedFrames(const std::string& filter) {
        if (capture_) {
            capture_->Kill(SIGINT);
            capture_->Wait(5s);
            capture_.reset();
        }
        int status = -1;
        std::string out = Run({ProgramPath("tshark"), "-n", "-r", captureFile_, "-o",
                               "ip.check_checksum:TRUE", "-o", "udp.check_checksum:TRUE", "-Y", filter},
                              &status);
        EXPECT_EQ(status, 0) << "tshark refused the filter " << filter;
        return qvtest::SplitLines(out);
    }

    // The pump as the session runs it, on a thread of its own, and the tunnel's stand-in.
    void StartPump(const std::string& address, const std::vector<std::string>& dns,
                   const std::vector<std::string>& routes) {
        vnic_ = std::make_unique<CZRVNICCom>(kHardwareId, 0);
        ASSERT_NE(vnic_->GetDriver(), nullptr) << std::hex << vnic_->GetAdapterErrorCode();
        ASSERT_TRUE(vnic_->SetAddress(address));
        vnic_->SetDNSList(dns);
        vnic_->SetRouteList(routes);
        vnic_->SetSendPacList(&send_);
        vnic_->SetRecvPacList(&recv_);
        ASSERT_TRUE(vnic_->Connect()) << std::hex << vnic_->GetAdapterErrorCode();
        auto stop = Event::Create(Event::Mode::kManualReset);
        ASSERT_TRUE(stop.ok());
        stop_.emplace(std::move(stop).value());
        pump_ = std::thread([this] { RunPump(); });
        tunnel_ = std::thread([this] { RunTunnel(); });
    }
    void StopPump() {
        if (stop_) stop_->Set();
        if (pump_.joinable()) pump_.join();
        if (tunnel_.joinable()) tunnel_.join();
    }
    void RunPump() {
        const WaitItem items[] = {stop_->AsWaitItem(), vnic_->GetReadEvent(), recv_.GetEvent(),
                                  vnic_->GetWriteEvent()};
        for (;;) {
            int ready = WaitForAny(items, std::nullopt);
            int ok = 1;
            if (ready == 0) return;
            if (ready == 1) ok = vnic_->OnReadComplete();
            if (ready == 2) ok = vnic_->OnWrite();
            if (ready == 3) ok = vnic_->OnWriteComplete();
            if (ready < 0 || !ok) {
                pumpFailed_ = true;
                return;
            }
        }
    }
    void RunTunnel() {
        const WaitItem items[] = {stop_->AsWaitItem(), send_.GetEvent()};
        while (WaitForAny(items, std::nullopt) == 1) {
            while (CZRPacket* packet = send_.GetHeadPacket()) {
                const uint8_t* ip = packet->GetPayloadData();
                if (packet->GetBufferSize() >= 40 && (ip[0] >> 4) == 6 && ip[6] == 58 && ip[40] == 133)
                    routerSolicitations_++;
                if (auto reply = EchoReply(ip, packet->GetBufferSize())) {
                    if (CZRPacket* out = recv_.CreatePacket()) {
                        out->SetPayload(reply->data(), static_cast<uint32_t>(reply->size()));
                        out->SetDataLinkProtocol((ip[0] >> 4) == 6 ? 0x86DD : 0x0800);
                        if (!recv_.AddPacket(out)) recv_.RemovePacket(out);
                    }
                }
                if (keepSent_) {
                    std::lock_guard guard(keptLock_);
                    kept_.push_back(packet);
                } else {
                    send_.RemovePacket(packet);
                }
            }
        }
    }
    // Gives back to the pool what the tunnel kept while told to.
    void ReleaseKept() {
        keepSent_ = false;
        std::lock_guard guard(keptLock_);
        for (CZRPacket* packet : kept_) send_.RemovePacket(packet);
        kept_.clear();
    }

    qvtest::IsolatedFolders folders_;
    qvtest::TempDir tmp_;
    std::string resolvConf_;
    std::optional<qvtest::ScopedEnv> resolvEnv_;
    std::optional<qvtest::AdapterNetns> adapter_;
    const Netns* netns_ = nullptr;
    CZRSendPacketList send_;
    CZRPacketList recv_{CZRPacketList::DEFAULT_POOL_SIZE};
    std::unique_ptr<CZRVNICCom> vnic_;
    std::optional<Event> stop_;
    std::thread pump_;
    std::thread tunnel_;
    std::atomic<bool> pumpFailed_{false};
    std::atomic<int> routerSolicitations_{0};
    std::atomic<bool> keepSent_{false};  // the tunnel keeps the packets it sends
    std::mutex keptLock_;
    std::vector<CZRPacket*> kept_;
    std::string captureFile_;
    std::optional<ChildProcess> capture_;
};

TEST_F(FrameNetnsTest, TheHostGetsItsLeaseAnsweredArpAndAnEchoThroughTheTunnel) {
    if (BusyboxProgram().empty()) GTEST_SKIP() << "needs busybox for its DHCP client";
    if (ProgramPath("arping").empty())
        GTEST_SKIP() << "needs iputils' arping (scripts/packages/service-frames.list)";
    StartCapture();
    StartPump("198.51.100.7", {"198.51.100.53", "2001:db8::53"}, {"203.0.113.0/24"});
    EXPECT_EQ(vnic_->GetAdapterMAC()[0], 0x02);

    // The adapter control's DHCP client takes the lease from the pump and configures it.
    bool leased = false;
    for (int i = 0; i < 600 && !leased; ++i) {
        leased = Ip({"-o", "-4", "address", "show", "dev", Interface()}).find("198.51.100.7/32") !=
                 std::string::npos;
        if (!leased) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(leased) << Ip({"address", "show", "dev", Interface()});

    // What a DHCP client gets, as udhcpc hands it to its script.
    std::string script = tmp_.Sub("lease.sh"), lease = tmp_.Sub("lease.env");
    qvtest::WriteFileBytes(script, "#!/bin/sh\n[ \"$1\" = bound ] && env > " + lease + "\nexit 0\n");
    ::chmod(script.c_str(), 0755);
    int status = -1;
    Run({BusyboxProgram(), "udhcpc", "-i", Interface(), "-f", "-q", "-n", "-t", "3", "-T", "1", "-s", script,
         "-O", "msstaticroutes"},
        &status);
    EXPECT_EQ(status, 0);
    std::string env = qvtest::ReadFileBytes(lease);
    for (const char* line : {"ip=198.51.100.7\n", "subnet=255.255.255.255\n", "mask=32\n",
                             "dns=198.51.100.53\n", "serverid=198.51.100.7\n", "lease=315360000\n",
                             "msstaticroutes=198.51.100.7/32 0.0.0.0 203.0.113.0/24 0.0.0.0\n"})
        EXPECT_NE(env.find(line), std::string::npos) << line << " not in:\n" << env;

    // ARP: any address but the host's own is at the peer; a duplicate-address probe is not answered.
    std::string arp =
        Run({ProgramPath("arping"), "-c", "2", "-w", "3", "-I", Interface(), "203.0.113.9"}, &status);
    EXPECT_EQ(status, 0) << arp;
    EXPECT_NE(Lower(arp).find("[" + MacText(vnic_->GetPeerMAC()) + "]"), std::string::npos) << arp;
    std::string probe =
        Run({ProgramPath("arping"), "-D", "-c", "2", "-w", "2", "-I", Interface(), "198.51.100.99"}, &status);
    EXPECT_EQ(status, 0) << "a duplicate-address probe was answered: " << probe;
    EXPECT_NE(probe.find("Received 0 response"), std::string::npos) << probe;

    // An echo through the tunnel's stand-in, over the route the lease gave. With -w ping
    // waits for every answer (up to the deadline); with -W it would give up on the last
    // ones after twice the first round trip, which a loaded machine can exceed.
    std::string ping = Run({ProgramPath("ping"), "-c", "3", "-i", "0.2", "-w", "30", "203.0.113.9"}, &status);
    EXPECT_EQ(status, 0) << ping;
    EXPECT_NE(ping.find("3 received"), std::string::npos) << ping;

    EXPECT_FALSE(pumpFailed_);
    EXPECT_EQ(CapturedFrames("ip.checksum.status == \"Bad\" || udp.checksum.status == \"Bad\" || "
                             "icmp.checksum.status == \"Bad\""),
              std::vector<std::string>{});
    const std::string peer = MacText(vnic_->GetPeerMAC());
    EXPECT_FALSE(CapturedFrames("eth.src == " + peer +
                                " && dhcp.option.dhcp == 2 && ip.checksum.status == \"Good\""
                                " && udp.checksum.status == \"Good\"")
                     .empty());
    EXPECT_FALSE(CapturedFrames("eth.src == " + peer + " && dhcp.option.dhcp == 5").empty());
    EXPECT_FALSE(CapturedFrames("eth.src == " + peer + " && arp.opcode == 2").empty());
    EXPECT_EQ(CapturedFrames("arp.opcode == 2 && arp.dst.proto_ipv4 == 0.0.0.0"), std::vector<std::string>{});
}

TEST_F(FrameNetnsTest, TheHostFindsEveryNeighbourAtThePeerAndKeepsItsOwnAddresses) {
    if (ProgramPath("ndisc6").empty()) GTEST_SKIP() << "needs ndisc6 (scripts/packages/service-frames.list)";
    StartCapture();
    StartPump("2001:db8:5::2", {}, {});
    Ip({"-6", "address", "add", "2001:db8:5::2/64", "dev", Interface(), "nodad"});
    // An address the kernel checks for duplicates first: the check must pass.
    Ip({"-6", "address", "add", "2001:db8:5::3/64", "dev", Interface()});
    std::string addresses;
    for (int i = 0; i < 100; ++i) {
        addresses = Ip({"-6", "address", "show", "dev", Interface()});
        if (addresses.find("tentative") == std::string::npos && addresses.find("fe80") != std::string::npos)
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(addresses.find("dadfailed"), std::string::npos) << addresses;
    EXPECT_EQ(addresses.find("tentative"), std::string::npos) << addresses;

    int status = -1;
    std::string ndisc =
        Run({ProgramPath("ndisc6"), "-r", "3", "-w", "1000", "-n", "2001:db8:5::1", Interface()}, &status);
    EXPECT_EQ(status, 0) << ndisc;
    EXPECT_NE(Lower(ndisc).find(MacText(vnic_->GetPeerMAC())), std::string::npos) << ndisc;

    // With every packet of the send list taken, frames are still read, into the spare
    // packet, and lost; reading goes on with pool packets once they are back. Only the
    // read pending when the pool ran dry still holds a pool packet; the tunnel keeps what
    // it sends meanwhile, so none comes back and a ping is lost after at most that one.
    keepSent_ = true;
    std::vector<CZRPacket*> held;
    while (CZRPacket* packet = send_.CreatePacket()) held.push_back(packet);
    bool lost = false;
    for (int i = 0; i < 3 && !lost; ++i) {
        Run({ProgramPath("ping"), "-6", "-c", "1", "-W", "1", "2001:db8:5::1"}, &status);
        lost = status != 0;
    }
    EXPECT_TRUE(lost);
    for (CZRPacket* packet : held) send_.RemovePacket(packet);
    ReleaseKept();
    // The read still pending went into the spare packet: its frame is the last one lost.
    Run({ProgramPath("ping"), "-6", "-c", "1", "-W", "1", "2001:db8:5::1"}, &status);

    std::string ping = Run({ProgramPath("ping"), "-6", "-c", "3", "-i", "0.2", "-w", "30", "-I",
                            "2001:db8:5::2", "2001:db8:5::1"},
                           &status);
    EXPECT_EQ(status, 0) << ping;
    EXPECT_NE(ping.find("3 received"), std::string::npos) << ping;

    EXPECT_FALSE(pumpFailed_);
    EXPECT_EQ(routerSolicitations_, 0);
    EXPECT_EQ(CapturedFrames("icmpv6.checksum.status == \"Bad\""), std::vector<std::string>{});
    const std::string peer = MacText(vnic_->GetPeerMAC());
    EXPECT_FALSE(
        CapturedFrames("eth.src == " + peer + " && icmpv6.type == 136 && icmpv6.checksum.status == \"Good\"")
            .empty());
    EXPECT_EQ(CapturedFrames("icmpv6.type == 136 && ipv6.dst == ff02::1"), std::vector<std::string>{});
}

}  // namespace
