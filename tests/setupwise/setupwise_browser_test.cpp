// The wizard as a person meets it: its page in headless Chromium, the person's clicks,
// and a system of the test's making that answers the checks and the installation with
// each result the installer can give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "common/config_connection_list.h"
#include "common/config_zr_client.h"
#include "installer/setupwise/setupwise_dlg.h"
#include "platform/base/paths.h"
#include "platform/locale/ui_language.h"
#include "platform/ui/scripted_prompt.h"
#include "tests/html/browser.h"
#include "tests/html/modal_thread.h"
#include "tests/html/page_client.h"
#include "tests/html/shared_browser.h"
#include "tests/setupwise/fake_system.h"
#include "tests/setupwise/report_server.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
using qv::platform::HtmlDialog;

// The tests here share one browser; SetUp borrows it and TearDown makes it leave the page without
// closing it.
qvtest::SharedBrowser* const shared = qvtest::SharedBrowser::Register();

const std::string kShots = qvtest::build::kTestOutputDir;

// A JavaScript condition for WaitFor: Shown("error") gives document.body.dataset.page === 'error'.
// The name goes between single quotes as it is, so it must hold none.
std::string Shown(const std::string& page) { return "document.body.dataset.page === '" + page + "'"; }

// Runs the real dialog against a FakeSystem. Start builds the dialog, runs its modal loop on a
// second thread and opens the address the host's opener delivers; the test thread then clicks in
// the browser, and End collects the dialog's code. A test sets the fields of system_ before Start,
// and reads Calls afterwards to see what the wizard asked of the system.
class SetupwiseBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (shared->Missing())
            GTEST_SKIP() << "no headless browser here (" << shared->Why()
                         << "); scripts/setup.sh installs it";
        browser_ = shared->Get();
        ASSERT_TRUE(browser_) << shared->Why();
        system_.programFiles = dir_.Sub("opt");
        system_.temp = dir_.Sub("tmp");
        system_.current = dir_.Sub("setup");
        qv::platform::SetUserPrompt(prompt_);
    }

    void TearDown() override {
        // browser_ is still null when SetUp skipped the test. The user prompt is shared by the
        // whole process, so it is taken back here.
        if (browser_) browser_->Leave();
        qv::platform::SetUserPrompt(nullptr);
    }

    // The wizard in the language LANG names, on its own user-interface thread, with its
    // page open in the browser at the agreement.
    void Start(const std::string& lang = "en_US.UTF-8") {
        // LC_ALL and LC_MESSAGES take precedence over LANG, so both are emptied for LANG to
        // decide. The language is read while these are in scope, when the dialog is built; the old
        // values come back when Start returns.
        qvtest::ScopedEnv all("LC_ALL", ""), messages("LC_MESSAGES", ""), language("LANG", lang);
        dialog_ = std::make_unique<CSetupwiseDlg>(system_, qv::platform::UserInterfaceLanguage(), host_);
        run_ = std::make_unique<qvtest::ModalThread>(
            [this](qv::platform::EventLoop& loop) { return dialog_->DoModal(loop); });
        auto url = url_.get_future();
        ASSERT_EQ(url.wait_for(60s), std::future_status::ready);
        // A promise delivers one value and gives out one future, so the next Start needs a new
        // one. The future taken above keeps the address already delivered.
        url_ = {};
        ASSERT_TRUE(browser_->Open(url.get())) << browser_->LastError();
        ASSERT_TRUE(browser_->WaitFor(Shown("agreement"))) << browser_->LastError();
    }

    // Ready for another run of the wizard in the same test.
    void Again() {
        // Reset comes before SetUp, which fills in the folders again. The earlier run must have
        // ended, because the next Start destroys the old dialog when it assigns the new one; the
        // tests therefore call End before Again.
        system_.Reset();
        SetUp();
    }

    // A failed ASSERT leaves this helper but not the test that called it, so the test's later
    // checks still run and may fail as well.
    void ClickAndWaitFor(const std::string& id, const std::string& page) {
        ASSERT_TRUE(browser_->Click(id)) << browser_->LastError();
        ASSERT_TRUE(browser_->WaitFor(Shown(page))) << browser_->LastError();
    }

    // An empty result equals no dialog code, so a run that gives none fails the caller's EXPECT_EQ
    // instead of hanging the test.
    std::optional<intptr_t> End() { return run_->Result(60s); }

    // String() turns whatever the expression gives into text, so a boolean comes back as "true" or
    // "false" and get<std::string> fits. A failure comes back as text too, and the caller's
    // comparison then fails with the browser's error in its message.
    std::string Eval(const std::string& expression) {
        auto value = browser_->Eval("return String(" + expression + ");");
        return value ? value->get<std::string>() : "(failed: " + browser_->LastError() + ")";
    }
    std::string Heading(const std::string& page) {
        return Eval("document.querySelector('#page_" + page + " h1').textContent");
    }
    // Looks at the element's own hidden property, not at its parents. A failed evaluation also
    // counts as not visible, since its text is not "true".
    bool Visible(const std::string& id) {
        return Eval("!document.getElementById('" + id + "').hidden") == "true";
    }

    void Screenshot(const std::string& name) {
        ASSERT_TRUE(browser_->Screenshot(kShots + "/" + name + ".png")) << browser_->LastError();
    }

    // Compares the start of the call, so "InstallProduct" matches whichever package was installed,
    // while a longer prefix pins the arguments too.
    bool Called(const std::string& prefix) {
        for (const auto& call : system_.Calls())
            if (call.rfind(prefix, 0) == 0) return true;
        return false;
    }

    // The installed program's configuration, with the control server the report goes to.
    void WriteInstalledConfiguration(const std::string& ctrlServer) {
        // The folder must be the one the wizard looks in under programFiles, so this runs after
        // SetUp has set that path and before Start. The connection list is saved empty; with no
        // first connection on IPv6, the report goes to the plain control server address set here.
        const std::string folder = system_.programFiles + "/Quvo/Quvonet";
        ASSERT_TRUE(qv::platform::CreateDirectories(folder));
        CConfigZRClient client;
        client.SetFileName(folder + "/qvclient.dat");
        client.GetServerInfo()->SetCtrlServer(ctrlServer);
        ASSERT_TRUE(client.Save());
        CConfigConnectionList connections;
        connections.SetFileName(folder + "/connection.dat");
        ASSERT_TRUE(connections.Save());
    }

    qvtest::IsolatedFolders folders_;
    qvtest::TempDir dir_;
    qvtest::Browser* browser_ = nullptr;
    std::shared_ptr<qv::platform::ScriptedPrompt> prompt_ = std::make_shared<qv::platform::ScriptedPrompt>();
    setupwisetest::FakeSystem system_;
    std::promise<std::string> url_;
    // Stands in for launching a browser: the address goes to Start through url_. A second call in
    // the same run would throw, as the promise is already satisfied.
    qv::platform::HtmlDialogHost host_{{.opener = [this](const std::string& url, const auto&) {
        url_.set_value(url);
        return qv::platform::Status();
    }}};
    // Declared after what they use, so they are destroyed first: run_ holds a lambda that calls
    // dialog_, and dialog_ was built from system_ and host_.
    std::unique_ptr<CSetupwiseDlg> dialog_;
    std::unique_ptr<qvtest::ModalThread> run_;
};

// One run of the wizard: the language and the installer's answer going in, then the headings,
// error text and log button expected on the page.
struct ResultCase {
    const char* lang;
    uint32_t result;
    bool installed;  // the product is found installed before the installer runs
    const char* agreement;
    const char* page;
    const char* heading;
    const char* text;  // the error page's text
    bool logButton;
};

// Among the error rows 1602 is the one without a log button. 1605 has no text of its own and shows
// as "Error:1605". In the row with installed set, the result 0 plays no part, because the wizard
// stops before the installer. The zh_TW and zh_HK rows expect the same agreement and error
// headings as zh_CN, and "C" expects English.
const ResultCase kResultCases[] = {
    {"en_US.UTF-8", 0, false, "Agreement", "ownerfinish", "Install finished.", "", false},
    {"zh_CN.UTF-8", 0, false, "软件许可协议", "ownerfinish", "安装完成", "", false},
    {"ja_JP.UTF-8", 0, false, "利用規約", "ownerfinish", "インストールが完了しました", "", false},
    {"en_US.UTF-8", 2, false, "Agreement", "error", "Failed to install.", "Install Package not found.", true},
    {"zh_TW.UTF-8", 1619, false, "软件许可协议", "error", "安装失败", "没有找到安装文件.", true},
    {"zh_HK.UTF-8", 1602, false, "软件许可协议", "error", "安装失败", "卸载已被取消", false},
    {"ja_JP.UTF-8", 1603, false, "利用規約", "error", "インストールに失敗しました",
     "問題が発生しました。詳細はログを参照してください。", true},
    {"zh_CN.UTF-8", 1633, false, "软件许可协议", "error", "安装失败",
     "在本机的OS上面，Quvo服务无法正常运行。", true},
    {"en_GB.UTF-8", 0, true, "Agreement", "error", "Failed to install.",
     "Another version of the client is installed.", true},
    {"ja_JP.UTF-8", 1605, false, "利用規約", "error", "インストールに失敗しました", "Error:1605", true},
    {"C", 1603, false, "Agreement", "error", "Failed to install.",
     "A problem occured. See the log for detail.", true},
};

TEST_F(SetupwiseBrowserTest, EachInstallerResultShowsItsPageAndTextInTheUsersLanguage) {
    for (const auto& c : kResultCases) {
        SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.result) +
                     (c.installed ? " installed" : ""));
        system_.installResult = c.result;
        system_.installed = c.installed;
        Start(c.lang);
        EXPECT_EQ(Heading("agreement"), c.agreement);
        ClickAndWaitFor("btnAgree", c.page);
        EXPECT_EQ(Heading(c.page), c.heading);
        // A product found installed must keep the installer from running at all; in the other rows
        // it runs, whatever it then returns.
        EXPECT_EQ(Called("InstallProduct"), !c.installed);
        if (std::string(c.page) == "error") {
            EXPECT_EQ(Eval("document.getElementById('errmsg').value"), c.text);
            EXPECT_EQ(Visible("btnLog"), c.logButton);
            // The adapter defaults belong to a successful installation, so a failed one must leave
            // them alone.
            EXPECT_FALSE(Called("SetAdapterTcpipDefaults"));
            ASSERT_TRUE(browser_->Click("btnCancel4"));
            EXPECT_EQ(End(), HtmlDialog::kCancel);
        } else {
            EXPECT_TRUE(Called("SetAdapterTcpipDefaults"));
            ASSERT_TRUE(browser_->Click("btnClose"));
            EXPECT_EQ(End(), HtmlDialog::kOk);
        }
        // The browser leaves the finished wizard's page before the next row starts a new dialog.
        ASSERT_TRUE(browser_->Leave());
        Again();
    }
}

TEST_F(SetupwiseBrowserTest, TheInstallationRunsWithItsLogAndPackageWhileTheRunningPageShows) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Holds the installation open so that the running page can be looked at. If an ASSERT ends the
    // test early, the destroyed promise makes the future ready and the installation goes on; the
    // 120 s are a further limit.
    system_.duringInstall = [released] { released.wait_for(120s); };
    Start();
    Screenshot("setupwise_agreement_en");
    ASSERT_TRUE(browser_->Click("btnAgree"));
    ASSERT_TRUE(browser_->WaitFor(Shown("running"))) << browser_->LastError();
    // complete is also true for an image that failed to load, whose naturalWidth is 0; the width
    // of 48 shows that the picture really arrived.
    ASSERT_TRUE(
        browser_->WaitFor("document.getElementById('img_running').complete && "
                          "document.getElementById('img_running').naturalWidth === 48"));
    Screenshot("setupwise_running");
    release.set_value();
    ASSERT_TRUE(browser_->WaitFor(Shown("ownerfinish"))) << browser_->LastError();
    Screenshot("setupwise_finish_en");
    ASSERT_TRUE(browser_->Click("btnClose"));
    EXPECT_EQ(End(), HtmlDialog::kOk);
    const std::string log = dir_.Sub("tmp") + "/kelvo_inst_log.txt";
    // Compares the whole list, so an extra call or another order fails as well. The log is
    // switched on before the package is installed, and the adapter defaults and startup entry
    // follow it. The entry is there because the check box starts out checked.
    EXPECT_EQ(system_.Calls(), (std::vector<std::string>{
                                   "CheckOS",
                                   "SetInstallUiLevel 35",
                                   "EnableInstallLog 6 " + log + " append",
                                   "IsProductInstalled {8BEF9B6A-BB6D-42E2-9426-129BB0A62FDC}",
                                   "InstallProduct " + dir_.Sub("setup") + "/QuvoPack64.deb",
                                   "SetAdapterTcpipDefaults",
                                   "AddStartupShortcut " + dir_.Sub("opt") + "/Quvo/Quvonet/qvapp",
                               }));
}

TEST_F(SetupwiseBrowserTest, AThirtyTwoBitSystemGetsItsOwnPackageAndProduct) {
    system_.is64 = false;
    // A failing result leads to the error page, which has the log button needed below.
    system_.installResult = 1603;
    Start();
    ClickAndWaitFor("btnAgree", "error");
    EXPECT_TRUE(Called("IsProductInstalled {32617518-18E5-49CD-9059-0A155FBE6640}"));
    EXPECT_TRUE(Called("InstallProduct " + dir_.Sub("setup") + "/QuvoPack32.deb"));
    // The log button opens the installer's log for the person.
    ASSERT_TRUE(browser_->Click("btnLog"));
    ASSERT_TRUE(browser_->Click("btnCancel4"));
    EXPECT_EQ(End(), HtmlDialog::kCancel);
    EXPECT_TRUE(Called("OpenLog " + dir_.Sub("tmp") + "/kelvo_inst_log.txt"));
}

TEST_F(SetupwiseBrowserTest, AnUnsupportedSystemEndsOnItsPageWithoutInstalling) {
    // Codes the wizard turns away. Code 14, in the tests below, passes this check and goes on to
    // the IPv6 probe.
    for (int code : {0, 11, 15, 18}) {
        SCOPED_TRACE(code);
        system_.osCode = code;
        Start("ja_JP.UTF-8");
        ClickAndWaitFor("btnAgree", "oserror");
        EXPECT_EQ(Eval("document.querySelector('#page_oserror .message').textContent"),
                  "本PCのOSはサポートしていません。");
        if (code == 11) Screenshot("setupwise_oserror_ja");
        ASSERT_TRUE(browser_->Click("btnCancel3"));
        EXPECT_EQ(End(), HtmlDialog::kCancel);
        // The check is the one call made: no log is set up and no product is looked up.
        EXPECT_EQ(system_.Calls(), std::vector<std::string>{"CheckOS"});
        ASSERT_TRUE(browser_->Leave());
        Again();
    }
}

TEST_F(SetupwiseBrowserTest, MissingIPv6IsInstalledFirstWhenThePersonAsks) {
    system_.osCode = 14;
    // With code 14 the probe's answer chooses the way: 2 leads to the v6error page, while 0, in
    // the next test, goes straight to the installation.
    system_.probe = 2;
    Start("zh_CN.UTF-8");
    ClickAndWaitFor("btnAgree", "v6error");
    EXPECT_EQ(Eval("document.querySelector('#page_v6error .message').textContent"),
              "要使用Quvo软件需要安装IPv6协议。要安装该软件，请选择“安装”。如果不安装，请选择“取消”。");
    EXPECT_EQ(Eval("document.getElementById('btnV6Inst').textContent"), "安装");
    Screenshot("setupwise_v6error_zh");
    // Nothing may be installed until the person has chosen on this page.
    EXPECT_FALSE(Called("InstallProduct"));
    ClickAndWaitFor("btnV6Inst", "ownerfinish");
    EXPECT_TRUE(Called("RunCommand ipv6 install"));
    EXPECT_TRUE(Called("InstallProduct"));
    ASSERT_TRUE(browser_->Click("btnClose"));
    EXPECT_EQ(End(), HtmlDialog::kOk);
}

TEST_F(SetupwiseBrowserTest, IPv6OnAnOlderSystemWithItsStackGoesStraightOn) {
    system_.osCode = 14;
    system_.probe = 0;
    Start();
    ClickAndWaitFor("btnAgree", "ownerfinish");
    EXPECT_TRUE(Called("ProbeIPv6"));
    ASSERT_TRUE(browser_->Click("btnClose"));
    EXPECT_EQ(End(), HtmlDialog::kOk);
}

TEST_F(SetupwiseBrowserTest, TheCheckBoxDecidesTheStartupEntry) {
    const std::string program = dir_.Sub("opt") + "/Quvo/Quvonet/qvapp";
    // Cleared: no entry; the start button starts the program for the person.
    Start();
    ClickAndWaitFor("btnAgree", "ownerfinish");
    EXPECT_EQ(Eval("document.getElementById('chkAddToStartup').checked"), "true");
    ASSERT_TRUE(browser_->Click("chkAddToStartup"));
    // The page keeps the box's state in a second element, checkAddToStartup, whose value must
    // follow the click.
    EXPECT_EQ(Eval("document.getElementById('checkAddToStartup').value"), "off");
    ASSERT_TRUE(browser_->Click("btnStart"));
    EXPECT_EQ(End(), HtmlDialog::kOk);
    EXPECT_FALSE(Called("AddStartupShortcut"));
    EXPECT_TRUE(Called("StartProgram " + program + " in " + dir_.Sub("opt") + "/Quvo/Quvonet"));
    ASSERT_TRUE(browser_->Leave());

    // Cleared and checked again: the entry is made; an entry that cannot be made is said.
    Again();
    system_.shortcutMade = false;
    // The answer is queued before the run, because the message box comes up on the wizard's side
    // while this thread waits in End.
    prompt_->QueueBox(qv::platform::BoxResult::kOk);
    Start();
    ClickAndWaitFor("btnAgree", "ownerfinish");
    ASSERT_TRUE(browser_->Click("chkAddToStartup"));
    // The second click brings the box back to checked, so the entry is attempted again.
    ASSERT_TRUE(browser_->Click("chkAddToStartup"));
    ASSERT_TRUE(browser_->Click("btnClose"));
    EXPECT_EQ(End(), HtmlDialog::kOk);
    EXPECT_TRUE(Called("AddStartupShortcut " + program));
    EXPECT_FALSE(Called("StartProgram"));
    // prompt_ is kept across both runs, so one box in all also means that the first run showed
    // none.
    ASSERT_EQ(prompt_->Boxes().size(), 1u);
    EXPECT_EQ(prompt_->Boxes()[0].text, "shortcut create error!");
}

TEST_F(SetupwiseBrowserTest, TheReportReachesTheControlServerBeforeTheFinishPage) {
    setupwisetest::ReportServer server;
    WriteInstalledConfiguration(server.BaseUrl());
    Start();
    ClickAndWaitFor("btnAgree", "ownerfinish");
    std::string request = server.WaitRequest(60s);
    // The base address ends in "/ctl", so the wizard has to add the slash before installReport.do.
    // The space right after "?" shows that the query is empty.
    EXPECT_EQ(request.rfind("GET /ctl/installReport.do? ", 0), 0u) << request;
    ASSERT_TRUE(browser_->Click("btnClose"));
    EXPECT_EQ(End(), HtmlDialog::kOk);
    EXPECT_TRUE(dialog_->ReportDone());
}

TEST_F(SetupwiseBrowserTest, AStalledControlServerStillReachesTheFinishPage) {
    // Declared in the test, so it outlives the dialog_.reset() at the end: the report is then
    // ended from the wizard's side, not by the server closing the connection.
    setupwisetest::ReportServer server(true);
    WriteInstalledConfiguration(server.BaseUrl());
    Start();
    ASSERT_TRUE(browser_->Click("btnAgree"));
    // The wizard first gives the report time to finish, so this wait is set longer by hand.
    ASSERT_TRUE(browser_->WaitFor(Shown("ownerfinish"), 120s)) << browser_->LastError();
    EXPECT_EQ(server.Requests(), 1u);
    EXPECT_TRUE(Called("SetAdapterTcpipDefaults"));
    ASSERT_TRUE(browser_->Click("btnClose"));
    EXPECT_EQ(End(), HtmlDialog::kOk);
    EXPECT_TRUE(dialog_->ReportStarted());
    EXPECT_FALSE(dialog_->ReportDone());
    dialog_.reset();  // the report under way is cut short
}

TEST_F(SetupwiseBrowserTest, TheOptionFileTurnsTheReportOffAndNoConfigurationMeansNoWait) {
    setupwisetest::ReportServer server;
    WriteInstalledConfiguration(server.BaseUrl());
    ASSERT_TRUE(qv::platform::CreateDirectories(dir_.Sub("setup")));
    // The option file goes in system_.current, and the server is up and configured, so no request
    // can be put down to the option alone.
    qvtest::WriteFileBytes(dir_.Sub("setup/Installer.conf"), "InstallReport = off\n");
    Start();
    ClickAndWaitFor("btnAgree", "ownerfinish");
    ASSERT_TRUE(browser_->Click("btnClose"));
    EXPECT_EQ(End(), HtmlDialog::kOk);
    EXPECT_FALSE(dialog_->ReportStarted());
    EXPECT_EQ(server.Requests(), 0u);

    // No installed configuration to read: no report, and nothing is waited for.
    ASSERT_TRUE(browser_->Leave());
    Again();
    // Both folders change after Again, which sets them back. The new current folder has no option
    // file, so the missing configuration is what stops the report here.
    system_.current = dir_.Sub("elsewhere");
    system_.programFiles = dir_.Sub("empty");
    Start();
    ClickAndWaitFor("btnAgree", "ownerfinish");
    ASSERT_TRUE(browser_->Click("btnClose"));
    EXPECT_EQ(End(), HtmlDialog::kOk);
    EXPECT_FALSE(dialog_->ReportStarted());
}

TEST_F(SetupwiseBrowserTest, AReloadedPageComesBackWhereTheWizardIs) {
    system_.installResult = 1633;
    Start();
    ClickAndWaitFor("btnAgree", "error");
    ASSERT_TRUE(browser_->Reload());
    ASSERT_TRUE(browser_->WaitFor(Shown("error"))) << browser_->LastError();
    EXPECT_EQ(Eval("document.getElementById('errmsg').value"),
              "Quvonet doesn't support the OS running on this PC.");
    Screenshot("setupwise_error_en");
    ASSERT_TRUE(browser_->Click("btnCancel4"));
    EXPECT_EQ(End(), HtmlDialog::kCancel);
    // Taken as one copy, so begin and end belong to the same vector. A count of 1 shows that the
    // reload brought the page back without running the installer again.
    const auto calls = system_.Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.rfind("InstallProduct", 0) == 0; }),
              1);
}

TEST_F(SetupwiseBrowserTest, TheAgreementsCancelEndsTheWizard) {
    Start("zh_HK.UTF-8");
    EXPECT_EQ(Eval("document.getElementById('btnCancel1').textContent"), "不同意");
    Screenshot("setupwise_agreement_zh_hk");
    ASSERT_TRUE(browser_->Click("btnCancel1"));
    EXPECT_EQ(End(), HtmlDialog::kCancel);
    // Not even CheckOS was called: the checks start with the agreement, not with the page.
    EXPECT_TRUE(system_.Calls().empty());
}

TEST_F(SetupwiseBrowserTest, ThePageRefusesRequestsWithoutItsCookieOrFromAnotherUser) {
    Start();
    auto page = dialog_->Page();
    ASSERT_TRUE(page);
    auto server = host_.Server();
    ASSERT_TRUE(server);
    const uint16_t port = (*server)->Port();
    const std::string target = qvtest::TargetOf(page->PageUrl());
    // SendHttp is given the right target but no cookie, so knowing the address is not enough to
    // get the page.
    EXPECT_EQ(qvtest::SendHttp(port, {.target = target}).status, 403);
    EXPECT_EQ(qvtest::SendHttp(port, {.target = qvtest::TargetOf(page->OpeningUrl())}).status, 403);  // used
    // Changing the user needs root. It happens in a child process because it cannot be undone,
    // with the group first, since setgid is no longer allowed once root is given up. The child
    // returns 0 when refused with 403, 1 when it could not change user, and 2 for another answer.
    if (::geteuid() == 0) {
        int status = qvtest::RunInChild([&] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 1;
            return qvtest::SendHttp(port, {.target = target}).status == 403 ? 0 : 2;
        });
        EXPECT_EQ(status, 0);
    }
    // The browser's own page must still work after the refused requests.
    ASSERT_TRUE(browser_->Click("btnCancel1"));
    EXPECT_EQ(End(), HtmlDialog::kCancel);
}

}  // namespace
