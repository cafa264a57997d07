// The built qvapp on a desktop session of the test's own, against the built qvservice -d
// with the driver host's adapter and the test peer in network namespaces (root): the
// tray icon that the panel sees shows the connection the service made, a second start
// ends at once, and a close request ends the program in order.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/sca_resources.h"
#include "app/tray_icons.h"
#include "platform/base/text.h"
#include "platform/com/co_create.h"
#include "platform/ui/window_name.h"
#include "tests/app/session_desktop.h"
#include "tests/driver/host/netns.h"
#include "tests/support/build_paths.h"
#include "tests/support/sample_config.h"
#include "tests/support/test_env.h"
#include "tests/support/tunnel_netns.h"

namespace {

using namespace std::chrono_literals;

class QvappProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = qvtest::TunnelNetns::Unavailable()) GTEST_SKIP() << *why;
        qvtest::WriteFileBytes(folders_.root() + "/resolv.conf", "");
        std::string why;
        net_ = qvtest::TunnelNetns::Create(qvtest::TunnelNetns::DefaultPeerConfig(), &why);
        ASSERT_TRUE(net_) << why;
        ASSERT_TRUE(net_->StartAdapter("qvdrv", &why)) << why;
        ASSERT_TRUE(desktop_.Ok());

        // An installation of the built programs: the service connects its one connection at
        // once, as keep-connect asks.
        qvtest::LinkTree(qvtest::build::kProgramDir, install_);
        qvtest::SampleConfig config;
        qvtest::SampleConnection home;
        home.name = "home";
        home.broker = net_->BrokerUri();
        home.encryption = false;
        home.keepConnect = true;
        config.connections = {home};
        config.hardwareId = "qvdrv";
        ASSERT_TRUE(qvtest::WriteSampleConfiguration(install_, config));
        ASSERT_EQ(Register(install_ + "/qvsc.so"), S_OK);
    }

    void TearDown() override {
        app_.reset();
        if (service_) service_->Terminate();
        service_.reset();
        net_.reset();
    }

    // The installation's client library registered into the registry store, as its
    // package does.
    static HRESULT Register(const std::string& path) {
        void* module = ::dlopen(path.c_str(), RTLD_NOW);
        if (!module) return E_FAIL;
        auto* registerServer =
            reinterpret_cast<qv::platform::com::DllRegisterServerFn>(::dlsym(module, "DllRegisterServer"));
        return registerServer ? registerServer() : E_FAIL;
    }

    // qvapp in the client namespace on the test's desktop session.
    std::vector<std::string> Qvapp() const {
        return net_->InClient({"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + desktop_.Address(),
                               "LANG=en_US.UTF-8", "LC_ALL=", install_ + "/qvapp"});
    }

    std::string LogText() {
        auto text =
            qv::platform::Utf16LeToUtf8(qvtest::ReadFileBytes(folders_.documents() + "/Quvo/quvonet.log"));
        return text.value_or("");
    }

    qvtest::IsolatedFolders folders_;
    qvtest::ScopedEnv resolv_{"QUVONET_RESOLV_CONF", folders_.root() + "/resolv.conf"};
    std::string install_ = folders_.root() + "/install";
    std::unique_ptr<qvtest::TunnelNetns> net_;
    qvtest::SessionDesktop desktop_;
    std::optional<drvhost_test::ChildProcess> service_;
    std::optional<drvhost_test::ChildProcess> app_;
};

TEST_F(QvappProgramTest, TheTrayShowsTheConnectionTheServiceMadeAndTheProgramEndsInOrder) {
    service_.emplace(net_->InClient({install_ + "/qvservice", "-d"}));
    ASSERT_TRUE(service_->Started());
    app_.emplace(Qvapp());
    ASSERT_TRUE(app_->Started());

    auto item = desktop_.WaitForItem(60s);
    ASSERT_TRUE(item) << LogText();
    auto connected = LoadTrayIcon(IDI_CONNECTED);
    const std::string connectedText =
        std::string("Connected to the virtual network. Address: ") + qvtest::tunnel_netns::kClientAddress;
    std::optional<qvtest::SessionDesktop::Icon> icon;
    auto deadline = std::chrono::steady_clock::now() + 120s;
    // The icon turns at the connected event; the address's message may come with a later
    // drain of the events, and the tooltip with it.
    do {
        std::this_thread::sleep_for(100ms);
        icon = desktop_.ReadIcon(*item);
    } while ((!icon || icon->argb != connected->argb || icon->tooltip != connectedText) &&
             std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(icon) << LogText();
    EXPECT_EQ(icon->argb, connected->argb) << icon->tooltip << "\n"
                                           << LogText() << net_->peer().RawTranscript();
    EXPECT_EQ(icon->tooltip, connectedText);

    // A second start finds the first and ends at once.
    drvhost_test::ChildProcess second(Qvapp());
    EXPECT_EQ(second.Wait(30s), 0);
    EXPECT_FALSE(app_->Wait(0ms).has_value());

    // The uninstall helper's and the updater's close request: the settings reach the
    // service, which then stops; the program ends with 0.
    std::string why;
    {
        auto inClient = net_->EnterClient(&why);
        ASSERT_TRUE(inClient) << why;
        EXPECT_TRUE(qv::platform::RequestWindowClose(SCA_WINDOW_NAME, 30s));
    }
    EXPECT_EQ(app_->Wait(60s), 0) << LogText();
    EXPECT_EQ(service_->Wait(60s), 0) << LogText();
    // The service and the program write one log; the window's own line may come after the
    // service's, which reads the commands on a thread of its own.
    std::string log = LogText();
    auto destroyed = log.find("<005084>,SCAPP:{CZr32ScaDlg::OnDestory} OnDestroy() is called");
    const std::string savedLine = "SERVICE:{CZRService::OnRecvPipe} Command = SETCONFUSER";
    auto saved = log.find(savedLine);
    auto shutDown = log.find("SERVICE:{CZRService::OnRecvPipe} Command = SHUTDOWN");
    ASSERT_NE(destroyed, std::string::npos) << log;
    ASSERT_NE(saved, std::string::npos) << log;
    ASSERT_NE(shutDown, std::string::npos) << log;
    // The settings are sent once, at the end, before the shut-down command.
    EXPECT_EQ(log.find(savedLine, saved + 1), std::string::npos) << log;
    EXPECT_LT(saved, shutDown);
    EXPECT_NE(log.find("<005083>,SCAPP:{CZr32ScaApp::ExitInstance} ExitInstance() is called", destroyed),
              std::string::npos);
}

}  // namespace
