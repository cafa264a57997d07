// The wizard's tables and the parts it works with apart from its page: the language and
// caption, the page for each installer result, the option file, the install report and
// the one-installer-at-a-time lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/html/html_script.h"
#include "app/web/http_check_action.h"
#include "common/config_connection_list.h"
#include "common/config_zr_client.h"
#include "installer/os_check_action.h"
#include "installer/setupwise/html_script.h"
#include "installer/setupwise/install_options.h"
#include "installer/setupwise/install_report.h"
#include "installer/setupwise/install_result.h"
#include "installer/setupwise/local_system.h"
#include "installer/setupwise/setupwise_app.h"
#include "installer/setupwise/setupwise_language.h"
#include "platform/base/named_mutex.h"
#include "platform/ui/scripted_prompt.h"
#include "tests/html/page_client.h"
#include "tests/setupwise/fake_system.h"
#include "tests/setupwise/report_server.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;

// 1028 and 3076 share one page language. 2057, 4100 and 0 come out as "en" like 1033, so an id
// without a page language of its own still gets a page.
TEST(SetupwiseLanguageTest, TheUserInterfaceLanguageChoosesThePageLanguage) {
    struct Case {
        uint16_t id;
        const char* lang;
    };
    const Case cases[] = {{1028, "zh-hk"}, {3076, "zh-hk"}, {1041, "ja"}, {2052, "zh-cn"},
                          {1033, "en"},    {2057, "en"},    {4100, "en"}, {0, "en"}};
    for (const auto& c : cases) EXPECT_EQ(SetupwiseLanguage(c.id), c.lang) << c.id;
}

// An empty caption is a valid answer here, given for languages that do have a page, such as 1033
// and 1041.
TEST(SetupwiseLanguageTest, TheCaptionComesOnlyInTheLanguageTheProgramCarriesIt) {
    EXPECT_EQ(SetupwiseCaption(2052), "安装Quvo");
    EXPECT_EQ(SetupwiseCaption(1033), "");
    EXPECT_EQ(SetupwiseCaption(1041), "");
}

// The second field is empty for success, the name of a text for a known result, or the finished
// message for others. 4294967295 is the largest uint32_t and checks that the number is written
// unsigned, not as -1.
TEST(InstallResultTest, EachResultHasItsPage) {
    struct Case {
        uint32_t result;
        InstallResultPage page;
    };
    const Case cases[] = {
        {0, {"ownerfinish", std::nullopt}},
        {2, {"error", "ER_PKG_NOTFOUND"}},
        {1619, {"error", "ER_PKG_NOTFOUND"}},
        {1602, {"error", "ER_CANCELED"}},
        {1603, {"error", "ER_FAILURE"}},
        {1633, {"error", "ER_UNSUP_PLATFORM"}},
        {1638, {"error", "ER_PRODUCT_VERSION"}},
        {1605, {"error", "Error:1605"}},
        {4294967295u, {"error", "Error:4294967295"}},
    };
    for (const auto& c : cases) EXPECT_EQ(PageForInstallResult(c.result), c.page) << c.result;
}

// Three things must hold in the first line: the name InstallReport, an "=", and "off" in lower
// case after it. "off=InstallReport" has all the pieces but in the wrong order, so the report
// stays on. Blanks around the "=" do no harm, and neither does a CR LF after "off".
TEST(InstallOptionsTest, OnlyAFirstLineWithInstallReportAndOffAfterItsEqualsSignTurnsTheReportOff) {
    struct Case {
        const char* text;
        bool enabled;
    };
    const Case cases[] = {
        {"InstallReport = off", false},
        {"InstallReport=off\r\nmore", false},
        {"InstallReport=Off", true},  // the comparison keeps the case
        {"Report=off", true},
        {"InstallReport off", true},  // no "="
        {"InstallReport=on", true},
        {"off=InstallReport", true},    // "off" stands before the "="
        {"\nInstallReport=off", true},  // only the first line counts
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(InstallReportEnabledBy(c.text), c.enabled) << c.text;

    qvtest::TempDir dir;
    // Without an Installer.conf in the folder the report is on; the file can only be seen to
    // matter once it is written below.
    EXPECT_TRUE(InstallReportEnabled(dir.path()));
    qvtest::WriteFileBytes(dir.Sub("Installer.conf"), "InstallReport = off\n");
    EXPECT_FALSE(InstallReportEnabled(dir.path()));
}

// The address comes back with one slash at its end: "/c" gains one and "/c/" keeps its own. With
// no connection in the list the plain address is used.
TEST(InstallReportTest, TheControlServerIsTheIPv6OneOnlyWhenTheFirstConnectionUsesIPv6) {
    qvtest::IsolatedFolders folders;
    CConfigZRClient client;
    client.GetServerInfo()->SetCtrlServer("https://ctl.example/c");
    client.GetServerInfo()->SetCtrlServerV6("https://ctl6.example/c/");
    CConfigConnectionList connections;
    EXPECT_EQ(InstallReportBaseUrl(client, connections), "https://ctl.example/c/");  // no connection yet
    connections.AddConnectionItem()->SetV6Conn(false);
    EXPECT_EQ(InstallReportBaseUrl(client, connections), "https://ctl.example/c/");
    connections.GetConnectionItem(0)->SetV6Conn(true);
    // A second connection without IPv6 changes nothing, because the first one decides.
    connections.AddConnectionItem()->SetV6Conn(false);
    EXPECT_EQ(InstallReportBaseUrl(client, connections), "https://ctl6.example/c/");
}

TEST(InstallReportTest, TheReportIsOneRequestWithItsQueryInTheAddressAndNoBody) {
    setupwisetest::ReportServer server;
    CInstallReport report;
    EXPECT_FALSE(report.Started());
    // Start gets the base address with its closing slash, the form InstallReportBaseUrl returns,
    // and the report's name is put after it.
    report.Start(server.BaseUrl() + "/");
    ASSERT_TRUE(report.WaitDone(60s));
    EXPECT_EQ(report.GetResultCode(), 200);
    std::string request = server.WaitRequest(60s);
    EXPECT_EQ(request.rfind("GET /ctl/installReport.do? HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("User-Agent: QVsa\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("Content-Length"), std::string::npos) << request;
    // The 4 skips the blank line's "\r\n\r\n". The server goes on reading for 200 ms after the
    // head, so a body sent separately would show up here.
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), "") << request;
}

TEST(InstallReportTest, AStalledServerIsLeftBehindAndCutShortWhenTheReportGoes) {
    setupwisetest::ReportServer server(true);
    auto report = std::make_unique<CInstallReport>();
    report->Start(server.BaseUrl());
    // Waits until the server has the request, so that the reset below meets a connection that is
    // open and waiting for its answer, not one still being made.
    ASSERT_FALSE(server.WaitRequest(60s).empty());
    EXPECT_FALSE(report->WaitDone(50ms));
    EXPECT_FALSE(report->Done());
    report.reset();  // joins: the request under way ends
}

TEST(InstallReportTest, AnUnreachableServerEndsTheReport) {
    // The port is taken from a listener that is closed again at once, so nothing should be
    // listening there when the report connects.
    uint16_t port = 0;
    { auto closed = qvtest::ListenOnLoopback(&port); }
    CInstallReport report;
    report.Start("http://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_TRUE(report.WaitDone(60s));
    // The report still counts as done when no answer came; 999 then stands where the HTTP status
    // would be.
    EXPECT_EQ(report.GetResultCode(), 999);
}

TEST(SetupwiseAppTest, ASecondInstallerEndsAtOnceShowingNothing) {
    qvtest::IsolatedFolders folders;
    // The test itself plays the first installer by holding the lock until it ends, so the app
    // below has to find it taken.
    auto held = qv::platform::NamedMutex(SETUPWISE_INSTANCE_LOCK).TryAcquire();
    ASSERT_TRUE(held);
    bool opened = false;
    qv::platform::HtmlDialogHost host({.opener = [&](const std::string&, const auto&) {
        opened = true;
        return qv::platform::Status();
    }});
    setupwisetest::FakeSystem system;
    qv::platform::EventLoop loop;
    CSetupwiseApp app(system, host, 1033);
    // Refused at the lock, before a page is opened or the system is asked anything, which the two
    // checks after this confirm.
    EXPECT_FALSE(app.InitInstance(loop));
    EXPECT_FALSE(opened);
    EXPECT_TRUE(system.Calls().empty());
}

// The installer's check and script caller share their names with the tray program's;
// a program that links both (this one) only links because they are kept apart.
TEST(SetupwiseNamesTest, TheInstallersAndTheTraysClassesOfOneNameLiveInOneProgram) {
    Setupwise::OSCheckAction os("os");
    EXPECT_EQ(os.Check(), 0);
    EXPECT_EQ(os.ToString(), "os=16");
    HTTPCheckAction http("control server", "ctl", "http://192.0.2.1/");
    EXPECT_EQ(http.Report(), "ctl=1&ctl_URL=http://192.0.2.1/");

    qv::platform::SetUserPrompt(std::make_shared<qv::platform::ScriptedPrompt>());
    Setupwise::CHtmlScript wizard;
    ::CHtmlScript tray;
    // Neither caller has been given a page, so both calls fail. The messages differ in the line
    // break after the colon, which shows that each object runs its own class's code and not the
    // other's.
    EXPECT_FALSE(wizard.CallScript("changeUI", {"agreement"}));
    EXPECT_FALSE(tray.CallJScript("changeUI", nullptr));
    EXPECT_EQ(wizard.GetLastError(), "Applicaion script error:NULL pointer");
    EXPECT_EQ(tray.GetLastError(), "Applicaion script error:\nNULL pointer");
    // The prompt is shared by the process and would otherwise stay for the tests that follow.
    qv::platform::SetUserPrompt(nullptr);
}

// The startup entry on this machine, for a program run by the user it works for (root
// without sudo works for itself).
TEST(SetupwiseLocalSystemTest, TheStartupEntryIsMadeOnceAndAnEntryThereStays) {
    qvtest::TempDir home;
    // With the sudo and pkexec ids emptied, the entry is made for the user running the test, even
    // when the tests were started through sudo. XDG_CONFIG_HOME keeps it out of that user's real
    // configuration.
    qvtest::ScopedEnv sudo("SUDO_UID", ""), pkexec("PKEXEC_UID", ""), config("XDG_CONFIG_HOME", home.path());
    CSetupwiseLocalSystem system;
    const std::string entry = home.Sub("autostart/Quvo.desktop");
    ASSERT_TRUE(system.AddStartupShortcut("/opt/Quvo/Quvonet/qvapp"));
    std::string text = qvtest::ReadFileBytes(entry);
    EXPECT_NE(text.find("Exec=\"/opt/Quvo/Quvonet/qvapp\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Path=/opt/Quvo/Quvonet\n"), std::string::npos) << text;

    // Different text is put in the entry so that a rewrite would show. An entry already there
    // counts as success and keeps what its owner wrote.
    qvtest::WriteFileBytes(entry, "[Desktop Entry]\nExec=/somewhere/else\n");
    ASSERT_TRUE(system.AddStartupShortcut("/opt/Quvo/Quvonet/qvapp"));
    EXPECT_EQ(qvtest::ReadFileBytes(entry), "[Desktop Entry]\nExec=/somewhere/else\n");

    // A target that cannot stand in an entry makes none.
    qvtest::TempDir other;
    // A fresh folder, so the entry made above cannot be mistaken for a new one. It is declared
    // after the first override and so is undone before it.
    qvtest::ScopedEnv elsewhere("XDG_CONFIG_HOME", other.path());
    // An entry is read line by line, so the line break in this path would end Exec early and start
    // a line of its own.
    EXPECT_FALSE(system.AddStartupShortcut("/opt/Quvo/Quvonet/qv\napp"));
    EXPECT_FALSE(std::filesystem::exists(other.Sub("autostart/Quvo.desktop")));
}

}  // namespace
