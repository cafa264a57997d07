// The driver host program on real TAP interfaces, in a network namespace of the test's
// own: what the kernel sees of the adapter, and what a program sees of the kernel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "driver/zrdrv_ioctl.h"
#include "platform/base/text.h"
#include "platform/netdev/device_file.h"
#include "platform/netdev/device_paths.h"
#include "platform/netdev/device_store.h"
#include "platform/netdev/host_control.h"
#include "platform/netdev/netdev_error.h"
#include "platform/netdev/tap_interface.h"
#include "tests/driver/host/netns.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

using namespace qv::platform;
using namespace std::chrono_literals;

namespace drvhost_test {
namespace {

// Checks the adapter from both ends at once: the kernel's side through `ip`, sysfs and ARP inside
// a private network namespace, and the client's side through reads, writes and controls on the
// device path. The fixture registers one adapter in a store, starts the host program in the
// namespace and holds the test back until the host reports the adapter started. A test then acts
// at one end and checks what arrives at the other. Nicflip and the state queries run outside the
// namespace, against the same host.
const std::string kHostProgram = qvtest::build::kQvdrvhostPath;
const std::string kNicflipProgram = qvtest::build::kNicflipPath;

// The address of an adapter that has none configured. The `ip link` test spells the same six bytes
// as text, so the two change together.
const std::vector<uint8_t> kBuiltInMac = {0x02, 0x3C, 0xA9, 0x00, 0x03, 0x00};
const std::vector<uint8_t> kPeerMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
const std::vector<uint8_t> kAdapterIp = {192, 0, 2, 1};
const std::vector<uint8_t> kPeerIp = {192, 0, 2, 2};

// A control's 4-byte little-endian input. Just the low byte of the value is kept: Flag(1) gives 01
// 00 00 00, and a value above 255 would be cut.
std::vector<uint8_t> Flag(uint32_t value) { return {uint8_t(value), 0, 0, 0}; }

// An ARP packet in an Ethernet frame.
std::vector<uint8_t> ArpFrame(uint16_t operation, const std::vector<uint8_t>& destination,
                              const std::vector<uint8_t>& senderMac, const std::vector<uint8_t>& senderIp,
                              const std::vector<uint8_t>& targetMac, const std::vector<uint8_t>& targetIp) {
    // The resulting offsets, which IsArp and the tests rely on: destination 0, source 6, type 12,
    // ARP header 14, operation 20, sender MAC 22, sender IP 28, target MAC 32, target IP 38, end
    // 42.
    std::vector<uint8_t> frame = destination;
    frame.insert(frame.end(), senderMac.begin(), senderMac.end());
    // Ethertype 0806, hardware type 1 (Ethernet), protocol 0800 (IPv4), address lengths 6 and 4,
    // then the operation with its high byte first: 1 asks, 2 answers.
    const uint8_t arp[] = {
        0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, uint8_t(operation >> 8), uint8_t(operation)};
    frame.insert(frame.end(), std::begin(arp), std::end(arp));
    for (const auto* part : {&senderMac, &senderIp, &targetMac, &targetIp})
        frame.insert(frame.end(), part->begin(), part->end());
    // Pads the 42 bytes to 60, the shortest Ethernet frame without its checksum.
    frame.resize(60, 0);
    return frame;
}

// Matches on type, operation and target IP and leaves the sender to the caller. The length test
// comes first because the target IP occupies bytes 38 to 41; `targetIp` must hold 4 bytes for that
// bound to be enough.
bool IsArp(const std::vector<uint8_t>& frame, uint16_t operation, const std::vector<uint8_t>& targetIp) {
    if (frame.size() < 42 || frame[12] != 0x08 || frame[13] != 0x06) return false;
    if (frame[20] != uint8_t(operation >> 8) || frame[21] != uint8_t(operation)) return false;
    return std::equal(targetIp.begin(), targetIp.end(), frame.begin() + 38);
}

// Each test gets its own namespace, store and running host, so what it does to the adapter or to
// the kernel's neighbour table does not carry over to the next one.
class TapHostTest : public ::testing::Test {
protected:
    // Missing privileges or kernel support skip the test instead of failing it. The namespace and
    // the stored adapter must exist before the host starts. GTEST_SKIP and a fatal assertion both
    // return from here, and the test body then does not run.
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the test makes a network namespace and TAP interfaces";
        if (!TapAvailable()) GTEST_SKIP() << "needs /dev/net/tun for TAP interfaces";
        auto netns = Netns::Create();
        if (!netns) GTEST_SKIP() << "network namespaces cannot be made here (ip netns add failed)";
        netns_.emplace(std::move(*netns));
        auto added = store_.Add("QVLanAdapter", "Quvo LAN Adapter");
        ASSERT_TRUE(added.ok());
        device_ = *added;
        StartHost();
    }

    // Polls instead of sleeping for a fixed time: up to 500 tries, 10 ms apart. A query that fails
    // just leads to another try, since the host may not be listening yet.
    void StartHost() {
        host_.emplace(netns_->Wrap({kHostProgram}));
        ASSERT_TRUE(host_->Started());
        // Ready once it answers for the adapter.
        for (int i = 0; i < 500; ++i) {
            auto state = AskDriverHost(HostOperation::kQuery, device_.instanceId, 1s);
            if (state && *state == HostDeviceState::kStarted) return;
            // A host that has exited will not answer any more, so the test fails at once instead
            // of using up its tries.
            ASSERT_FALSE(host_->Wait(0ms).has_value()) << "the driver host ended";
            std::this_thread::sleep_for(10ms);
        }
        FAIL() << "the driver host did not start the adapter";
    }

    std::string DevicePath() const { return "\\\\.\\ZR32" + device_.netCfgInstanceId; }

    // Reports a failed open without ending the test and returns null, hence the ASSERT_TRUE(file)
    // in the callers. The carrier comes up with the open, so a caller keeps the pointer for as
    // long as it needs the link.
    std::unique_ptr<DeviceFile> Open() {
        auto file = DeviceFile::Open(DevicePath());
        EXPECT_TRUE(file.ok()) << "error " << file.error().win32;
        return file ? std::move(file).value() : nullptr;
    }

    // The exit status is dropped: a failed command shows up as missing text in the result or as a
    // later expectation that does not hold.
    std::string Ip(const std::vector<std::string>& args) {
        std::vector<std::string> command = {IpCommand()};
        command.insert(command.end(), args.begin(), args.end());
        std::string out;
        netns_->Run(command, &out);
        return out;
    }

    // -o puts the flags, the MTU and the MAC address on one line, so a single string serves the
    // searches.
    std::string LinkLine() { return Ip({"-o", "link", "show", "dev", device_.interfaceName}); }

    // Waits until `ip link` shows the carrier as asked.
    bool WaitForCarrier(bool on) {
        // About 2 s of sleeping at the most, plus the time the `ip` runs take.
        for (int i = 0; i < 200; ++i) {
            std::string line = LinkLine();
            bool carrier = line.find("LOWER_UP") != std::string::npos;
            // Empty output means the interface could not be shown; without this check it would
            // pass for a missing carrier.
            if (!line.empty() && carrier == on) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Frames the kernel has received on the interface. A write to the device arrives there as a
    // reception, so it raises this counter.
    uint64_t RxPackets() {
        std::string out;
        netns_->Run({"cat", "/sys/class/net/" + device_.interfaceName + "/statistics/rx_packets"}, &out);
        // stoull stops at the newline that ends the sysfs text but would throw on an empty string,
        // hence the "0".
        return std::stoull(out.empty() ? "0" : out);
    }

    // Undoes the 8-bit exit status: exit code -8 arrives as 248, and 248 - 256 gives -8 again.
    // Values up to 127 pass unchanged.
    int Nicflip(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kNicflipProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        int status = qvtest::RunProgram(argv);
        return status > 127 ? status - 256 : status;  // exit codes are negative
    }

    // Declared first, so it is in place before the store is built and goes last, after the host
    // and the namespace.
    qvtest::IsolatedFolders folders_;
    DeviceStore store_;
    NetDevice device_;
    std::optional<Netns> netns_;
    std::optional<ChildProcess> host_;  // ended before the namespace goes
};

TEST_F(TapHostTest, IpLinkShowsTheDefaultMtuAndAddressWithoutCarrier) {
    std::string line = LinkLine();
    EXPECT_NE(line.find("mtu 1354"), std::string::npos) << line;
    EXPECT_NE(line.find("link/ether 02:3c:a9:00:03:00"), std::string::npos) << line;
    EXPECT_NE(line.find("NO-CARRIER"), std::string::npos) << line;
    // The comma matters: UP follows another flag in the list, while LOWER_UP contains "_UP" and
    // does not match.
    EXPECT_NE(line.find(",UP"), std::string::npos) << line;
    EXPECT_NE(Ip({"-d", "link", "show", "dev", "qv0"}).find("alias qv0"), std::string::npos);
}

TEST_F(TapHostTest, APingOnTheAdaptersNetworkReachesAReadAsAnArpRequest) {
    // Gives the kernel a direct route through qv0, so a ping to .2 must first ask for the MAC
    // address behind it.
    Ip({"addr", "add", "192.0.2.1/24", "dev", "qv0"});
    auto file = Open();
    ASSERT_TRUE(file);
    ASSERT_TRUE(WaitForCarrier(true));
    // Nobody answers this ping and its exit status is ignored; it is there to make the kernel send
    // the ARP request.
    ChildProcess ping(netns_->Wrap({"ping", "-c", "1", "-W", "1", "192.0.2.2"}), true);
    ASSERT_TRUE(ping.Started());
    bool seen = false;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The deadline is checked between reads, so a last read begun just before 5 s can still wait
    // its own 3 s.
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        auto read = file->Read(4114);
        ASSERT_TRUE(read.ok());
        if (!(*read)->Wait(3s)) break;
        const DeviceIoResult& result = (*read)->Result();
        ASSERT_EQ(result.error, 0u);
        // The kernel may say other things on a new link first (IPv6 neighbour discovery).
        seen = IsArp(result.data, 1, kPeerIp);
        if (seen) {
            EXPECT_TRUE(std::equal(kBuiltInMac.begin(), kBuiltInMac.end(), result.data.begin() + 6));
            EXPECT_TRUE(std::equal(kAdapterIp.begin(), kAdapterIp.end(), result.data.begin() + 28));
        }
    }
    EXPECT_TRUE(seen) << "no ARP request for 192.0.2.2 was read";
    ping.Wait(5s);
}

TEST_F(TapHostTest, AWriteReachesTheKernelAndTheInterfaceCounters) {
    Ip({"addr", "add", "192.0.2.1/24", "dev", "qv0"});
    auto file = Open();
    ASSERT_TRUE(file);
    ASSERT_TRUE(WaitForCarrier(true));
    // The kernel may have counted other frames already, so the test compares with this value and
    // not with zero.
    const uint64_t before = RxPackets();
    // Reads wait before the request goes, so the answer finds one (the driver keeps a frame
    // without a reader only for a while).
    std::vector<std::shared_ptr<DeviceRequest>> reads;
    for (int i = 0; i < 10; ++i) reads.push_back(*file->Read(4114));
    const std::vector<uint8_t> broadcast(6, 0xFF);
    // The peer asks for the adapter's address. The target MAC is zero because that is what the
    // request wants to find out.
    auto write =
        file->Write(ArpFrame(1, broadcast, kPeerMac, kPeerIp, std::vector<uint8_t>(6, 0), kAdapterIp));
    ASSERT_TRUE(write.ok());
    ASSERT_TRUE((*write)->Wait(30s));
    EXPECT_EQ((*write)->Result().error, 0u);
    // The host hands the frame to the kernel on a thread of its own, right after.
    const auto learnt = [&] {
        return Ip({"neigh", "show", "dev", "qv0"}).find("192.0.2.2 lladdr 02:00:00:00:00:02") !=
               std::string::npos;
    };
    // Waits for both effects, the counter and the neighbour entry, for 30 s of sleeping at the
    // most.
    for (int i = 0; i < 3000 && (RxPackets() < before + 1 || !learnt()); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(RxPackets(), before + 1);
    // The kernel learnt the sender and answers it.
    EXPECT_TRUE(learnt());
    bool answered = false;
    // Frames of the kernel's own may have used up some of the ten reads, so they are searched in
    // order until the reply turns up or one stays pending.
    for (auto& read : reads) {
        if (answered || !read->Wait(30s)) break;
        answered = IsArp(read->Result().data, 2, kPeerIp);
    }
    EXPECT_TRUE(answered);
}

TEST_F(TapHostTest, AWriteOfEtherMtuBytesPassesAndOneByteMoreIsRefused) {
    auto file = Open();
    ASSERT_TRUE(file);
    for (auto [length, error] :
         {std::pair{size_t{4114}, 0u}, std::pair{size_t{4115}, win32::kInvalidParameter}}) {
        std::vector<uint8_t> frame(length, 0x5A);
        std::copy(kBuiltInMac.begin(), kBuiltInMac.end(), frame.begin());
        std::copy(kPeerMac.begin(), kPeerMac.end(), frame.begin() + 6);
        frame[12] = 0x88;  // a local experimental ethertype: nothing in the kernel wants it
        frame[13] = 0xB5;
        auto write = file->Write(frame);
        ASSERT_TRUE(write.ok());
        // The refusal comes as the result of the finished request: Write itself succeeds for 4115
        // bytes too.
        ASSERT_TRUE((*write)->Wait(30s));
        EXPECT_EQ((*write)->Result().error, error) << length;
    }
}

TEST_F(TapHostTest, TheCarrierFollowsTheMediaStateControl) {
    EXPECT_TRUE(WaitForCarrier(false));
    auto file = Open();
    ASSERT_TRUE(file);
    EXPECT_TRUE(WaitForCarrier(true));
    // The handle stays open here, so it is the control alone that takes the carrier away.
    EXPECT_EQ(file->DeviceIoControl(IOCTL_ZRDRV_NOTIFY_CONNECT, Flag(ZRDRV_NOTIFY_DISCONNECTED), 4).error,
              0u);
    EXPECT_TRUE(WaitForCarrier(false));
    EXPECT_EQ(file->DeviceIoControl(IOCTL_ZRDRV_NOTIFY_CONNECT, Flag(ZRDRV_NOTIFY_CONNECTED), 4).error, 0u);
    EXPECT_TRUE(WaitForCarrier(true));
}

TEST_F(TapHostTest, ASecondOpenIsRefused) {
    auto file = Open();
    ASSERT_TRUE(file);
    auto second = DeviceFile::Open(DevicePath());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().win32, win32::kGenFailure);
}

TEST_F(TapHostTest, KillingTheClientDropsTheCarrier) {
    // Another program opens the device (speaking the channel on its own) and is killed.
    auto socketPath = DeviceSocketPath(DevicePath());
    // The script counts as opened when the first message has 32 bytes, byte 1 is 5 and bytes 4 to
    // 7 are zero. It flushes its line so that ReadLine sees it, then sleeps to keep the connection
    // until the kill.
    ChildProcess client(
        {"/usr/bin/python3", "-c",
         "import socket,sys,time\n"
         "s=socket.socket(socket.AF_UNIX,socket.SOCK_SEQPACKET)\n"
         "s.connect(sys.argv[1])\n"
         "m=s.recv(100)\n"
         "print('opened' if len(m)==32 and m[1]==5 and m[4:8]==bytes(4) else 'refused',flush=True)\n"
         "time.sleep(60)\n",
         *socketPath},
        true);
    ASSERT_TRUE(client.Started());
    ASSERT_EQ(client.ReadLine(5s), "opened");
    EXPECT_TRUE(WaitForCarrier(true));
    // SIGKILL gives the client no chance to close anything; the kernel closes its socket for it.
    client.Kill(SIGKILL);
    client.Wait(5s);
    EXPECT_TRUE(WaitForCarrier(false));
    // The handle ended with the program: the device opens again.
    EXPECT_TRUE(Open());
}

TEST_F(TapHostTest, NicflipSwitchesTheAdapter) {
    const std::string id = device_.netCfgInstanceId;
    const std::string socketPath = *DeviceSocketPath(DevicePath());
    struct Step {
        std::vector<std::string> args;
        int exitCode;
        bool started;  // the adapter runs afterwards
    };
    // The steps run in order on one adapter, each starting from the state the last one left:
    // Restart after OFF finds it disabled, and the four refused calls at the end leave it running.
    // Mixed-case verbs and lower-case ids must work as well.
    const Step steps[] = {
        {{"Off", id}, 0, false},
        {{"On", id}, 0, true},
        {{"On", id}, 0, true},  // already on
        {{"rEsTaRt", ToLowerAscii(id)}, 0, true},
        {{"OFF", ToLowerAscii(id)}, 0, false},
        {{"Restart", id}, 0, false},  // a disabled adapter stays off
        {{"on", id, "ignored"}, 0, true},
        {{"On"}, -8, true},
        {{}, -8, true},
        {{"Flip", id}, -9, true},
        {{"On", "{00000000-0000-0000-0000-000000000000}"}, -3, true},
    };
    for (const Step& step : steps) {
        std::string what = step.args.empty() ? "(none)" : step.args[0];
        EXPECT_EQ(Nicflip(step.args), step.exitCode) << what;
        auto state = AskDriverHost(HostOperation::kQuery, device_.instanceId);
        ASSERT_TRUE(state.ok());
        EXPECT_EQ(*state == HostDeviceState::kStarted, step.started) << what;
        // The device's socket file exists exactly while the adapter runs.
        EXPECT_EQ(::access(socketPath.c_str(), F_OK) == 0, step.started) << what;
        // Off or on, the adapter stays listed: the interface and the device node.
        std::string line = LinkLine();
        ASSERT_FALSE(line.empty()) << what;
        EXPECT_EQ(line.find(",UP") != std::string::npos, step.started) << what << ": " << line;
        EXPECT_EQ(store_.List()->size(), 1u);
    }
    // Without a driver host the state cannot change now: the store keeps it for the next start.
    host_->Terminate();
    EXPECT_EQ(Nicflip({"Off", id}), -6);
    EXPECT_TRUE(store_.Get(device_.instanceId)->disabled);
}

TEST_F(TapHostTest, AnAdapterWhoseInterfaceCannotBeMadeFailsToTurnOn) {
    // A second adapter whose interface name another kind of interface (a TUN one) has taken.
    auto second = store_.Add("QVLanAdapter", "Quvo LAN Adapter");
    ASSERT_TRUE(second.ok());
    // The kernel will not attach a TAP device to a name held by a TUN one, so turning on must
    // fail.
    Ip({"tuntap", "add", "dev", second->interfaceName, "mode", "tun"});
    EXPECT_EQ(Nicflip({"On", second->netCfgInstanceId}), -7);
    auto state = AskDriverHost(HostOperation::kQuery, second->instanceId);
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(*state, HostDeviceState::kStopped);
}

}  // namespace
}  // namespace drvhost_test
