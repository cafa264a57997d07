// The tray as a person without a panel tray sees it: the tray page in headless Chromium,
// whose menu connects and disconnects the built service's connection to the test peer
// in network namespaces, and whose balloon shows what the service reported.
#include <gtest/gtest.h>

#include <thread>

#include "app/sca_resources.h"
#include "app/zr32_sca_app.h"
#include "app/zr32_sca_dlg.h"
#include "platform/html/tray_page.h"
#include "platform/ui/scripted_prompt.h"
#include "tests/app/sca_app_fixture.h"
#include "tests/app_tray/recording_windows.h"
#include "tests/driver/host/netns.h"
#include "tests/html/browser.h"
#include "tests/html/shared_browser.h"
#include "tests/support/build_paths.h"
#include "tests/support/tunnel_netns.h"

namespace {

using namespace std::chrono_literals;

// One browser for the program, started in the program's own network namespace (where the
// window name and the page server live) once its loopback is up.
qvtest::SharedBrowser* const shared = qvtest::SharedBrowser::Register([]() -> std::optional<std::string> {
    if (::geteuid() != 0) return "needs root for the network namespaces";
    if (!qvtest::NamesArePrivate() || qvtest::RunProgram({"/usr/sbin/ip", "link", "set", "lo", "up"}) != 0)
        return "cannot take a network namespace of its own";
    return std::nullopt;
});

class TrayPageServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        browser_ = shared->Get();
        if (!browser_) GTEST_SKIP() << shared->Why();
        if (auto why = qvtest::TunnelNetns::Unavailable()) GTEST_SKIP() << *why;
        // The client library's registration is a registry store of its own, copied in
        // before the adapter's device is added to it.
        ASSERT_NE(qvtest::QvscModule(), nullptr);
        ASSERT_EQ(qvtest::RegisterQvsc(folders_.state()), S_OK);
        qvtest::WriteFileBytes(folders_.root() + "/resolv.conf", "");
        std::string why;
        net_ = qvtest::TunnelNetns::Create(qvtest::TunnelNetns::DefaultPeerConfig(), &why);
        ASSERT_TRUE(net_) << why;
        ASSERT_TRUE(net_->StartAdapter("qvdrv", &why)) << why;

        // An installation of the built programs with one connection that waits for the person.
        qvtest::LinkTree(qvtest::build::kProgramDir, install_);
        qvtest::SampleConfig config;
        qvtest::SampleConnection home;
        home.name = "home";
        home.broker = net_->BrokerUri();
        home.encryption = false;
        config.connections = {home};
        ASSERT_TRUE(qvtest::WriteSampleConfiguration(install_, config));
        qv::platform::SetUserPrompt(prompt_);
        service_.emplace(net_->InClient({install_ + "/qvservice", "-d"}));
        ASSERT_TRUE(service_->Started());
    }

    void TearDown() override {
        if (app_) app_->ExitInstance();
        app_.reset();
        tray_.reset();
        if (service_ && !service_->Wait(30s)) service_->Terminate();
        service_.reset();
        net_.reset();
        qv::platform::SetUserPrompt(nullptr);
    }

    // The program with its tray page; the page opens in the test's browser.
    void StartTray() {
        tray_ = std::make_unique<qv::platform::TrayPage>(loop_, host_);
        ScaEnvironment environment;
        environment.tray = tray_.get();
        environment.launcher = &launcher_;
        environment.serviceProcessRuns = [] { return true; };
        environment.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
        environment.clock = &qv::platform::SteadyClock::System();
        environment.windows = &windows_;
        app_ = std::make_unique<CZr32ScaApp>(loop_);
        ASSERT_TRUE(app_->InitInstance({install_, environment})) << LogText();
        ASSERT_FALSE(url_.empty());
        ASSERT_TRUE(browser_->Open(url_)) << browser_->LastError();
        // The page's values come from the program's loop once the page said hello.
        ASSERT_TRUE(PageShows("document.getElementById('shown').value === '1'")) << browser_->LastError();
    }

    // Runs the program's loop until the page shows what the expression asks for.
    bool PageShows(const std::string& expression, std::chrono::seconds limit = 120s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            loop_.RunUntilIdle();
            auto value = browser_->Eval("return Boolean(" + expression + ");");
            if (value && value->is_boolean() && value->get<bool>()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::string PageText(const std::string& id) {
        auto text = browser_->Text(id);
        return text.value_or("");
    }

    // The person opens the icon's menu and picks an item.
    void Pick(uint32_t command) {
        ASSERT_TRUE(
            browser_->Eval("document.getElementById('iconBox').dispatchEvent(new MouseEvent('contextmenu', "
                           "{bubbles: true}));"
                           "return true;"));
        std::string item =
            "document.querySelector('#menu button[data-command=\"" + std::to_string(command) + "\"]')";
        ASSERT_TRUE(
            PageShows("!document.getElementById('menu').hidden && " + item + " && !" + item + ".disabled"))
            << LogText();
        Screenshot("tray_menu_" + std::to_string(command));
        ASSERT_TRUE(browser_->Eval(item + ".click(); return true;"));
    }

    std::string LogText() {
        auto text =
            qv::platform::Utf16LeToUtf8(qvtest::ReadFileBytes(folders_.documents() + "/Quvo/quvonet.log"));
        return text.value_or("");
    }

    void Screenshot(const std::string& name) {
        EXPECT_TRUE(browser_->Screenshot(std::string(qvtest::build::kTestOutputDir) + "/" + name + ".png"));
    }

    qvtest::Browser* browser_ = nullptr;
    qvtest::IsolatedFolders folders_;
    qvtest::ScopedEnv resolv_{"QUVONET_RESOLV_CONF", folders_.root() + "/resolv.conf"};
    qvtest::ScopedEnv lang_{"LANG", "en_US.UTF-8"};
    qvtest::ScopedEnv lcAll_{"LC_ALL", ""};
    std::string install_ = folders_.root() + "/install";
    std::unique_ptr<qvtest::TunnelNetns> net_;
    std::optional<drvhost_test::ChildProcess> service_;
    std::string url_;
    qv::platform::HtmlDialogHost host_{{.opener = [this](const std::string& url, const auto&) {
        url_ = url;
        return qv::platform::Status();
    }}};
    qv::platform::EventLoop loop_;
    std::unique_ptr<qv::platform::TrayPage> tray_;
    qvtest::FakeLauncher launcher_;
    qvtest::RecordingWindows windows_;
    std::shared_ptr<qv::platform::ScriptedPrompt> prompt_ = std::make_shared<qv::platform::ScriptedPrompt>();
    std::unique_ptr<CZr32ScaApp> app_;
};

TEST_F(TrayPageServiceTest, TheMenuConnectsAndDisconnectsTheServiceAndTheBalloonSaysSo) {
    StartTray();
    const std::string connectedText =
        std::string("Connected to the virtual network. Address: ") + qvtest::tunnel_netns::kClientAddress;
    EXPECT_TRUE(PageShows("document.getElementById('tooltip').textContent !== ''")) << LogText();
    Screenshot("tray_disconnected");

    Pick(ID_MENU_CONNECT);
    ASSERT_TRUE(PageShows("document.getElementById('tooltip').textContent === '" + connectedText + "'"))
        << PageText("tooltip") << "\n"
        << LogText() << net_->peer().RawTranscript();
    // The service's information came as balloons titled with the connection's name.
    EXPECT_TRUE(PageShows("!document.getElementById('balloon').hidden"));
    EXPECT_EQ(PageText("balloonTitle"), "home");
    EXPECT_FALSE(PageText("balloonText").empty());
    EXPECT_NE(std::find(windows_.opened.begin(), windows_.opened.end(),
                        std::string("connected ") + qvtest::tunnel_netns::kClientAddress),
              windows_.opened.end());
    Screenshot("tray_connected");

    Pick(ID_MENU_DISCONNECT);
    ASSERT_TRUE(PageShows(
        "document.getElementById('tooltip').textContent === 'Disconnected from the virtual network.'"))
        << PageText("tooltip") << "\n"
        << LogText();
    Screenshot("tray_disconnected_again");
}

}  // namespace
