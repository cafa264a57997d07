// Sessions end to end: the built qvservice in the client namespace of the two-namespace
// fixture, with the driver host's adapter, talks to the test peer (broker and tunnel
// server bridged to TUN) in the server namespace; the test is the user interface on the
// service's pipes and checks each message the service sends, byte for byte, and what
// the kernel stacks on both sides see of the tunnel.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/named_pipe.h"
#include "platform/base/text.h"
#include "platform/pipe/pipe_signal.h"
#include "service/adapter_control/zr_driver_platform.h"
#include "service/core/service_globals.h"
#include "service/core/zr_service.h"
#include "service/core/zr_session.h"
#include "tests/peers/test_pki.h"
#include "tests/support/build_paths.h"
#include "tests/support/sample_config.h"
#include "tests/support/test_env.h"
#include "tests/support/tunnel_netns.h"

namespace {

using namespace std::chrono_literals;
using drvhost_test::ChildProcess;
using qvtest::TunnelNetns;
namespace n = qvtest::tunnel_netns;

constexpr const char* kHardwareId = "qvdrv";

// The user interface's end of the two pipes. Messages are shown with "|" for each line
// end, so "CONNECTED|home|2001:db8:1::1||" is the whole message.
class UiClient {
public:
    bool Open(const std::string& commandPipe, const std::string& replyPipe, std::string* why) {
        auto signal = qv::platform::PipeSignal::Create();
        if (!signal) return *why = "no pipe signal", false;
        recvEvent_.emplace(std::move(signal).value());
        for (int i = 0; i < 200; ++i) {
            if (send_.PipeOpenNamedPipe("\\\\.\\pipe\\" + commandPipe, PIPE_DIRECTION_WRITE, false, nullptr,
                                        nullptr) &&
                recv_.PipeOpenNamedPipe("\\\\.\\pipe\\" + replyPipe, PIPE_DIRECTION_READ, false, &*recvEvent_,
                                        nullptr))
                return true;
            send_.PipeCloseHandle();
            recv_.PipeCloseHandle();
            std::this_thread::sleep_for(50ms);
        }
        *why = "the service's pipes did not open";
        return false;
    }
    // One command: its lines, each ended by CR LF, and the empty line.
    bool Send(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines) text += line + "\r\n";
        return send_.PipeWriteFile(text + "\r\n") != 0;
    }
    // The next message, or "<none>" after the time.
    std::string Next(std::chrono::milliseconds limit = 30s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::vector<char> buffer(4096);
            uint32_t size = static_cast<uint32_t>(buffer.size());
            uint32_t bytes = recv_.PipeReadFile(buffer.data(), size);
            if (bytes) {
                auto text = qv::platform::Utf16LeToUtf8(std::string_view(buffer.data(), bytes));
                std::string shown;
                for (char c : text.value_or("<bad text>")) {
                    if (c == '\n') continue;
                    shown += c == '\r' ? '|' : c;
                }
                return shown;
            }
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return "<none>";
            qv::platform::WaitForOne(
                recvEvent_->AsWaitItem(),
                std::min<std::chrono::milliseconds>(
                    100ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)));
        }
    }
    // The next messages, as many as expected.
    std::vector<std::string> Next(size_t count, std::chrono::milliseconds limit = 30s) {
        std::vector<std::string> got;
        while (got.size() < count) got.push_back(Next(limit));
        return got;
    }

private:
    CNamedPipe send_;
    CNamedPipe recv_;
    std::optional<qv::platform::PipeSignal> recvEvent_;
};

// What one session's messages look like.
std::vector<std::string> Connecting() { return {"CONNECTING|home||", "INFORMATION|home|1001|||"}; }
std::vector<std::string> Connected() {
    return {"INFORMATION|home|1002|||", "INFORMATION|home|1003|2001:db8:1::1||",
            "CONNECTED|home|2001:db8:1::1||"};
}
std::vector<std::string> Ended(const std::string& message, const std::string& reason) {
    return {"INFORMATION|home|1004|||", "DISCONNECTING|home||", "INFORMATION|home|" + message + "|||",
            "DISCONNECTED|home|" + reason + "||"};
}
std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class SessionNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = TunnelNetns::Unavailable()) GTEST_SKIP() << *why;
        resolv_.emplace("QUVONET_RESOLV_CONF", tmp_.Sub("resolv.conf"));
        qvtest::WriteFileBytes(tmp_.Sub("resolv.conf"), "");
    }
    void TearDown() override {
        SetZRDriverPlatform(nullptr);
        SetServiceConfigFolder("");
        if (service_) service_->Terminate();
        service_.reset();
        net_.reset();
    }

    // The namespaces, the peer and the adapter.
    void StartNetwork(qvtest::TunnelPeerConfig config = TunnelNetns::DefaultPeerConfig()) {
        std::string why;
        net_ = TunnelNetns::Create(std::move(config), &why);
        ASSERT_TRUE(net_) << why;
        ASSERT_TRUE(net_->StartAdapter(kHardwareId, &why)) << why;
    }

    // The installation (the built programs, linked) with one connection "home" for the
    // peer, and qvservice -d on it in the client namespace; then the user interface's
    // pipes.
    void StartService(qvtest::SampleConnection connection, int retryTime = 1) {
        namespace fs = std::filesystem;
        fs::remove_all(install_);
        fs::create_directories(install_);
        for (const auto& entry : fs::recursive_directory_iterator(qvtest::build::kProgramDir)) {
            fs::path target = install_ / fs::relative(entry.path(), qvtest::build::kProgramDir);
            if (entry.is_directory())
                fs::create_directories(target);
            else
                fs::create_hard_link(entry.path(), target);
        }
        connection.name = "home";
        if (connection.broker.find("example") != std::string::npos) connection.broker = net_->BrokerUri();
        config_.connections = {connection};
        config_.hardwareId = kHardwareId;
        config_.retryTime = retryTime;
        ASSERT_TRUE(qvtest::WriteSampleConfiguration(install_.string(), config_));
        service_.emplace(net_->InClient({(install_ / "qvservice").string(), "-d"}));
        ASSERT_TRUE(service_->Started());
        std::string why;
        ASSERT_TRUE(ui_.Open(config_.pipeScToSvc, config_.pipeSvcToSc, &why)) << why << LogText();
    }
    static qvtest::SampleConnection Plain(bool keepConnect = false) {
        qvtest::SampleConnection connection;
        connection.keepConnect = keepConnect;
        connection.encryption = false;
        return connection;
    }

    std::string LogText() const {
        auto text =
            qv::platform::Utf16LeToUtf8(qvtest::ReadFileBytes(folders_.documents() + "/Quvo/quvonet.log"));
        return "\nthe service's log:\n" + text.value_or("") + "\nthe peer's transcript:\n" +
               (net_ ? net_->peer().RawTranscript() : "");
    }
    size_t BrokerRequests() const {
        size_t count = 0;
        for (const auto& event : net_->peer().Transcript())
            count += event.kind == "C" && event.conn[0] == 'b';
        return count;
    }
    int Ping(bool fromClient, const char* address, std::string* out) {
        std::vector<std::string> argv = {"ping", "-6", "-n", "-c", "2", "-i", "0.2", "-w", "10", address};
        return fromClient ? net_->RunInClient(argv, out) : net_->RunInServer(argv, out);
    }
    // Nothing more comes within the time: no reconnect, no late message.
    void ExpectQuiet(std::chrono::milliseconds wait) { EXPECT_EQ(ui_.Next(wait), "<none>") << LogText(); }

    qvtest::IsolatedFolders folders_;
    qvtest::TempDir tmp_;
    std::optional<qvtest::ScopedEnv> resolv_;
    std::filesystem::path install_ = std::filesystem::path(folders_.root()) / "install";
    qvtest::SampleConfig config_;
    std::unique_ptr<TunnelNetns> net_;
    std::optional<ChildProcess> service_;
    UiClient ui_;
};

TEST_F(SessionNetnsTest, ConnectStatusPingBothWaysAndDisconnect) {
    ASSERT_NO_FATAL_FAILURE(StartNetwork());
    ASSERT_NO_FATAL_FAILURE(StartService(Plain()));
    ASSERT_TRUE(ui_.Send({"CONNECT", "home"}));
    EXPECT_EQ(ui_.Next(5), Join({Connecting(), Connected()})) << LogText();

    ASSERT_TRUE(ui_.Send({"STATUS", "home"}));
    EXPECT_EQ(ui_.Next(2), std::vector<std::string>(
                               {"INFORMATION|home|1003|2001:db8:1::1||", "CONNECTED|home|2001:db8:1::1||"}));

    std::string out;
    EXPECT_EQ(Ping(true, n::kServerTunnelAddress, &out), 0) << out << LogText();
    EXPECT_EQ(Ping(false, n::kClientAddress, &out), 0) << out << LogText();

    ASSERT_TRUE(ui_.Send({"DISCONNECT", "home"}));
    EXPECT_EQ(ui_.Next(4), Ended("1005", "NORMAL")) << LogText();
    ASSERT_TRUE(ui_.Send({"STATUS", "home"}));
    EXPECT_EQ(ui_.Next(), "DISCONNECTED|home|NORMAL||");
    EXPECT_EQ(BrokerRequests(), 1u);
}

// The server ends the link: with keep-connect a network error, LINK_DISC and, after the
// retry time, a new session; without it the same end and nothing more.
TEST_F(SessionNetnsTest, ALinkDropReconnectsOnlyWithKeepConnect) {
    for (bool keepConnect : {true, false}) {
        SCOPED_TRACE(keepConnect ? "keep-connect" : "no keep-connect");
        TearDown();
        ASSERT_NO_FATAL_FAILURE(StartNetwork());
        ASSERT_NO_FATAL_FAILURE(StartService(Plain(keepConnect)));
        // A keep-connect connection is connected by the first tick.
        if (!keepConnect) {
            ASSERT_TRUE(ui_.Send({"CONNECT", "home"}));
        }
        ASSERT_EQ(ui_.Next(5), Join({Connecting(), Connected()})) << LogText();
        ASSERT_TRUE(net_->peer().Command("c0", "shutdown"));
        EXPECT_EQ(ui_.Next(4), Ended("1011", "LINK_DISC")) << LogText();
        if (keepConnect) {
            EXPECT_EQ(ui_.Next(5), Join({Connecting(), Connected()})) << LogText();
            EXPECT_EQ(BrokerRequests(), 2u);
        } else {
            ExpectQuiet(3s);
            EXPECT_EQ(BrokerRequests(), 1u);
        }
    }
}

TEST_F(SessionNetnsTest, AWrongPasswordIsAnAuthenticationErrorWithoutReconnect) {
    auto config = TunnelNetns::DefaultPeerConfig();
    config.password = "another-password";
    ASSERT_NO_FATAL_FAILURE(StartNetwork(config));
    ASSERT_NO_FATAL_FAILURE(StartService(Plain(true)));
    EXPECT_EQ(ui_.Next(6), Join({Connecting(), Ended("1023", "AUTHERROR")})) << LogText();
    ExpectQuiet(3s);
    EXPECT_EQ(BrokerRequests(), 1u);
}

TEST_F(SessionNetnsTest, ABrokerThatIsDownIsANetworkErrorBeforeConnecting) {
    ASSERT_NO_FATAL_FAILURE(StartNetwork());
    auto connection = Plain();
    connection.broker = "http://" + std::string(n::kServerLink4) + ":1/broker";  // nothing listens
    ASSERT_NO_FATAL_FAILURE(StartService(connection));
    ASSERT_TRUE(ui_.Send({"CONNECT", "home"}));
    EXPECT_EQ(ui_.Next(6), Join({Connecting(), Ended("1011", "CONNECTERR")})) << LogText();
    ExpectQuiet(2s);
}

// A broker that accepts and never answers holds the session in its broker phase; the
// user's disconnect ends it at once as an ordered stop, and keep-connect does not bring
// it back.
TEST_F(SessionNetnsTest, ADisconnectEndsAStalledBrokerPhaseAtOnce) {
    auto config = TunnelNetns::DefaultPeerConfig();
    config.faults = {"broker=silence"};
    ASSERT_NO_FATAL_FAILURE(StartNetwork(config));
    ASSERT_NO_FATAL_FAILURE(StartService(Plain(true)));
    EXPECT_EQ(ui_.Next(2), Connecting()) << LogText();
    ASSERT_TRUE(net_->peer().WaitFor([](const auto& e) { return e.conn == "b0" && e.kind == "C"; }, 10s))
        << LogText();
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(ui_.Send({"DISCONNECT", "home"}));
    EXPECT_EQ(ui_.Next(4, 30s), Ended("1005", "NORMAL")) << LogText();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 15s);
    ExpectQuiet(3s);
    EXPECT_EQ(BrokerRequests(), 1u);
}

// The tunnel server's certificate comes from an authority the installation does not
// know: the session asks, and the user's answer decides.
class SessionCertificateTest : public SessionNetnsTest {
protected:
    void SetUp() override {
        SessionNetnsTest::SetUp();
        if (IsSkipped()) return;
        std::string why;
        pki_ = qvtest::TestPki::Create(&why);
        ASSERT_TRUE(pki_) << why;
        qvtest::TestPki::Options options;
        options.rsa = true;  // the tunnel's suite has an RSA key exchange
        const auto& server = pki_->Issue("server", "/CN=192.0.2.1/O=Quvonet Test", "root", options);
        auto config = TunnelNetns::DefaultPeerConfig();
        config.tlsCert = server.cert;
        config.tlsKey = server.key;
        ASSERT_NO_FATAL_FAILURE(StartNetwork(config));
        auto connection = Plain();
        connection.encryption = true;
        ASSERT_NO_FATAL_FAILURE(StartService(connection));
    }
    // CONNECT (and what goes with it in the same message) up to the question.
    void ConnectUpToTheQuestion(const std::string& alsoSent = "") {
        ASSERT_TRUE(ui_.Send({"CONNECT", "home"}));
        if (!alsoSent.empty()) {
            ASSERT_TRUE(ui_.Send({alsoSent, "home", "YES"}));
        }
        ASSERT_EQ(ui_.Next(2), Connecting()) << LogText();
        std::string query = ui_.Next();
        ASSERT_EQ(query.rfind("QUERY|home|1010|", 0), 0u) << query << LogText();
        EXPECT_NE(query.find("CN=192.0.2.1, O=Quvonet Test|"), std::string::npos) << query;
    }

    std::unique_ptr<qvtest::TestPki> pki_;
};

TEST_F(SessionCertificateTest, YesConnectsAndTheCertificateIsRememberedForTheConnection) {
    ASSERT_NO_FATAL_FAILURE(ConnectUpToTheQuestion());
    ASSERT_TRUE(ui_.Send({"ANSWER", "home", "YES"}));
    EXPECT_EQ(ui_.Next(4), Join({{"CONNECTING|home||"}, Connected()})) << LogText();
    std::string out;
    EXPECT_EQ(Ping(true, n::kServerTunnelAddress, &out), 0) << out;
    ASSERT_TRUE(ui_.Send({"DISCONNECT", "home"}));
    EXPECT_EQ(ui_.Next(4), Ended("1005", "NORMAL")) << LogText();
    // The same certificate again: no question.
    ASSERT_TRUE(ui_.Send({"CONNECT", "home"}));
    EXPECT_EQ(ui_.Next(5), Join({Connecting(), Connected()})) << LogText();
}

TEST_F(SessionCertificateTest, NoEndsWithTheTlsMessageAndNoReconnect) {
    ASSERT_NO_FATAL_FAILURE(ConnectUpToTheQuestion());
    ASSERT_TRUE(ui_.Send({"ANSWER", "home", "NO"}));
    EXPECT_EQ(ui_.Next(4), Ended("1012", "CONNECTERR")) << LogText();
    ExpectQuiet(2s);
}

// An answer sent before the question was asked does not answer it: the question waits,
// STATUS asks it again, and only the answer after it counts.
TEST_F(SessionCertificateTest, AnAnswerBeforeTheQuestionDoesNotCount) {
    ASSERT_NO_FATAL_FAILURE(ConnectUpToTheQuestion("ANSWER"));
    EXPECT_EQ(ui_.Next(1s), "<none>");
    ASSERT_TRUE(ui_.Send({"STATUS", "home"}));
    EXPECT_EQ(ui_.Next(), "CONNECTING|home||");
    EXPECT_EQ(ui_.Next().rfind("QUERY|home|1010|", 0), 0u);
    ASSERT_TRUE(ui_.Send({"ANSWER", "home", "NO"}));
    EXPECT_EQ(ui_.Next(4), Ended("1012", "CONNECTERR")) << LogText();
}

TEST_F(SessionCertificateTest, ADisconnectWhileTheQuestionWaitsEndsInOrder) {
    ASSERT_NO_FATAL_FAILURE(ConnectUpToTheQuestion());
    ASSERT_TRUE(ui_.Send({"DISCONNECT", "home"}));
    EXPECT_EQ(ui_.Next(4, 30s), Ended("1005", "NORMAL")) << LogText();
    ExpectQuiet(2s);
}

// Two sessions in this process, the first held in its broker phase by a broker that does
// not answer: the second waits for the global critical section before it does anything
// (no status, no adapter, no broker request) until the first has ended, then connects.
class BuildPlatform : public CZRDriverPlatform {
public:
    std::string ProgramFolder() override { return qvtest::build::kProgramDir; }
};

TEST_F(SessionNetnsTest, ConnectPhasesNeverOverlap) {
    auto config = TunnelNetns::DefaultPeerConfig();
    config.faults = {"b0:broker=silence"};
    ASSERT_NO_FATAL_FAILURE(StartNetwork(config));
    std::string why;
    auto inside = net_->EnterClient(&why);  // the sessions' threads start in here
    ASSERT_TRUE(inside) << why;
    static BuildPlatform platform;
    SetZRDriverPlatform(&platform);  // undone by TearDown
    CZRDriver::ForgetAdapters();
    ASSERT_EQ(CZRDriver::AddDevices("Quvo LAN Adapter", kHardwareId, 0), S_OK);
    SetServiceConfigFolder(tmp_.path());

    auto service = std::make_unique<CZRService>();
    service->SetAdapterControl(std::make_unique<CZRAdapterControlStandIn>());
    ZRSessionSettings settings;
    settings.name = "home";
    settings.connection.SetName("home");
    settings.connection.SetUser(n::kAccount);
    settings.connection.SetPassword(n::kPassword);
    settings.connection.SetBroker(net_->BrokerUri());
    settings.connection.SetLayer(CONN_LAYER_PPP);
    settings.connection.SetEncryption(false);
    settings.client.SetHardwareId(kHardwareId);
    // Stopped before they go, a failed assertion included; the service, never started,
    // does not touch its children.
    auto stopAndDelete = [](CZRSession* session) {
        session->Stop();
        delete session;
    };
    std::unique_ptr<CZRSession, decltype(stopAndDelete)> first(new CZRSession(*service, settings),
                                                               stopAndDelete);
    std::unique_ptr<CZRSession, decltype(stopAndDelete)> second(new CZRSession(*service, settings),
                                                                stopAndDelete);
    ASSERT_EQ(first->Start(), 1);
    ASSERT_TRUE(net_->peer().WaitFor([](const auto& e) { return e.conn == "b0" && e.kind == "C"; }, 10s))
        << LogText();
    ASSERT_EQ(second->Start(), 1);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(first->GetSessionStatus(), ZRSESSION_STATUS_CONNECTING);
    EXPECT_EQ(second->GetSessionStatus(), ZRSESSION_STATUS_CREATED);
    EXPECT_EQ(BrokerRequests(), 1u);

    auto stopAt = std::chrono::steady_clock::now();
    EXPECT_EQ(first->Stop(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 15s);
    EXPECT_EQ(first->GetDisconnectReason(), ZRSESSION_REASON_NORMAL);
    EXPECT_EQ(first->GetExitNextCommand(), ZRSESSION_NEXT_NORMAL_EXIT);

    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (second->GetSessionStatus() != ZRSESSION_STATUS_CONNECTED &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(second->GetSessionStatus(), ZRSESSION_STATUS_CONNECTED) << LogText();
    EXPECT_EQ(second->GetAddressText(), n::kClientAddress);
    EXPECT_EQ(BrokerRequests(), 2u);
    std::string out;
    EXPECT_EQ(Ping(true, n::kServerTunnelAddress, &out), 0) << out;
    EXPECT_EQ(second->Stop(), 1);
    EXPECT_EQ(second->GetDisconnectReason(), ZRSESSION_REASON_NORMAL);
    first.reset();
    second.reset();
    service.reset();
}

}  // namespace
