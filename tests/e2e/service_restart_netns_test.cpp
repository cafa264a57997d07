// A service killed while connected leaves the machine as it was before the connection
// once it starts again: the built qvservice in the client namespace of the two-namespace
// fixture connects to the test peer at start, is killed with SIGKILL (no clean-up of its
// own runs), and the next start, which connects nothing, finds the resolver block, the
// adapter's addresses and routes and the DHCP client gone; a connection made afterwards
// works as before.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/named_pipe.h"
#include "platform/base/text.h"
#include "platform/netconf/dhcp_client.h"
#include "tests/support/build_paths.h"
#include "tests/support/sample_config.h"
#include "tests/support/test_env.h"
#include "tests/support/tunnel_netns.h"

namespace {

using namespace std::chrono_literals;
using drvhost_test::ChildProcess;
using drvhost_test::IpCommand;
using qvtest::TunnelNetns;
namespace fs = std::filesystem;
namespace n = qvtest::tunnel_netns;

constexpr const char* kHardwareId = "qvdrv";
constexpr auto kWait = 60s;
constexpr const char* kResolvConfBefore = "# the test's resolver configuration\nnameserver 192.0.2.53\n";

class ServiceRestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = TunnelNetns::Unavailable()) GTEST_SKIP() << *why;
        resolv_.emplace("QUVONET_RESOLV_CONF", ResolvConf());
        qvtest::WriteFileBytes(ResolvConf(), kResolvConfBefore);
        std::string why;
        net_ = TunnelNetns::Create(TunnelNetns::DefaultPeerConfig(), &why);
        ASSERT_TRUE(net_) << why;
        auto adapter = net_->StartAdapter(kHardwareId, &why);
        ASSERT_TRUE(adapter) << why;
        dev_ = adapter->interfaceName;
        fs::create_directories(install_);
        for (const auto& entry : fs::recursive_directory_iterator(qvtest::build::kProgramDir)) {
            fs::path target = install_ / fs::relative(entry.path(), qvtest::build::kProgramDir);
            if (entry.is_directory())
                fs::create_directories(target);
            else
                fs::create_hard_link(entry.path(), target);
        }
    }
    void TearDown() override {
        if (service_) service_->Terminate();
        service_.reset();
        net_.reset();
    }

    std::string ResolvConf() const { return tmp_.Sub("resolv.conf"); }
    std::string ResolvText() const { return qvtest::ReadFileBytes(ResolvConf()); }

    // The installation's one connection "home" for the peer, then qvservice -d on it.
    void StartService(bool keepConnect) {
        qvtest::SampleConnection home;
        home.name = "home";
        home.broker = net_->BrokerUri();
        home.encryption = false;
        home.keepConnect = keepConnect;
        config_.connections = {home};
        config_.hardwareId = kHardwareId;
        config_.retryTime = 1;
        ASSERT_TRUE(qvtest::WriteSampleConfiguration(install_.string(), config_));
        service_.emplace(net_->InClient({(install_ / "qvservice").string(), "-d"}));
        ASSERT_TRUE(service_->Started());
    }
    // The service makes its pipes only after it has prepared its adapters: once they
    // open, the start's clean-up is behind it.
    void OpenPipes() {
        for (auto deadline = std::chrono::steady_clock::now() + kWait;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
            ASSERT_TRUE(service_->Wait(0ms) == std::nullopt) << "qvservice ended" << LogText();
            if (send_.PipeOpenNamedPipe("\\\\.\\pipe\\" + config_.pipeScToSvc, PIPE_DIRECTION_WRITE, false,
                                        nullptr, nullptr) &&
                recv_.PipeOpenNamedPipe("\\\\.\\pipe\\" + config_.pipeSvcToSc, PIPE_DIRECTION_READ, false,
                                        nullptr, nullptr))
                return;
            send_.PipeCloseHandle();
            recv_.PipeCloseHandle();
        }
        FAIL() << "the service's pipes did not open" << LogText();
    }
    bool Send(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines) text += line + "\r\n";
        return send_.PipeWriteFile(text + "\r\n") != 0;
    }

    std::string Ip(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {IpCommand()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        net_->RunInClient(argv, &out);
        return out;
    }
    // The adapter's addresses that are not the kernel's link-local ones.
    std::string Addresses() const {
        return Ip({"-o", "-6", "address", "show", "dev", dev_, "scope", "global"}) +
               Ip({"-o", "-4", "address", "show", "dev", dev_});
    }
    // The adapter's routes that the kernel did not make.
    std::string Routes() const {
        std::string kept;
        for (const char* family : {"-6", "-4"}) {
            std::string all = Ip({family, "route", "show", "dev", dev_});
            size_t start = 0;
            while (start < all.size()) {
                size_t end = all.find('\n', start);
                std::string line =
                    all.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (!line.empty() && line.find("proto kernel") == std::string::npos) kept += line + "\n";
                if (end == std::string::npos) break;
                start = end + 1;
            }
        }
        return kept;
    }
    template <class Check>
    bool WaitUntil(Check check) {
        for (auto deadline = std::chrono::steady_clock::now() + kWait;; std::this_thread::sleep_for(50ms)) {
            if (check()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
    }
    bool Connected() const {
        return Addresses().find(n::kClientAddress) != std::string::npos &&
               Routes().find("2001:db8:1::/48") != std::string::npos &&
               ResolvText().find(n::kDns) != std::string::npos;
    }
    int Ping(std::string* out) {
        return net_->RunInClient(
            {"ping", "-6", "-n", "-c", "2", "-i", "0.2", "-w", "10", n::kServerTunnelAddress}, out);
    }
    std::string LogText() const {
        auto text =
            qv::platform::Utf16LeToUtf8(qvtest::ReadFileBytes(folders_.documents() + "/Quvo/quvonet.log"));
        return "\nthe service's log:\n" + text.value_or("") + "\nthe peer's transcript:\n" +
               (net_ ? net_->peer().RawTranscript() : "");
    }

    qvtest::IsolatedFolders folders_;
    qvtest::TempDir tmp_;
    std::optional<qvtest::ScopedEnv> resolv_;
    fs::path install_ = fs::path(folders_.root()) / "install";
    qvtest::SampleConfig config_;
    std::unique_ptr<TunnelNetns> net_;
    std::string dev_;
    std::optional<ChildProcess> service_;
    CNamedPipe send_;
    CNamedPipe recv_;
};

TEST_F(ServiceRestartTest, AStartAfterAKillRemovesWhatTheConnectionSet) {
    // Connected at start: the address, the peer's route and its DNS server are in place.
    ASSERT_NO_FATAL_FAILURE(StartService(true));
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }))
        << Addresses() << Routes() << ResolvText() << LogText();
    std::string out;
    ASSERT_EQ(Ping(&out), 0) << out;
    bool dhcpClient = qv::platform::DhcpClientRuns(dev_);

    service_->Kill(SIGKILL);
    ASSERT_TRUE(service_->Wait(kWait).has_value());
    service_.reset();
    // What a crash leaves behind.
    EXPECT_TRUE(Connected()) << Addresses() << Routes() << ResolvText();
    EXPECT_EQ(qv::platform::DhcpClientRuns(dev_), dhcpClient);

    // The next start connects nothing and takes it all back.
    ASSERT_NO_FATAL_FAILURE(StartService(false));
    ASSERT_NO_FATAL_FAILURE(OpenPipes());
    EXPECT_EQ(ResolvText(), kResolvConfBefore);
    EXPECT_EQ(Addresses(), "");
    EXPECT_EQ(Routes(), "");
    EXPECT_FALSE(qv::platform::DhcpClientRuns(dev_));

    // And the adapter connects as before.
    ASSERT_TRUE(Send({"CONNECT", "home"}));
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }))
        << Addresses() << Routes() << ResolvText() << LogText();
    EXPECT_EQ(Ping(&out), 0) << out;
}

}  // namespace
