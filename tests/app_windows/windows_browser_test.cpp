// The tray's windows as a person sees them: each page in headless Chromium, filled by
// its dialog from the real client library (qvsc.so against the scripted service).
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "app/config/resource_pages.h"
#include "app/windows/html_info_dlg.h"
#include "app/windows/notice_dlg.h"
#include "app/windows/sca_dialogs.h"
#include "app/windows/status_dlg.h"
#include "app/windows/version_dlg.h"
#include "common/log_output.h"
#include "common/resource_dll.h"
#include "common/resource_module.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/com/co_create.h"
#include "platform/ui/event_loop.h"
#include "tests/app/sca_app_fixture.h"
#include "tests/html/browser.h"
#include "tests/html/modal_thread.h"
#include "tests/html/shared_browser.h"
#include "tests/support/build_paths.h"

namespace {

using namespace std::chrono_literals;
using qv::platform::com::ComPtr;
using qv::platform::com::UniqueBstr;

// The name is markup on purpose: a page that inserted it as HTML would create a b element instead
// of showing the tags.
constexpr const char* kName = "<b>x</b>";
// The complete command as the client sends it, compared byte for byte by the responder below.
constexpr const char* kStatus = "STATUS\r\n<b>x</b>\r\n\r\n";

// Builds one service message: the word, the connection name and each argument on a line of its
// own, then an empty line as the end. Message("DISCONNECTED", {"NORMAL"}) gives three lines and
// the empty one.
std::string Message(const std::string& word, std::vector<std::string> arguments = {}) {
    std::string text = word + "\r\n" + kName + "\r\n";
    for (const auto& argument : arguments) text += argument + "\r\n";
    return text + "\r\n";
}

// Registered during static initialisation, before main runs the tests; SetUp then asks for the
// browser itself.
qvtest::SharedBrowser* const shared = qvtest::SharedBrowser::Register();

class WindowsBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        browser_ = shared->Get();
        // Leaves SetUp early, but TearDown still runs, which is why it has to cope with a client
        // that was never created.
        if (!browser_) GTEST_SKIP() << "no headless browser: " << shared->Why();
        std::filesystem::create_directories(install_);
        config_.connections = {{kName}};
        ASSERT_TRUE(qvtest::WriteSampleConfiguration(install_, config_));
        // The client library fills the service's message numbers from the installation's texts.
        for (const char* language : {"1033", "1041"}) {
            std::filesystem::create_directories(install_ + "/" + language);
            std::filesystem::copy_file(
                std::string(qvtest::build::kSourceDir) + "/res/" + language + "/qvres.dll",
                install_ + "/" + language + "/qvres.dll");
        }
        // The library must be loaded and registered before CoCreateInstance can find its class.
        ASSERT_NE(qvtest::QvscModule(), nullptr);
        ASSERT_EQ(qvtest::RegisterQvsc(folders_.state()), S_OK);
        // Answers only the status command of the one configured connection; any other command gets
        // no messages. The lock is needed because a test may replace the answer while the service
        // is running.
        service_.SetResponder([this](const std::string& command) -> std::vector<std::string> {
            std::lock_guard lock(mutex_);
            return command == kStatus ? statusAnswer_ : std::vector<std::string>{};
        });
        // Started before ConnectService below, so the client has a peer to connect to.
        ASSERT_TRUE(service_.Start());
        ASSERT_EQ(CoCreateInstance(CLSID_Zr32ClientSC, nullptr, CLSCTX_INPROC_SERVER, IID_IZr32ClientSC,
                                   client_.OutVoid()),
                  S_OK);
        // The configuration and language files written above are read from this folder, so they
        // have to be in place before Initialize.
        UniqueBstr folder = UniqueBstr::FromUtf8(install_);
        ASSERT_EQ(client_->Initialize(folder.Get()), S_OK);
        // A second interface obtained from the client, so TearDown has to let go of both
        // references.
        ASSERT_EQ(client_.As(system_), S_OK);
        ASSERT_EQ(client_->ConnectService(), S_OK);
        UseLanguage("1033");
    }

    // The client is shut down and released while the service still runs, and the service is
    // stopped before the members its responder uses, mutex_ and statusAnswer_, are destroyed.
    void TearDown() override {
        if (client_) client_->Uninitialize();
        client_.Reset();
        system_.Reset();
        service_.Stop();
        SetResourceModule(nullptr);
    }

    // The language library of that folder as the program's resource module.
    void UseLanguage(const std::string& id) {
        ResourceDll module =
            LoadResourceDllForLanguage(std::string(qvtest::build::kSourceDir) + "/res", std::stoul(id));
        ASSERT_TRUE(module);
        SetResourceModule(module);
        // Dialogs receive this source when they are constructed, so the language has to be chosen
        // before the dialog is created.
        pages_ = ResourcePageSource(module->Folder());
    }

    // Applies to status commands that arrive from now on, so it has to be called before the first
    // ReadState() of a test.
    void AnswerStatusWith(std::vector<std::string> messages) {
        std::lock_guard lock(mutex_);
        statusAnswer_ = std::move(messages);
    }

    // The first connection's state, read once so the library knows it.
    uint32_t ReadState() {
        // Only one connection is configured, so the first element of the enumeration is the one
        // wanted.
        ComPtr<IZr32SCEnumConnections> list;
        EXPECT_EQ(client_->EnumConnections(list.Out()), S_OK);
        ComPtr<IZr32SCConnection> connection;
        uint32_t fetched = 0;
        EXPECT_EQ(list->Next(1, connection.Out(), &fetched), S_OK);
        return static_cast<uint32_t>(connection->GetStatus(nullptr));
    }

    // Makes a new host for each dialog and destroys the previous one, so the earlier dialog must
    // have ended. The opener starts no browser; it hands the page's address to Show() through the
    // promise.
    qv::platform::HtmlDialogHost& Host() {
        host_ = std::make_unique<qv::platform::HtmlDialogHost>(qv::platform::HtmlDialogSettings{
            .reloadGrace = 10s, .opener = [this](const std::string& url, const auto&) {
                url_.set_value(url);
                return qv::platform::Status();
            }});
        // A promise can be fulfilled only once, so a second dialog in the same test needs a fresh
        // one.
        url_ = {};
        return *host_;
    }

    // Runs the dialog on a user-interface thread of its own and opens its page.
    std::unique_ptr<qvtest::ModalThread> Show(qv::platform::HtmlDialog& dialog) {
        // The thread holds the dialog by reference, so the dialog must outlive the returned
        // object; tests get this by declaring the dialog first.
        auto thread = std::make_unique<qvtest::ModalThread>(
            [&dialog](qv::platform::EventLoop& loop) { return dialog.DoModal(loop); });
        // Blocks until the dialog's thread has called the opener, and only then is there an
        // address to load. The wait for the ready class follows so that callers can read filled
        // elements.
        auto url = url_.get_future().get();
        EXPECT_TRUE(browser_->Open(url)) << browser_->LastError();
        EXPECT_TRUE(browser_->WaitFor("document.body.classList.contains('ready')")) << browser_->LastError();
        return thread;
    }

    void Screenshot(const std::string& name) {
        EXPECT_TRUE(browser_->Screenshot(std::string(qvtest::build::kTestOutputDir) + "/" + name + ".png"));
    }

    // Row and column count from 0. A missing cell or a value that is not a string reads as empty,
    // so the caller's comparison fails instead of throwing.
    std::string Cell(int row, int column) {
        auto text = browser_->Eval("return document.querySelectorAll('#rows tr')[" + std::to_string(row) +
                                   "].children[" + std::to_string(column) + "].textContent;");
        return text && text->is_string() ? text->get<std::string>() : "";
    }

    qvtest::Browser* browser_ = nullptr;
    qvtest::IsolatedFolders folders_;
    qvtest::ScopedEnv lang_{"LANG", "en_US.UTF-8"};
    // LC_ALL would take precedence over LANG; an empty value counts as unset, so LANG alone
    // decides the language.
    qvtest::ScopedEnv lcAll_{"LC_ALL", ""};
    // Built from folders_, which must therefore stay declared above it.
    std::string install_ = folders_.root() + "/install";
    qvtest::SampleConfig config_;
    qvtest::ScriptedService service_{"qvsctosvc", "qvsvctosc"};
    std::mutex mutex_;
    std::vector<std::string> statusAnswer_;
    ComPtr<IZr32ClientSC> client_;
    ComPtr<IZr32SCSystem> system_;
    std::shared_ptr<const qv::platform::PageSource> pages_;
    std::unique_ptr<qv::platform::HtmlDialogHost> host_;
    std::promise<std::string> url_;
};

// Follows one connection from connected to disconnected in an open window, then checks what
// closing leaves in the log and in the kept position.
TEST_F(WindowsBrowserTest, TheStatusListShowsTheNameLiterallyAndRefreshesOnTheStatusMessage) {
    AnswerStatusWith(
        {Message("INFORMATION", {"1003", "2001:db8:1::1"}), Message("CONNECTED", {"2001:db8:1::1"})});
    // State 2 is what the library reports after the CONNECTED message; reading it here means the
    // dialog opens with the state already known.
    ASSERT_EQ(ReadState(), 2u);
    // A kept position off the screen is not used; the window's place is kept when it closes.
    ASSERT_EQ(system_->SetSCPosition(tagPOINT{99999, 5}), S_OK);
    CLogOutput log;
    ASSERT_TRUE(log.SetLogFile("windows.log"));
    log.SetLogOut(LOG_OUT_FILE);
    log.SetLevel(LOG_LEVEL_INFO);
    log.SetCategory(0xFFFFFFFF);
    CZr32StatusDlg dialog(pages_, client_.Get(), system_.Get(), 1, &log, Host());
    auto run = Show(dialog);
    EXPECT_EQ(browser_->Text("colName"), "Connection");
    EXPECT_EQ(Cell(0, 0), kName);
    // Zero b elements proves that the name was inserted as text, which the cell's text alone would
    // not show for certain.
    EXPECT_EQ(browser_->Eval("return document.querySelectorAll('#rows b').length;"), 0);
    EXPECT_EQ(Cell(0, 1), "Connected to the virtual network. Address: 2001:db8:1::1");
    EXPECT_EQ(browser_->Eval("return document.querySelector('#rows tr').dataset.connected;"),
              nlohmann::json("1"));
    Screenshot("status_connected");

    // The service reports a change; the tray asks the open window to read it again.
    ASSERT_TRUE(service_.Send(Message("INFORMATION", {"1005"})));
    ASSERT_TRUE(service_.Send(Message("DISCONNECTED", {"NORMAL"})));
    // Messages from the service arrive asynchronously. The window is told to refresh only once the
    // library reports state 8, since an earlier refresh would read the old state; the deadline
    // keeps a lost message from hanging the test.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (ReadState() != 8 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(CZr32StatusDlg::PostStatusMessage());
    EXPECT_TRUE(browser_->WaitFor("document.querySelector('#rows tr').dataset.connected === '0'"));
    EXPECT_EQ(Cell(0, 1), "Disconnected from the virtual network.");
    // Still one row, so a refresh replaces the list and does not append to it.
    EXPECT_EQ(browser_->Eval("return document.querySelectorAll('#rows tr').length;"), 1);
    Screenshot("status_refreshed");
    ASSERT_TRUE(browser_->Click("btnClose"));
    EXPECT_EQ(run->Result(60s), qv::platform::HtmlDialog::kCancel);
    // Closed: nothing to refresh any more.
    EXPECT_FALSE(CZr32StatusDlg::PostStatusMessage());
    // Read after the dialog has returned, because the second line looked for is written while the
    // window is destroyed.
    std::string logText =
        qv::platform::Utf16LeToUtf8(qvtest::ReadFileBytes(folders_.documents() + "/Quvo/windows.log"))
            .value_or("");
    EXPECT_NE(logText.find("SCAPP:{CZr32StatusDlg::OnInitDialog} CZr32StatusDlg::OnInitDialog point invalid "
                           "x=99999 y=5"),
              std::string::npos)
        << logText;
    EXPECT_NE(
        logText.find("SCAPP:{CZr32StatusDlg::OnDestroy} CZr32StatusDlg::OnDestroy SetSCPosition() success"),
        std::string::npos);
    tagPOINT kept{};
    ASSERT_EQ(system_->GetSCPosition(&kept), S_OK);
    // Closing stored the window's real place over the off-screen one set at the start.
    EXPECT_NE(kept.x, 99999);
}

// The dialog runs on its own thread while the owner window belongs to a loop on the test's thread,
// so a command sent by a button waits in that loop until the test runs it.
TEST_F(WindowsBrowserTest, TheNoticesButtonsReachTheTrayAndItsCheckBoxIsReadBack) {
    qv::platform::EventLoop ownerLoop;
    std::vector<uintptr_t> commands;
    auto owner = ownerLoop.AddWindow("notice owner", [&](const qv::platform::WindowMessage& m) -> intptr_t {
        // Other messages to the owner are ignored, so the list holds nothing but commands.
        if (m.message == qv::platform::ui_message::kCommand) commands.push_back(m.wParam);
        return 0;
    });
    ASSERT_TRUE(owner);

    struct Case {
        int mode;
        const char* click;
        bool untick;
        // 0 means that no command is expected, as when the notice is simply closed.
        uintptr_t command;
        bool dontShow;
    };
    // The box starts ticked, so only the first case, which unticks it, expects DontShow() to be
    // false. The two opening buttons must each send their own command, 32777 or 32790.
    for (const Case& c : {Case{CNoticeDlg::MODE_CONNECTION_ERROR, "btnClose", true, 0, false},
                          Case{CNoticeDlg::MODE_CONNECTION_ERROR, "btnOpenConf", false, 32777, true},
                          Case{CNoticeDlg::MODE_CONTROL_SERVER, "btnOpenTool", false, 32790, true}}) {
        commands.clear();
        CNoticeDlg dialog(pages_, c.mode, *owner, "Quvonet", Host());
        // Markup again, which the connection error page has to show as plain characters.
        dialog.SetMessage("<i>A network error occurred.</i>");
        dialog.SetErrorCode(12029);
        auto run = Show(dialog);
        if (c.mode == CNoticeDlg::MODE_CONNECTION_ERROR) {
            EXPECT_EQ(browser_->Text("msg"), "<i>A network error occurred.</i>");
            EXPECT_EQ(browser_->Eval("return document.getElementById('dontshow').checked;"), true);
            Screenshot("notice_connection_error");
        } else {
            EXPECT_EQ(browser_->Text("errorcode"), "12029");
            // The page holds the parts of both modes; in this one the connection error part must
            // be hidden.
            EXPECT_EQ(browser_->Eval("return document.querySelector('[data-mode=conn_error]').hidden;"),
                      true);
            Screenshot("notice_control_server");
        }
        if (c.untick) {
            ASSERT_TRUE(browser_->Click("dontshow"));
        }
        ASSERT_TRUE(browser_->Click(c.click));
        // Waits for the dialog to end, since DontShow() and the queued command are examined only
        // after that.
        ASSERT_TRUE(run->Result(60s).has_value());
        EXPECT_EQ(dialog.DontShow(), c.dontShow) << c.click;
        // Delivers the queued command to the owner's handler; without this the list would still be
        // empty.
        ownerLoop.RunUntilIdle();
        EXPECT_EQ(commands, c.command ? std::vector<uintptr_t>{c.command} : std::vector<uintptr_t>{})
            << c.click;
    }
}

TEST_F(WindowsBrowserTest, TheVersionListShowsTheInstalledFilesAndTheBrokers) {
    // Two programs of the build, a file without a version record, and the language library.
    for (const char* program : {"qvsupport", "Nicflip"})
        std::filesystem::copy_file(std::string(qvtest::build::kProgramDir) + "/" + program,
                                   install_ + "/" + program);
    // Sits among the programs as plain text without a version record, and must not get a row.
    qvtest::WriteFileBytes(install_ + "/qvservice", "not a program");
    ComPtr<IZr32SCEnumConnections> list;
    ASSERT_EQ(client_->EnumConnections(list.Out()), S_OK);
    ComPtr<IZr32SCConnection> connection;
    uint32_t fetched = 0;
    ASSERT_EQ(list->Next(1, connection.Out(), &fetched), S_OK);
    // One string holds both brokers, divided by the semicolon: the first part becomes the primary
    // row and the second the secondary row.
    UniqueBstr brokers = UniqueBstr::FromUtf8("https://a.example/<b>;https://b.example/c");
    ASSERT_EQ(connection->put_BrokerUrlV6(brokers.Get()), S_OK);

    // Started from elsewhere: the names still resolve against the program folder.
    std::filesystem::path before = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back as soon as Show()
    // returns. By then the page is ready and its list has been filled.
    std::filesystem::current_path(folders_.root());
    CVersionDlg dialog(pages_, system_.Get(), client_.Get(), install_, 1033, nullptr, Host());
    auto run = Show(dialog);
    std::filesystem::current_path(before);
    EXPECT_EQ(browser_->Text("product"), "Quvonet");
    // Two programs and two brokers make the four rows.
    EXPECT_EQ(browser_->Eval("return document.querySelectorAll('#rows tr').length;"), 4);
    EXPECT_EQ(Cell(0, 0), "qvsupport");
    EXPECT_NE(Cell(0, 1).find(", 0"), std::string::npos) << Cell(0, 1);
    EXPECT_EQ(Cell(1, 0), "Nicflip");
    EXPECT_EQ(Cell(2, 0), "Primary Broker URI");
    EXPECT_EQ(Cell(2, 1), "https://a.example/<b>");
    EXPECT_EQ(Cell(3, 0), "Secondary Broker URI");
    EXPECT_EQ(Cell(3, 1), "https://b.example/c");
    Screenshot("version");
    ASSERT_TRUE(browser_->Click("btnClose"));
    EXPECT_EQ(run->Result(60s), qv::platform::HtmlDialog::kCancel);
}

TEST_F(WindowsBrowserTest, TheConnectedPageInJapaneseShowsTheAddress) {
    // Overrides the fixture's English value for this test only and restores it at the end; it
    // counts because LC_ALL is empty.
    qvtest::ScopedEnv lang("LANG", "ja_JP.UTF-8");
    // Replaces both the resource module and pages_ set up for English, and so comes before the
    // dialog is built.
    UseLanguage("1041");
    CHtmlInfoDlg dialog(pages_, CHtmlInfoDlg::PAGE_CONNECTED, install_, Host());
    dialog.SetIpAddress("2001:db8:1::1");
    auto run = Show(dialog);
    EXPECT_EQ(browser_->Text("ipadrs"), "2001:db8:1::1");
    EXPECT_EQ(browser_->Eval("return document.getElementById('lang').value;"), "ja");
    // The dialog sets its title after the page is ready: it is awaited, not read at once.
    EXPECT_TRUE(browser_->WaitFor("document.title.startsWith('Quvonet 情報 ')"))
        << browser_->Eval("return document.title;").value_or("(none)").dump();
    Screenshot("connected_ja");
    ASSERT_TRUE(browser_->Click("btnClose"));
    EXPECT_EQ(run->Result(60s), qv::platform::HtmlDialog::kCancel);
}

}  // namespace
