// Frames per second through the session's frame path, for IP packets of 64, 512 and
// 1400 bytes:
//   Classify*     a read frame classified and queued for the server link (our code alone;
//                 the ...Handoff variant with the server link's consumer on its own thread)
//   WriteBack     server packets taken from the receive list and given their header, with
//                 the server link's producer on its own thread
//   Adapter*      the same paths through the driver host and a TAP interface in a network
//                 namespace (needs root): the Linux host sends UDP through the adapter, or
//                 the pump writes packets that the host receives
#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/base/event.h"
#include "platform/base/wait.h"
#include "service/frame_path/zr_vnic_com.h"

#ifdef QV_ADAPTER_BENCH
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/netconf/iproute.h"
#include "platform/netdev/device_store.h"
#include "platform/netdev/host_control.h"
#include "platform/netdev/tap_interface.h"
#include "service/adapter_control/zr_driver_platform.h"
#include "tests/driver/host/netns.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"
#endif

using namespace std::chrono_literals;

namespace {

// UnicastFrame writes these bytes as the sender and Configure gives them to the pump as the
// adapter's MAC, so a test frame looks like one the adapter sent. Change both uses together.
constexpr uint8_t kAdapterMac[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
constexpr uint8_t kPeerMac[6] = {0x00, 0x00, 0x5E, 0x00, 0x53, 0x01};

// An IPv4 UDP packet of the given length in an Ethernet frame to the peer.
std::vector<uint8_t> UnicastFrame(size_t ipLength) {
    // The Ethernet header takes 14 bytes, so a 64-byte packet makes a 78-byte frame. The zero fill
    // supplies each header field not set below; ipLength must be at least 20 for the address
    // copies to fit.
    std::vector<uint8_t> frame(14 + ipLength, 0);
    std::memcpy(frame.data(), kPeerMac, 6);
    std::memcpy(frame.data() + 6, kAdapterMac, 6);
    // EtherType 0x0800 (IPv4); its low byte at frame[13] is already zero.
    frame[12] = 0x08;
    uint8_t* ip = frame.data() + 14;
    // Version 4 and a header of five 32-bit words, which is 20 bytes without options.
    ip[0] = 0x45;
    // Total length in network byte order: 1400 is 0x0578, stored as 0x05, 0x78.
    ip[2] = uint8_t(ipLength >> 8), ip[3] = uint8_t(ipLength);
    ip[8] = 64, ip[9] = 17;
    const uint8_t source[4] = {192, 0, 2, 7}, destination[4] = {203, 0, 113, 9};
    std::memcpy(ip + 12, source, 4);
    std::memcpy(ip + 16, destination, 4);
    // The pattern starts after 20 bytes of IP header and 8 of UDP header; the cast makes it wrap
    // to 0 at offset 256.
    for (size_t i = 28; i < ipLength; ++i) ip[i] = static_cast<uint8_t>(i);
    return frame;
}

// The pump gets plain pointers to both lists, so the callers declare the lists before the vnic,
// which is then destroyed first.
void Configure(CZRVNICCom& vnic, CZRSendPacketList& send, CZRPacketList& recv) {
    vnic.SetSendPacList(&send);
    vnic.SetRecvPacList(&recv);
    vnic.SetAdapterMAC(
        {kAdapterMac[0], kAdapterMac[1], kAdapterMac[2], kAdapterMac[3], kAdapterMac[4], kAdapterMac[5]});
    // The same address that UnicastFrame puts in the source field.
    vnic.SetAddress("192.0.2.7");
}

// The server link's side of the send list: takes every packet and gives it back.
class Drainer {
public:
    explicit Drainer(CZRPacketList& list) : list_(list), thread_([this] { Run(); }) {}
    ~Drainer() {
        // The flag is set before the signal, so the woken thread finds it; without the signal the
        // join could wait out the 100 ms timeout in Run.
        stop_ = true;
        list_.SignalEvent();
        thread_.join();
    }
    uint64_t Count() const { return count_.load(); }

private:
    void Run() {
        while (!stop_) {
            // Zero means the list's event fired. On a timeout the loop goes back to look at stop_.
            if (qv::platform::WaitForOne(list_.GetEvent(), 100ms) != 0) continue;
            // One wake-up may stand for several packets, so the list is emptied before the next
            // wait.
            while (CZRPacket* packet = list_.GetHeadPacket()) {
                list_.RemovePacket(packet);
                count_.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
    CZRPacketList& list_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> count_{0};
    // Declared last because Run starts inside the constructor and uses the three members above,
    // which must be initialised by then.
    std::thread thread_;
};

// A read completed: the device's copy into the packet, then the pump's classification.
void ReadOne(CZRVNICCom& vnic, CZRSendPacketList& send, const std::vector<uint8_t>& frame) {
    // CreatePacket gives null while the pool is used up, and the loop then yields until a packet
    // is given back. Someone must therefore be removing packets from the send list, either another
    // thread or the caller between two calls.
    CZRPacket* packet;
    while (!(packet = send.CreatePacket())) std::this_thread::yield();
    std::memcpy(packet->GetBuffer(), frame.data(), frame.size());
    packet->SetBufferSize(static_cast<uint32_t>(frame.size()));
    vnic.HandleFrame(packet);
}

void BM_Classify(benchmark::State& state) {
    const auto frame = UnicastFrame(static_cast<size_t>(state.range(0)));
    CZRSendPacketList send;
    CZRPacketList recv(CZRPacketList::DEFAULT_POOL_SIZE);
    // No hardware ID here, unlike in AdapterRig: this measures only the work on memory and lists,
    // with no device behind it.
    CZRVNICCom vnic(nullptr);
    Configure(vnic, send, recv);
    for (auto _ : state) {
        ReadOne(vnic, send, frame);
        // Gives back the packet that HandleFrame has just queued. This benchmark has no second
        // thread, so without this step the pool would run dry and ReadOne would spin forever.
        send.RemovePacket(send.GetHeadPacket());
    }
    state.SetItemsProcessed(state.iterations());
    // Bytes are counted as IP length, without the Ethernet header: 1400 per frame, not 1414.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_ClassifyHandoff(benchmark::State& state) {
    const auto frame = UnicastFrame(static_cast<size_t>(state.range(0)));
    CZRSendPacketList send;
    CZRPacketList recv(CZRPacketList::DEFAULT_POOL_SIZE);
    CZRVNICCom vnic(nullptr);
    Configure(vnic, send, recv);
    // Declared after the send list, so its thread is joined before the list is destroyed.
    Drainer drainer(send);
    for (auto _ : state) ReadOne(vnic, send, frame);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_WriteBack(benchmark::State& state) {
    const auto frame = UnicastFrame(static_cast<size_t>(state.range(0)));
    CZRPacketList recv(CZRPacketList::DEFAULT_POOL_SIZE);
    CZRSendPacketList send;
    CZRVNICCom vnic(nullptr);
    Configure(vnic, send, recv);
    std::vector<uint8_t> device(CZRPacket::PACKET_BUFFER_SIZE);
    std::atomic<bool> stop{false};
    // The server link's receive thread: a frame's payload copied into a pooled packet.
    std::thread producer([&] {
        // The producer yields on an empty pool instead of blocking, so it keeps checking stop and
        // can end even when the timed loop no longer returns packets.
        while (!stop) {
            CZRPacket* packet = recv.CreatePacket();
            if (!packet) {
                std::this_thread::yield();
                continue;
            }
            // Only the IP packet is copied, as the server link would deliver it;
            // PrepareFrameForWrite adds the Ethernet header on the other thread.
            packet->SetPayload(frame.data() + 14, static_cast<uint32_t>(frame.size() - 14));
            packet->SetDataLinkProtocol(CZRPacket::ETHERTYPE_IPV4);
            // A packet the list refuses goes straight back to the pool, otherwise it would be lost
            // to later rounds.
            if (!recv.AddPacket(packet)) recv.RemovePacket(packet);
        }
    });
    for (auto _ : state) {
        // The list is asked before each wait, so a waiting packet costs no sleep. The wait's
        // result is ignored because the list is asked again either way.
        CZRPacket* packet;
        while (!(packet = recv.GetHeadPacket())) (void)qv::platform::WaitForOne(recv.GetEvent(), 10ms);
        vnic.PrepareFrameForWrite(packet);
        // The write's copy towards the device.
        std::memcpy(device.data(), packet->GetBuffer(), packet->GetBufferSize());
        // Keeps the compiler from dropping the copy above, whose result nothing else reads.
        benchmark::DoNotOptimize(device.data());
        recv.RemovePacket(packet);
    }
    // The producer uses recv, frame and stop by reference, so it must be joined before they leave
    // scope.
    stop = true;
    producer.join();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Classify)->Arg(64)->Arg(512)->Arg(1400);
// Wall-clock time, because the work is shared with a second thread and the CPU time of this one
// would leave out its waiting.
BENCHMARK(BM_ClassifyHandoff)->Arg(64)->Arg(512)->Arg(1400)->UseRealTime();
BENCHMARK(BM_WriteBack)->Arg(64)->Arg(512)->Arg(1400)->UseRealTime();

#ifdef QV_ADAPTER_BENCH

using drvhost_test::ChildProcess;
using drvhost_test::Netns;

// The device store, AddDevices and the CZRVNICCom constructor must all be given this same ID, or
// the adapter added in Start is not the one opened.
const std::string kHardwareId = "QVLanAdapter";

class BuildPlatform : public CZRDriverPlatform {
public:
    std::string ProgramFolder() override { return qvtest::build::kProgramDir; }
};

// The adapter in a namespace of its own, the pump on its thread as a session runs it,
// and the server link's side of the send list. Made once, for every adapter benchmark.
class AdapterRig {
public:
    // Start is tried once. A failure is remembered, so each later benchmark is skipped at once
    // with the same reason instead of repeating the slow setup.
    static AdapterRig* Get(std::string* why) {
        if (!tried_) {
            tried_ = true;
            rig_.reset(new AdapterRig);
            failure_ = rig_->Start();
            // Destroys a half-built rig; the destructor therefore has to cope with any step of
            // Start not having run.
            if (!failure_.empty()) rig_.reset();
        }
        *why = failure_;
        return rig_.get();
    }
    // Before the program's statics go: threads joined, the driver host ended, the
    // namespace removed.
    static void TearDown() { rig_.reset(); }
    ~AdapterRig() {
        // stop_ is empty if Start failed before making it. The threads end first because they use
        // vnic and the lists; then vnic goes, and the host ends before the namespace it runs in is
        // released.
        if (stop_) stop_->Set();
        if (pump_.joinable()) pump_.join();
        if (drain_.joinable()) drain_.join();
        vnic.reset();
        // Start registered the address of platform_, a member that is about to be destroyed.
        SetZRDriverPlatform(nullptr);
        host_.reset();
    }

    CZRSendPacketList send;
    CZRPacketList recv{CZRPacketList::DEFAULT_POOL_SIZE};
    std::unique_ptr<CZRVNICCom> vnic;
    std::string interfaceName;
    // Grows for the whole life of the rig, across benchmarks, so readers take the difference
    // between two loads.
    std::atomic<uint64_t> received{0};
    std::atomic<bool> pumpFailed{false};

private:
    AdapterRig() = default;
    static inline std::unique_ptr<AdapterRig> rig_;
    static inline std::string failure_;
    static inline bool tried_ = false;

    // Returns an empty string on success, otherwise the reason that the skipped benchmarks show.
    std::string Start() {
        using namespace qv::platform;
        if (::geteuid() != 0) return "needs root for a network namespace and a TAP interface";
        if (!TapAvailable()) return "needs /dev/net/tun";
        auto netns = Netns::Create();
        if (!netns) return "network namespaces cannot be made here";
        netns_.emplace(std::move(*netns));
        (void)netns_->Run({IpProgram(), "link", "set", "lo", "up"});
        auto added = DeviceStore().Add(kHardwareId, "Quvo LAN Adapter");
        if (!added) return "the device store refused the adapter";
        interfaceName = added->interfaceName;
        host_.emplace(netns_->Wrap({qvtest::build::kQvdrvhostPath}));
        bool started = false;
        // Up to 500 tries with 10 ms between them: about 5 s of sleeping, plus the time the
        // queries take.
        for (int i = 0; i < 500 && !started; ++i) {
            auto state = AskDriverHost(HostOperation::kQuery, added->instanceId, 1s);
            started = state && *state == HostDeviceState::kStarted;
            if (!started) std::this_thread::sleep_for(10ms);
        }
        if (!started) return "the driver host did not start the adapter";
        // setns moves only the calling thread, but threads and processes it starts later inherit
        // the namespace. It must come before the pump and drain threads, the ip commands and the
        // sockets of BM_AdapterRead.
        UniqueFd target(::open(("/run/netns/" + netns_->name()).c_str(), O_RDONLY | O_CLOEXEC));
        if (!target.Valid() || ::setns(target.Get(), CLONE_NEWNET) != 0) return "cannot enter the namespace";
        CZRDriver::ForgetAdapters();
        SetZRDriverPlatform(&platform_);
        if (CZRDriver::AddDevices("Quvo", kHardwareId, 0) != S_OK)
            return "the adapter control found no adapter";
        vnic = std::make_unique<CZRVNICCom>(kHardwareId, 0);
        if (!vnic->GetDriver()) return "no adapter object";
        vnic->SetAddress("198.51.100.7");
        vnic->SetRouteList({"203.0.113.0/24"});
        vnic->SetSendPacList(&send);
        vnic->SetRecvPacList(&recv);
        if (!vnic->Connect()) return "the pump could not connect the adapter";
        // Manual reset, since one Set has to end both the pump and the drain thread; an auto-reset
        // event would release only one of them.
        auto stop = Event::Create(Event::Mode::kManualReset);
        if (!stop) return "no event";
        stop_.emplace(std::move(stop).value());
        pump_ = std::thread([this] { RunPump(); });
        drain_ = std::thread([this] { RunDrain(); });
        // The adapter control's DHCP client takes the address and the route from the
        // pump's answer; the peer becomes a permanent neighbour (no ARP in the measurement).
        bool routed = false;
        // Up to 200 tries 50 ms apart, so about 10 s for the lease to arrive.
        for (int i = 0; i < 200 && !routed; ++i) {
            std::string routes;
            qvtest::RunProgram({IpProgram(), "-4", "route", "show", "dev", interfaceName}, &routes);
            routed = routes.find("203.0.113.0/24") != std::string::npos;
            if (!routed) std::this_thread::sleep_for(50ms);
        }
        if (!routed) return "the host took no lease from the pump";
        // Six pairs of hex digits and five colons make 17 characters, plus the terminating zero.
        char peer[18];
        const auto& mac = vnic->GetPeerMAC();
        std::snprintf(peer, sizeof(peer), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                      mac[4], mac[5]);
        if (qvtest::RunProgram({IpProgram(), "neigh", "replace", "203.0.113.9", "lladdr", peer, "dev",
                                interfaceName, "nud", "permanent"}) != 0)
            return "ip refused the neighbour";
        return {};
    }

    void RunPump() {
        using namespace qv::platform;
        // The position in this array is the number WaitForAny returns, so the order must match the
        // tests below: 0 stop, 1 read done, 2 packets to write, 3 write done.
        const WaitItem items[] = {stop_->AsWaitItem(), vnic->GetReadEvent(), recv.GetEvent(),
                                  vnic->GetWriteEvent()};
        for (;;) {
            int ready = WaitForAny(items, std::nullopt);
            int ok = 1;
            if (ready == 0) return;
            if (ready == 1) ok = vnic->OnReadComplete();
            if (ready == 2) ok = vnic->OnWrite();
            if (ready == 3) ok = vnic->OnWriteComplete();
            if (ready < 0 || !ok) {
                // Tells the benchmarks that nothing will move any more, so that BM_AdapterWrite
                // stops waiting for its packets and both report an error.
                pumpFailed = true;
                return;
            }
        }
    }
    void RunDrain() {
        using namespace qv::platform;
        const WaitItem items[] = {stop_->AsWaitItem(), send.GetEvent()};
        // Index 1 is the send list; the stop event or a failed wait ends the loop.
        while (WaitForAny(items, std::nullopt) == 1) {
            while (CZRPacket* packet = send.GetHeadPacket()) {
                send.RemovePacket(packet);
                received.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    // Members are destroyed in reverse order, so the folders outlast the namespace and the host
    // declared after them.
    qvtest::IsolatedFolders folders_;
    std::optional<Netns> netns_;
    std::optional<ChildProcess> host_;
    BuildPlatform platform_;
    std::optional<qv::platform::Event> stop_;
    std::thread pump_;
    std::thread drain_;
};

// The host sends UDP datagrams through the adapter for a while; the frames that reach
// the server link's side per second.
void BM_AdapterRead(benchmark::State& state) {
    std::string why;
    AdapterRig* rig = AdapterRig::Get(&why);
    if (!rig) {
        state.SkipWithError(why.c_str());
        return;
    }
    // Takes off 20 bytes of IP and 8 of UDP header, so that the argument is the IP length: 64
    // leaves 36 bytes of data.
    const size_t payload = static_cast<size_t>(state.range(0)) - 28;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    ::inet_pton(AF_INET, "203.0.113.9", &to.sin_addr);
    std::vector<uint8_t> data(payload, 0x5A);
    uint64_t sent = 0, arrived = 0, failed = 0;
    int lastError = 0;
    double seconds = 0;
    for (auto _ : state) {
        const uint64_t before = rig->received.load();
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + 500ms;
        while (std::chrono::steady_clock::now() < end) {
            // Sends in groups of 64 so that reading the clock adds little to each datagram.
            for (int i = 0; i < 64; ++i) {
                if (::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) >
                    0) {
                    ++sent;
                } else {
                    ++failed;
                    lastError = errno;
                }
            }
        }
        std::this_thread::sleep_for(50ms);  // what is still on its way
        // The 50 ms pause counts as time, just as the frames arriving in it count as arrived:
        // about 0.55 s per iteration.
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        arrived += rig->received.load() - before;
        seconds += elapsed;
        state.SetIterationTime(elapsed);
    }
    ::close(fd);
    if (rig->pumpFailed) state.SkipWithError("the pump stopped");
    // A plain value, not a kIsRate counter, because the division by the measured seconds is done
    // here.
    state.counters["frames_per_s"] = benchmark::Counter(seconds > 0 ? double(arrived) / seconds : 0);
    // The share of accepted datagrams that came through: 90,000 arrived of 100,000 sent gives 0.9.
    state.counters["delivered"] = benchmark::Counter(sent ? double(arrived) / double(sent) : 0);
    state.counters["send_failed"] = benchmark::Counter(double(failed));
    state.counters["errno"] = benchmark::Counter(lastError);
}

// Packets from the server written to the adapter (the host drops them unrouted).
void BM_AdapterWrite(benchmark::State& state) {
    std::string why;
    AdapterRig* rig = AdapterRig::Get(&why);
    if (!rig) {
        state.SkipWithError(why.c_str());
        return;
    }
    auto frame = UnicastFrame(static_cast<size_t>(state.range(0)));
    // From the far end to an address the host does not have: received, then dropped.
    const uint8_t from[4] = {203, 0, 113, 9}, to[4] = {198, 51, 100, 99};
    // Offsets in the whole frame: 14 + 12 = 26 for the source address and 14 + 16 = 30 for the
    // destination.
    std::memcpy(frame.data() + 26, from, 4);
    std::memcpy(frame.data() + 30, to, 4);
    constexpr uint32_t kBatch = 20000;
    uint64_t written = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < kBatch; ++i) {
            CZRPacket* packet;
            while (!(packet = rig->recv.CreatePacket())) std::this_thread::yield();
            packet->SetPayload(frame.data() + 14, static_cast<uint32_t>(frame.size() - 14));
            packet->SetDataLinkProtocol(CZRPacket::ETHERTYPE_IPV4);
            if (!rig->recv.AddPacket(packet)) rig->recv.RemovePacket(packet);
        }
        // The batch is done when every packet is back in the pool, which means the pump has
        // finished with them all. A packet leaked anywhere would keep this loop waiting.
        while (rig->recv.GetFreeCount() != rig->recv.GetPoolSize() && !rig->pumpFailed)
            std::this_thread::sleep_for(20us);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        written += kBatch;
        seconds += elapsed;
        state.SetIterationTime(elapsed);
    }
    if (rig->pumpFailed) state.SkipWithError("the pump stopped");
    state.counters["frames_per_s"] = benchmark::Counter(seconds > 0 ? double(written) / seconds : 0);
}

// Both adapter benchmarks time themselves, hence manual time, and the fixed count keeps the
// library from repeating these long iterations until it is satisfied.
BENCHMARK(BM_AdapterRead)->Arg(64)->Arg(512)->Arg(1400)->Iterations(3)->UseManualTime();
BENCHMARK(BM_AdapterWrite)->Arg(64)->Arg(512)->Arg(1400)->Iterations(3)->UseManualTime();

#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the options it knows; anything left ends the program before a
    // benchmark runs or the rig is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
#ifdef QV_ADAPTER_BENCH
    AdapterRig::TearDown();
#endif
    benchmark::Shutdown();
    return 0;
}
