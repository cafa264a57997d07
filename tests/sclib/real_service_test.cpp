// The client library against the service program itself: qvservice's core with stand-in
// adapters and sessions on the library's pipes (it needs no privileges), and the built
// qvservice -d in a network namespace with the driver host's adapter, connecting to the
// test peer (as root).
#include <gtest/gtest.h>

#include <filesystem>

#include "common/config_connection_list.h"
#include "common/config_user.h"
#include "tests/driver/host/netns.h"
#include "tests/sclib/client_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/interactive_child.h"
#include "tests/support/tunnel_netns.h"

namespace {

using namespace std::chrono_literals;
using qv::platform::com::ComPtr;
using qv::platform::com::UniqueBstr;
namespace fs = std::filesystem;

// Waiting helpers shared by both suites below. They poll because the service is a separate process
// that opens its pipes and handles commands in its own time.
class ServiceProgramFixture : public qvtest::ClientFixture {
protected:
    // Links the client to the service once its pipes are there.
    void ConnectWhenReady(std::chrono::milliseconds limit = 30s) {
        // ZR32SC_E_SERVICE_STOPPED is the one result worth retrying, as it is what the client
        // reports until the pipes exist. Any other failure leaves the loop at once and is reported
        // with the log. The assertion is fatal in this function alone, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        auto deadline = std::chrono::steady_clock::now() + limit;
        HRESULT hr = E_FAIL;
        while ((hr = client_->ConnectService()) == ZR32SC_E_SERVICE_STOPPED &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        ASSERT_EQ(hr, S_OK) << LogText();
    }
    ComPtr<IZr32SCConnection> Find(const std::string& name) {
        ComPtr<IZr32SCConnection> found;
        EXPECT_EQ(Connection(name)->QueryInterface(IID_IZr32SCConnection, found.OutVoid()), S_OK);
        return found;
    }
    // Waits until the service has carried out the command (its files are opened without
    // sharing, so the test reads them only once the service is done with them).
    bool ServiceDone(const std::string& command, std::chrono::milliseconds limit = 30s) {
        // The log is read before the deadline is checked, so it is looked at at least once, even
        // with a limit of zero.
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::string log = LogText();
            // The search starts from the last time the command was logged, and "Fin" must come
            // after that point. The end of an earlier command therefore cannot be taken for the
            // end of this one.
            size_t at = log.rfind("SERVICE:{CZRService::OnRecvPipe} Command = " + command);
            if (at != std::string::npos &&
                log.find("SERVICE:{CZRService::OnRecvPipe} Fin", at) != std::string::npos)
                return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
    }
};

// --- the service's core with stand-in adapters and sessions ---

class StandInServiceTest : public ServiceProgramFixture {
protected:
    void StartService() {
        // A test may start the service a second time in the same folder, as the one that kills it
        // does, so the copy has to accept a file that is already there.
        fs::copy_file(qvtest::build::kServicePeerPath, install_ + "/qv_service_peer",
                      fs::copy_options::overwrite_existing);
        // On a restart, emplace destroys the previous child object before it builds the new one.
        process_.emplace(std::vector<std::string>{install_ + "/qv_service_peer", "-d", install_});
        ASSERT_TRUE(process_->Started());
    }
    // The base teardown comes first, while the child object still exists; the process is let go
    // after it.
    void TearDown() override {
        ServiceProgramFixture::TearDown();
        process_.reset();
    }

    std::optional<qvtest::InteractiveChild> process_;
};

TEST_F(StandInServiceTest, StatusConnectAndSettingsGoThroughTheService) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(ConnectWhenReady());
    auto home = Find("home");
    // No session: the service answers DISCONNECTED with NORMAL.
    EXPECT_EQ(home->GetStatus(nullptr), ZR32SC_STATE_DISCONNECTED) << LogText();

    // Its stand-in session ends with a connect error.
    qv::platform::com::ClearErrorInfo();
    // The error information was cleared just before this call, so the description read next must
    // have been set by Connect and not left over from an earlier step.
    EXPECT_EQ(home->Connect(30000, VARIANT_FALSE, nullptr), ZR32SC_E_CONNECTION) << LogText();
    auto info = qv::platform::com::GetErrorInfo();
    EXPECT_EQ(info ? info->description : "", "Connection error");
    UniqueBstr last;
    EXPECT_EQ(home->GetLastInformation(last.Out()), S_OK);
    EXPECT_FALSE(last.Utf8().empty());

    ASSERT_EQ(home->put_UserName(Text("carol@example.com")), S_OK);
    ASSERT_EQ(home->put_Password(Text("new secret")), S_OK);
    ASSERT_EQ(home->Save(), S_OK);
    // Save can return before the service has written the file, so the test waits for the command
    // to finish before it opens the same file itself.
    ASSERT_TRUE(ServiceDone("SETCONFCONN")) << LogText();
    // A fresh list loaded from disk shows what the service stored, independent of what the client
    // object still holds in memory.
    CConfigConnectionList connections;
    ASSERT_TRUE(connections.Load());
    // This check is fatal because the lines below index the first connection.
    ASSERT_GE(connections.GetConnectionCount(), 1);
    EXPECT_EQ(connections.GetConnectionItem(0)->GetName(), "home");
    EXPECT_EQ(connections.GetConnectionItem(0)->GetUser(), "carol@example.com");
    EXPECT_EQ(connections.GetConnectionItem(0)->GetPassword(), "new secret");

    ComPtr<IZr32SCSystem> system;
    ASSERT_EQ(client_->QueryInterface(IID_IZr32SCSystem, system.OutVoid()), S_OK);
    ASSERT_EQ(system->put_LocalProxyHost(Text("proxy.example")), S_OK);
    ASSERT_EQ(system->put_LocalProxyPort(3128), S_OK);
    ASSERT_EQ(system->SaveConfiguration(), S_OK);
    // The system settings go by a different command and into the user file, so this wait looks for
    // SETCONFUSER.
    ASSERT_TRUE(ServiceDone("SETCONFUSER")) << LogText();
    CConfigUser user;
    ASSERT_TRUE(user.Load());
    EXPECT_EQ(user.GetProxyInfo()->GetProxyHost(), "proxy.example");
    EXPECT_EQ(user.GetProxyInfo()->GetProxyPort(), 3128);
    // Passwords reach neither log.
    EXPECT_EQ(LogText().find("new secret"), std::string::npos);
}

TEST_F(StandInServiceTest, KillingTheServiceLosesEveryConnectionOnceAndARestartComesBack) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(ConnectWhenReady());
    auto home = Find("home");
    EXPECT_EQ(home->GetStatus(nullptr), ZR32SC_STATE_DISCONNECTED);

    // SIGKILL cannot be caught, so the service gets no chance to announce its end; the client has
    // to notice the broken link itself. Wait then makes sure the process is gone before events are
    // read.
    process_->Kill(SIGKILL);
    process_->Wait();
    // The answer to the status request may still be queued before it: one 48, then nothing.
    uint32_t code = Take().code;
    if (code == ZR32SC_EVENT_DISCONNECTED) code = Take().code;
    EXPECT_EQ(code, ZR32SC_EVENT_SERVICE_LOST);
    EXPECT_EQ(Take(500).code, 0u);
    // A single event stands for the loss, yet the state of each connection must change, including
    // those this test never used.
    for (const char* name : {"home", "office", "接続"})
        EXPECT_EQ(Connection(name)->GetState(), ZR32SC_STATE_SERVICE_LOST);
    // With the service gone the command cannot be sent, so Connect fails with the send error
    // instead of a connection error.
    EXPECT_EQ(home->Connect(0, VARIANT_FALSE, nullptr), ZR32SC_E_SEND);

    // The same client and the same connection object are used again after the restart, which shows
    // that neither has to be recreated.
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(ConnectWhenReady());
    EXPECT_EQ(home->GetStatus(nullptr), ZR32SC_STATE_DISCONNECTED) << LogText();
}

TEST_F(StandInServiceTest, ShutdownEndsTheServiceInConsoleMode) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(ConnectWhenReady());
    ComPtr<IZr32SCSystem> system;
    ASSERT_EQ(client_->QueryInterface(IID_IZr32SCSystem, system.OutVoid()), S_OK);
    // The exit code shows that the process ended by itself in an orderly way, and the client then
    // reports the lost service just as it does after a kill.
    EXPECT_EQ(system->Shutdown(), S_FALSE);
    EXPECT_EQ(process_->Wait(30s), 0) << LogText();
    EXPECT_EQ(Take().code, ZR32SC_EVENT_SERVICE_LOST);
}

// --- the built qvservice and the test peer, in network namespaces ---

class RealServiceNetnsTest : public ServiceProgramFixture {
protected:
    // The order matters: Configure reads the broker address from net_, so the network and its
    // adapter are set up before the base setup runs. GoogleTest calls TearDown even after a skip
    // or a fatal failure here, so the members may still be empty by then.
    void SetUp() override {
        if (auto why = qvtest::TunnelNetns::Unavailable()) GTEST_SKIP() << *why;
        resolv_.emplace("QUVONET_RESOLV_CONF", folders_.root() + "/resolv.conf");
        qvtest::WriteFileBytes(folders_.root() + "/resolv.conf", "");
        std::string why;
        net_ = qvtest::TunnelNetns::Create(qvtest::TunnelNetns::DefaultPeerConfig(), &why);
        ASSERT_TRUE(net_) << why;
        ASSERT_TRUE(net_->StartAdapter("qvdrv", &why)) << why;
        ServiceProgramFixture::SetUp();
    }
    void Configure(qvtest::SampleConfig& config) override {
        qvtest::SampleConnection home;
        home.name = "home";
        home.broker = net_->BrokerUri();
        home.encryption = false;
        config.connections = {home};
        // This is the same name that SetUp gives to StartAdapter, which ties the configured
        // connection to that adapter.
        config.hardwareId = "qvdrv";
    }
    void TearDown() override {
        ServiceProgramFixture::TearDown();
        // The program is ended before net_ is released, because it runs inside the client
        // namespace. The check covers a test that stopped before StartService.
        if (service_program_) service_program_->Terminate();
        service_program_.reset();
        net_.reset();
    }
    // The built programs linked into the installation, and qvservice -d on it in the
    // client namespace.
    void StartService() {
        // The iterator visits a directory before its contents, so each folder exists by the time
        // its files are linked. Files already in the installation are kept. Hard links need both
        // folders on one file system; otherwise the call throws.
        for (const auto& entry : fs::recursive_directory_iterator(qvtest::build::kProgramDir)) {
            fs::path target = fs::path(install_) / fs::relative(entry.path(), qvtest::build::kProgramDir);
            if (entry.is_directory())
                fs::create_directories(target);
            else if (!fs::exists(target))
                fs::create_hard_link(entry.path(), target);
        }
        service_program_.emplace(net_->InClient({install_ + "/qvservice", "-d"}));
        ASSERT_TRUE(service_program_->Started());
    }

    std::optional<qvtest::ScopedEnv> resolv_;
    std::unique_ptr<qvtest::TunnelNetns> net_;
    std::optional<drvhost_test::ChildProcess> service_program_;
};

TEST_F(RealServiceNetnsTest, ConnectMakesTheServiceConnectToThePeerAndTheLibrarySeesConnected) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(ConnectWhenReady(30s));
    auto home = Find("home");
    UniqueBstr address;
    // The address is returned by Connect itself, and the peer's transcript is printed beside the
    // log on failure, so that both ends of the connection can be compared.
    EXPECT_EQ(home->Connect(60000, VARIANT_FALSE, address.Out()), S_OK)
        << LogText() << net_->peer().RawTranscript();
    EXPECT_EQ(address.Utf8(), qvtest::tunnel_netns::kClientAddress);
    UniqueBstr status;
    EXPECT_EQ(home->GetStatus(status.Out()), ZR32SC_STATE_CONNECTED);
    EXPECT_EQ(status.Utf8(), qvtest::tunnel_netns::kClientAddress);
    UniqueBstr information;
    EXPECT_EQ(home->GetLastInformation(information.Out()), S_OK);
    // The text is the connected message with its placeholder filled by the same address that
    // Connect and GetStatus returned.
    EXPECT_EQ(information.Utf8(), std::string("Connected to the virtual network. Address: ") +
                                      qvtest::tunnel_netns::kClientAddress);

    EXPECT_EQ(home->Disconnect(30000), S_OK) << LogText();
    EXPECT_EQ(home->GetStatus(nullptr), ZR32SC_STATE_DISCONNECTED);
}

}  // namespace
