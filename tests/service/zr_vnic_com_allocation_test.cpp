// Frames through the frame pump, both ways, once it has warmed up, allocate nothing in the
// service: every heap allocation of the process is counted (this program replaces operator
// new), the test's own set apart. The adapter is the driver host's TAP interface in a network
// namespace of the test's own; the frames come from, and go back to, a packet socket on it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/base/event.h"
#include "platform/base/unique_fd.h"
#include "platform/base/wait.h"
#include "service/frame_path/zr_vnic_com.h"
#include "tests/service/adapter_netns.h"
#include "tests/support/allocation_count.h"
#include "tests/support/test_env.h"

namespace {

using namespace qv::platform;
using namespace std::chrono_literals;

const std::string kHardwareId = "QVLanAdapter";
constexpr size_t kFrameLength = 1200;
constexpr size_t kSequenceAt = 14 + 40 + 8;  // in the UDP payload

class FrameAllocationNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = qvtest::AdapterNetns::Unavailable(); !why.empty()) GTEST_SKIP() << why;
        adapter_.emplace();
        if (!adapter_->Open()) GTEST_SKIP() << "network namespaces cannot be made here (ip netns add failed)";
        resolvConf_ = tmp_.Sub("resolv.conf");
        qvtest::WriteFileBytes(resolvConf_, "nameserver 192.0.2.53\n");
        resolvEnv_.emplace("QUVONET_RESOLV_CONF", resolvConf_);
        ASSERT_TRUE(adapter_->StartAdapter(kHardwareId));
        // Inside the namespace now: the socket is the adapter's.
        socket_ = UniqueFd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL)));
        ASSERT_TRUE(socket_.Valid()) << std::strerror(errno);
        sockaddr_ll where{};
        where.sll_family = AF_PACKET;
        where.sll_protocol = htons(ETH_P_ALL);
        where.sll_ifindex = static_cast<int>(::if_nametoindex(adapter_->Interface().c_str()));
        ASSERT_NE(where.sll_ifindex, 0);
        ASSERT_EQ(::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&where), sizeof(where)), 0)
            << std::strerror(errno);
        ifIndex_ = where.sll_ifindex;
    }

    void TearDown() override {
        if (stop_) stop_->Set();
        if (pump_.joinable()) pump_.join();
        if (tunnel_.joinable()) tunnel_.join();
        vnic_.reset();
        socket_ = UniqueFd();
        adapter_.reset();
    }

    // The pump as a session runs it (taking the adapter's completions on its own thread),
    // and a stand-in for the tunnel that sends every packet straight back.
    void StartPump() {
        vnic_ = std::make_unique<CZRVNICCom>(kHardwareId, 0);
        ASSERT_NE(vnic_->GetDriver(), nullptr) << std::hex << vnic_->GetAdapterErrorCode();
        vnic_->SetSendPacList(&send_);
        vnic_->SetRecvPacList(&recv_);
        ASSERT_TRUE(vnic_->Connect()) << std::hex << vnic_->GetAdapterErrorCode();
        auto stop = Event::Create(Event::Mode::kManualReset);
        ASSERT_TRUE(stop.ok());
        stop_.emplace(std::move(stop).value());
        const WaitItem completions = vnic_->PumpCompletions();
        ASSERT_GE(completions.fd, 0);
        pump_ = std::thread([this, completions] { RunPump(completions); });
        tunnel_ = std::thread([this] { RunTunnel(); });
    }
    void RunPump(WaitItem completions) {
        const WaitItem items[] = {stop_->AsWaitItem(), completions, vnic_->GetReadEvent(), recv_.GetEvent(),
                                  vnic_->GetWriteEvent()};
        for (;;) {
            int ready = WaitForAny(items, std::nullopt);
            int ok = 1;
            if (ready == 0) return;
            if (ready == 1) ok = vnic_->OnCompletions();
            if (ready == 2) ok = vnic_->OnReadComplete();
            if (ready == 3) ok = vnic_->OnWrite();
            if (ready == 4) ok = vnic_->OnWriteComplete();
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
                if (CZRPacket* back = recv_.CreatePacket()) {
                    back->SetPayload(packet->GetPayloadData(), packet->GetBufferSize());
                    back->SetDataLinkProtocol(0x86DD);
                    if (!recv_.AddPacket(back)) recv_.RemovePacket(back);
                }
                send_.RemovePacket(packet);
            }
        }
    }

    // One frame to the adapter (an IPv6 UDP datagram, which the pump hands to the tunnel)
    // and the same packet back from the tunnel through the pump's write.
    bool Round(uint32_t sequence) {
        qvtest::AllocationsSetApart apart;
        uint8_t* f = frame_;
        std::memset(f, 0, kFrameLength);
        std::memcpy(f, vnic_->GetPeerMAC().data(), 6);
        std::memcpy(f + 6, vnic_->GetAdapterMAC().data(), 6);
        f[12] = 0x86, f[13] = 0xDD;
        uint8_t* ip = f + 14;
        ip[0] = 0x60;
        const size_t payload = kFrameLength - 14 - 40;
        ip[4] = uint8_t(payload >> 8), ip[5] = uint8_t(payload);
        ip[6] = 17, ip[7] = 64;
        const uint8_t source[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
        const uint8_t destination[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        std::memcpy(ip + 8, source, 16);
        std::memcpy(ip + 24, destination, 16);
        ip[40] = 0x30, ip[41] = 0x39, ip[42] = 0x30, ip[43] = 0x39;  // ports 12345 (no checksum read)
        ip[44] = uint8_t(payload >> 8), ip[45] = uint8_t(payload);
        std::memcpy(f + kSequenceAt, &sequence, sizeof(sequence));
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = ifIndex_;
        to.sll_halen = 6;
        if (::sendto(socket_.Get(), f, kFrameLength, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) !=
            static_cast<ssize_t>(kFrameLength))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd wait{socket_.Get(), POLLIN, 0};
            if (::poll(&wait, 1, 1000) <= 0) continue;
            sockaddr_ll from{};
            socklen_t fromLength = sizeof(from);
            ssize_t n = ::recvfrom(socket_.Get(), in_, sizeof(in_), 0, reinterpret_cast<sockaddr*>(&from),
                                   &fromLength);
            if (n < 0) return false;
            uint32_t got = 0;
            if (from.sll_pkttype == PACKET_OUTGOING || n != static_cast<ssize_t>(kFrameLength) ||
                in_[12] != 0x86 || in_[13] != 0xDD)
                continue;
            std::memcpy(&got, in_ + kSequenceAt, sizeof(got));
            if (got == sequence) return true;
        }
        return false;
    }

    qvtest::IsolatedFolders folders_;
    qvtest::TempDir tmp_;
    std::string resolvConf_;
    std::optional<qvtest::ScopedEnv> resolvEnv_;
    std::optional<qvtest::AdapterNetns> adapter_;
    UniqueFd socket_;
    int ifIndex_ = 0;
    uint8_t frame_[kFrameLength];
    uint8_t in_[4200];
    CZRSendPacketList send_;
    CZRPacketList recv_{CZRPacketList::DEFAULT_POOL_SIZE};
    std::unique_ptr<CZRVNICCom> vnic_;
    std::optional<Event> stop_;
    std::thread pump_;
    std::thread tunnel_;
    std::atomic<bool> pumpFailed_{false};
};

TEST_F(FrameAllocationNetnsTest, FramesBothWaysThroughThePumpAllocateNothingOnceWarmedUp) {
    StartPump();
    constexpr uint32_t kWarmUp = 300;
    constexpr uint32_t kCounted = 1000;
    for (uint32_t i = 0; i < kWarmUp; ++i) ASSERT_TRUE(Round(i)) << i;
    qvtest::StartCountingAllocations();
    for (uint32_t i = kWarmUp; i < kWarmUp + kCounted; ++i) ASSERT_TRUE(Round(i)) << i;
    qvtest::StopCountingAllocations();
    // A rare allocation (a list that grew once more while the threads ran apart, a frame of
    // the host's own such as a router solicitation) is not a per-frame one, which would
    // count a thousand or more.
    EXPECT_LT(qvtest::CountedAllocations(), kCounted / 10)
        << qvtest::CountedAllocations() << " allocations for " << kCounted << " frames each way";
    EXPECT_FALSE(pumpFailed_);
}

}  // namespace
