// Throughput of the tunnel client's frame phase: data frames of 64, 512 and 1400 bytes go
// through the client's send thread to qv_tunnel_peer, which echoes them, and back through
// the receive thread to the frame callback, over loopback TCP and over TLS. Beside each, a
// plain write/read loop moves messages of the same size over the same kind of connection
// (the library's own socket, one send per message, a reader thread) to the peer's echo
// port. The table at the end gives frames and bytes per second and the tunnel's ratio to
// the plain loop.
//
// Run: bash scripts/bench.sh tunnel   (Google Benchmark options may follow)

#include <benchmark/benchmark.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/protocol/zr_ppp_client.h"
#include "net/socket/socket_exception.h"
#include "net/socket/socket_factory.h"
#include "tests/peers/test_pki.h"
#include "tests/peers/tunnel_peer/tunnel_peer.h"

using namespace Kvor::ZR::Protocol;
namespace Net = Kvor::Net;
using namespace std::chrono_literals;

namespace {

// Frames (or messages) per benchmark iteration.
constexpr int kBurst = 8192;
// Frames waiting in the client at most: fewer than the send queue takes, so none is dropped.
constexpr uint64_t kWindow = CZRClient::SEND_QUEUE_LIMIT - 4;
const int kSizes[] = {64, 512, 1400};

qvtest::TestPki& Pki() {
    static std::unique_ptr<qvtest::TestPki> pki = [] {
        std::string why;
        auto made = qvtest::TestPki::Create(&why);
        if (!made) throw std::runtime_error("no certificates: " + why);
        made->Issue("localhost", "/CN=localhost", "root");
        return made;
    }();
    return *pki;
}

// One echoing peer per transport, for the whole run.
qvtest::TunnelPeer& Peer(bool tls) {
    static std::map<bool, std::unique_ptr<qvtest::TunnelPeer>> peers;
    auto& peer = peers[tls];
    if (!peer) {
        qvtest::TunnelPeerConfig config;
        config.frames = "echo";
        config.quietFrames = true;
        config.echoPort = true;
        if (tls) {
            config.tlsCert = Pki().Get("localhost").cert;
            config.tlsKey = Pki().Get("localhost").key;
            config.brokerAddress = "localhost";
        }
        std::string why;
        peer = qvtest::TunnelPeer::Start(config, &why);
        if (!peer) throw std::runtime_error("qv_tunnel_peer: " + why);
    }
    return *peer;
}

// A linked PPP client (protocol version 2, as the service uses) whose callback counts the
// frames that come back.
class Link {
public:
    explicit Link(bool tls) {
        qvtest::TunnelPeer& peer = Peer(tls);
        client_.SetBrokerURI(peer.BrokerUri());
        client_.SetAccount("alice");
        client_.SetPassword("secret_1-x");
        client_.SetUseSSL(tls);
        if (tls) client_.SetServerCACert(Pki().root().CertPem());
        client_.SetFrameCallback(&Link::OnFrame, this);
        client_.connect(false);
    }

    // Sends count frames of size bytes as fast as the client writes them: never more than
    // kWindow wait in the client, so that none is dropped. Then waits until all came back.
    void Burst(int count, uint16_t size) {
        uint64_t target = produced_ + static_cast<uint64_t>(count);
        while (produced_ < target) {
            if (produced_ - done_ >= kWindow) {
                ZRFrameCounters c = client_.GetFrameCounters();
                done_ = c.framesSent + c.framesDropped + c.framesUnsent;
                dropped_ = c.framesDropped;
                if (produced_ - done_ >= kWindow) std::this_thread::yield();
                continue;
            }
            ZRFrameBuffer* frame = client_.GetFreeBuffer();
            if (!frame) throw std::runtime_error("the link ended");
            std::memset(frame->payload, static_cast<int>(produced_ & 0xFF), size);
            frame->length = size;
            client_.SendPacket(frame);
            ++produced_;
        }
        while (received_.load(std::memory_order_acquire) + dropped_ < produced_) {
            ZRFrameCounters c = client_.GetFrameCounters();
            dropped_ = c.framesDropped + c.framesUnsent;
            std::this_thread::yield();
        }
    }

    ZRFrameCounters Counters() const { return client_.GetFrameCounters(); }

private:
    static void OnFrame(ZRFrameBuffer* frame, void* user) {
        if (frame) static_cast<Link*>(user)->received_.fetch_add(1, std::memory_order_release);
    }

    CZRPppClient client_;
    uint64_t produced_ = 0;
    // Frames the client has written or dropped, as last seen.
    uint64_t done_ = 0;
    uint64_t dropped_ = 0;
    std::atomic<uint64_t> received_{0};
};

// The plain loop's connection to the echo port: the benchmark thread writes, a reader
// thread counts what comes back.
class PlainLoop {
public:
    explicit PlainLoop(bool tls) : socket_(Net::CreateSocket(tls)) {
        if (tls) {
            socket_->SetCipher(CZRClient::DEFAULT_SERVER_CIPHER);
            socket_->SetCACertString(Pki().root().CertPem());
        }
        socket_->setHostPort(tls ? "localhost" : "127.0.0.1", Peer(tls).echoPort());
        socket_->connect();
        socket_->setNonBlocking();
        reader_ = std::thread([this] { Read(); });
    }
    ~PlainLoop() {
        stop_ = true;
        reader_.join();
    }

    // count messages of size bytes, one send each, and all of them back.
    void Burst(int count, size_t size) {
        std::vector<char> message(size, 'm');
        for (int i = 0; i < count; ++i) {
            size_t sent = 0;
            while (sent < size) {
                int n = socket_->send(message.data() + sent, static_cast<int>(size - sent));
                if (n > 0) {
                    sent += static_cast<size_t>(n);
                    continue;
                }
                Wait(POLLOUT);
            }
        }
        expected_ += static_cast<uint64_t>(count) * size;
        while (received_.load(std::memory_order_acquire) < expected_) std::this_thread::yield();
    }

private:
    void Wait(short events) {
        pollfd p{socket_->getSocket(), events, 0};
        ::poll(&p, 1, 100);
    }

    void Read() {
        std::vector<char> buffer(64 * 1024);
        while (!stop_) {
            int n = socket_->recv(buffer.data(), static_cast<int>(buffer.size()));
            if (n > 0)
                received_.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
            else
                Wait(POLLIN);
        }
    }

    std::unique_ptr<Net::CSocketInterface> socket_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> received_{0};
    uint64_t expected_ = 0;
};

void SetRates(benchmark::State& state, int size) {
    double frames = static_cast<double>(state.iterations()) * kBurst;
    state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["bytes_per_second"] = benchmark::Counter(frames * size, benchmark::Counter::kIsRate);
}

void TunnelEcho(benchmark::State& state, bool tls, int size) {
    std::unique_ptr<Link> link;
    try {
        link = std::make_unique<Link>(tls);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    } catch (...) {
        state.SkipWithError("the client could not link");
        return;
    }
    ZRFrameCounters before = link->Counters();
    for (auto _ : state) link->Burst(kBurst, static_cast<uint16_t>(size));
    ZRFrameCounters after = link->Counters();
    SetRates(state, size);
    double frames = static_cast<double>(after.framesSent - before.framesSent);
    state.counters["dropped"] = static_cast<double>(after.framesDropped - before.framesDropped);
    state.counters["frames_per_write"] = frames / static_cast<double>(after.writeCalls - before.writeCalls);
    state.counters["frames_per_read"] = static_cast<double>(after.framesReceived - before.framesReceived) /
                                        static_cast<double>(after.readCalls - before.readCalls);
}

void PlainEcho(benchmark::State& state, bool tls, int size) {
    std::unique_ptr<PlainLoop> loop;
    try {
        loop = std::make_unique<PlainLoop>(tls);
    } catch (...) {
        state.SkipWithError("the echo port could not be reached");
        return;
    }
    for (auto _ : state) loop->Burst(kBurst, static_cast<size_t>(size));
    SetRates(state, size);
}

// Keeps what the runs measured and prints the table after the usual output.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the median stands for the benchmark.
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
            auto frames = run.counters.find("frames_per_second");
            auto bytes = run.counters.find("bytes_per_second");
            if (frames == run.counters.end() || bytes == run.counters.end()) continue;
            std::string name = run.run_name.function_name;
            if (median || !results_.count(name)) results_[name] = {frames->second.value, bytes->second.value};
        }
    }

    void PrintTable() const {
        std::printf("\n%-5s %6s %14s %12s %14s %12s %8s\n", "link", "bytes", "tunnel fr/s", "tunnel MB/s",
                    "plain fr/s", "plain MB/s", "ratio");
        for (const char* transport : {"Tcp", "Tls"}) {
            for (int size : kSizes) {
                std::string suffix = std::string(transport) + "/" + std::to_string(size);
                auto tunnel = Find("TunnelEcho/" + suffix);
                auto plain = Find("PlainEcho/" + suffix);
                if (!tunnel || !plain) continue;
                std::printf("%-5s %6d %14.0f %12.1f %14.0f %12.1f %8.2f\n", transport, size, tunnel->frames,
                            tunnel->bytes / 1e6, plain->frames, plain->bytes / 1e6,
                            tunnel->frames / plain->frames);
            }
        }
    }

private:
    struct Rates {
        double frames;
        double bytes;
    };
    const Rates* Find(const std::string& name) const {
        auto it = results_.find(name);
        return it == results_.end() ? nullptr : &it->second;
    }

    std::map<std::string, Rates> results_;
};

}  // namespace

int main(int argc, char** argv) {
    for (bool tls : {false, true}) {
        const char* transport = tls ? "Tls" : "Tcp";
        for (int size : kSizes) {
            benchmark::RegisterBenchmark(
                ("TunnelEcho/" + std::string(transport) + "/" + std::to_string(size)).c_str(), TunnelEcho,
                tls, size)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(
                ("PlainEcho/" + std::string(transport) + "/" + std::to_string(size)).c_str(), PlainEcho, tls,
                size)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTable();
    benchmark::Shutdown();
    return 0;
}
