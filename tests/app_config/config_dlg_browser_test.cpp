// The settings and sign-up dialog as a person uses it: its pages in headless Chromium,
// the real client library (qvsc.so) against the service in console mode, the loopback
// control server as the web account service, and boxes answered by the test.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "app/config/config_dlg.h"
#include "app/config/resource_pages.h"
#include "app/config/startup_shortcut.h"
#include "common/config_connection_list.h"
#include "common/config_user.h"
#include "common/log_output.h"
#include "common/resource_dll.h"
#include "common/resource_module.h"
#include "platform/base/format.h"
#include "platform/com/bstr.h"
#include "platform/com/co_create.h"
#include "platform/ui/scripted_prompt.h"
#include "tests/app_web/web_test_util.h"
#include "tests/html/browser.h"
#include "tests/html/modal_thread.h"
#include "tests/peers/child_process.h"
#include "tests/peers/control_server.h"
#include "tests/support/build_paths.h"
#include "tests/support/sample_config.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
using qv::platform::BoxResult;
using qv::platform::com::ComPtr;
using qv::platform::com::UniqueBstr;

// The one account the control server knows by default. The tests compare the first connection's
// user and password with these values, so they have to agree with the sample configuration.
constexpr const char* kAccount = "alice@example.com";
constexpr const char* kPassword = "connection-secret-1";
// An upper limit and not a delay: the waits that use it end as soon as their condition holds.
constexpr auto kPageWait = 60s;

// Loads the library once for the process and does not close it, so its code stays mapped for the
// objects created later. A library that cannot be loaded or lacks the entry point gives E_FAIL,
// which the fixture checks before each test.
HRESULT RegisterClientLibrary() {
    using Entry = HRESULT (*)();
    static void* library = ::dlopen(qvtest::build::kQvscPath, RTLD_NOW | RTLD_LOCAL);
    if (!library) return E_FAIL;
    auto entry = reinterpret_cast<Entry>(::dlsym(library, "DllRegisterServer"));
    return entry ? entry() : E_FAIL;
}

// What the program's tests share, as each takes seconds to start on a loaded machine:
// the browser, the folders the programs use with the client library registered there,
// and the control server (a test that stops it has it started again for the next).
class DialogEnvironment : public testing::Environment {
public:
    // The folders come first, since the registration is written into them. Failures are just kept
    // here; the fixture's SetUp() turns them into a skip or a failure for each test.
    void SetUp() override {
        folders = std::make_unique<qvtest::IsolatedFolders>();
        registered = RegisterClientLibrary();
        browser = qvtest::Browser::Start(&why, &missing);
    }
    // The folders go last, after the browser and the server have ended.
    void TearDown() override {
        browser.reset();
        server.reset();
        folders.reset();
    }

    // Starts the server on the first call and again whenever a test has stopped it. The
    // environment stays the owner; a failed start gives a null pointer and the reason in the
    // argument.
    qvtest::ControlServer* Server(std::string* failure) {
        if (!server || !server->Running()) server = qvtest::ControlServer::Start({}, failure);
        return server.get();
    }

    std::unique_ptr<qvtest::IsolatedFolders> folders;
    HRESULT registered = E_FAIL;
    std::unique_ptr<qvtest::Browser> browser;
    std::unique_ptr<qvtest::ControlServer> server;
    std::string why;
    // Tells a machine without a browser, where the tests are skipped, from one whose browser does
    // not start, where they fail.
    bool missing = false;
};

// googletest owns the environment and deletes it after the run, so this pointer is good for the
// length of the tests. It is registered while globals are set up, before the run begins.
DialogEnvironment* const environment =
    static_cast<DialogEnvironment*>(testing::AddGlobalTestEnvironment(new DialogEnvironment));

// Builds the server's JSON: one account, and scripted answers by action. The first argument goes
// in between the braces as it is, so "check": [{"close": true}] has to be valid JSON of its own;
// an empty one leaves the built-in answers. The second says whether the address is verified.
std::string Table(const std::string& answers, const std::string& auth = "Y") {
    return R"({"accounts": {")" + std::string(kAccount) + R"(": {"password": ")" + kPassword +
           R"(", "auth": ")" + auth + R"(", "filteringlevel": 2}}, "answers": {)" + answers + "}}";
}

// Three parties work at once: the test's thread drives the browser, a thread of its own runs the
// dialog with the client library, and the service is a separate process. The test therefore waits
// for pages, boxes and stored files instead of reading them at once. Derived fixtures set the
// flags below in their constructors, because SetUp() reads them.
class ConfigDlgTest : public testing::Test {
protected:
    void SetUp() override {
        // Skipping in here keeps the test's body from running; TearDown() still runs, which is why
        // it checks what was made.
        if (environment->missing) GTEST_SKIP() << "no headless browser here (" << environment->why << ")";
        browser_ = environment->browser.get();
        ASSERT_TRUE(browser_) << environment->why;
        ASSERT_EQ(environment->registered, S_OK);
        std::string why;
        server_ = environment->Server(&why);
        ASSERT_TRUE(server_) << why;
        // The server is shared, so its accounts are put back first: a password changed by the test
        // before would otherwise still be in force.
        server_->SetTable(Table(""));
        // Marks where this test's requests begin in the server's growing list.
        firstRequest_ = server_->RequestCount();
        qvtest::SampleConfig config;
        // The two addresses lead to the same server under different paths, so a test can tell from
        // a request line which direction was checked.
        config.ctrlServer = server_->Url("/qv/");
        config.ctrlServerV6 = server_->Url("/qv6/");
        config.connections[0].keepConnect = keepConnect_;
        ASSERT_TRUE(qvtest::WriteSampleConfiguration(config_.path(), config));
        // The dialogs' titles end with this number, which the title checks expect without the line
        // end.
        qvtest::WriteFileBytes(config_.Sub("VersionNum"), "1.0.3\r\n");
        SetResourceModule(
            LoadResourceDllForLanguage(std::string(qvtest::build::kSourceDir) + "/res", language_));
        prompt_ = std::make_shared<qv::platform::ScriptedPrompt>();
        qv::platform::SetUserPrompt(prompt_);
        std::vector<std::string> service = {qvtest::build::kServicePeerPath, "-d", config_.path()};
        // The word goes directly after the program: peer, connects, -d, folder. It makes the
        // service's sessions come up, which the tests of a live connection need.
        if (sessionsConnect_) service.insert(service.begin() + 1, "connects");
        service_ = qvtest::ChildProcess::Start(service, config_.Sub("service.out"), &why);
        ASSERT_TRUE(service_) << why;
    }

    void TearDown() override {
        // Still set when the test has not ended the dialog itself. The close button may be hidden
        // at that point, so it is shown before the click.
        if (run_) {
            // Closing the dialog from its page ends it at once; leaving the page would
            // only end it after the reload grace.
            browser_->Eval(
                "for (const id of ['btnClose', 'btnCancel']) { const b = document.getElementById(id);"
                " if (b) { b.hidden = false; b.click(); break; } }");
            if (!run_->Result(kPageWait)) ADD_FAILURE() << "the dialog did not end";
            browser_->Leave();
        }
        // The dialog's thread has to be gone before the service, the prompt and the texts it uses
        // are taken away.
        run_.reset();
        if (service_) service_->Stop();
        qv::platform::SetUserPrompt(nullptr);
        SetResourceModule(nullptr);
    }

    // Opens the dialog on a user-interface thread of its own, with the client library
    // connected to the service, and the browser on its page.
    void Open(int mode, bool connectFirst = false) {
        // Carries the page's address from the dialog's thread to this one. The opener below refers
        // to it, so it has to stay until the page was opened.
        std::promise<std::string> url;
        auto opened = url.get_future();
        // Instead of starting the person's browser, the opener hands over the address and reports
        // success. The grace period keeps the dialog open while one page gives way to the next.
        host_.Configure({.reloadGrace = 10s,
                         .openTimeout = 120s,
                         .opener = [&url](const std::string& address, const auto&) {
                             url.set_value(address);
                             return qv::platform::Status();
                         }});
        // The thread's result is the dialog's own or, from -10 to -15, the step that failed before
        // it. Open() prints the number if the page does not come.
        run_ = std::make_unique<qvtest::ModalThread>(
            [this, mode, connectFirst](qv::platform::EventLoop& loop) -> intptr_t {
                // Created, used and released on this one thread, as the dialog that uses it runs
                // here too.
                ComPtr<IZr32ClientSC> client;
                if (CoCreateInstance(CLSID_Zr32ClientSC, nullptr, CLSCTX_INPROC_SERVER, IID_IZr32ClientSC,
                                     client.OutVoid()) != S_OK)
                    return -10;
                client->SetLogOutObject(reinterpret_cast<uintptr_t>(&log_));
                if (client->Initialize(UniqueBstr::FromUtf8(config_.path()).Get()) != S_OK) return -11;
                auto deadline = std::chrono::steady_clock::now() + kPageWait;
                // The service's process has just been started and may not have its pipe yet, so
                // the connection is tried every 20 ms until it holds or the time is up.
                while (client->ConnectService() != S_OK) {
                    if (std::chrono::steady_clock::now() > deadline) return -12;
                    std::this_thread::sleep_for(20ms);
                }
                ComPtr<IZr32SCSystem> system;
                if (client.As(system) != S_OK) return -13;
                ComPtr<IZr32SCEnumConnections> connections;
                ComPtr<IZr32SCConnection> first;
                uint32_t fetched = 0;
                if (client->EnumConnections(connections.Out()) != S_OK ||
                    connections->Next(1, first.Out(), &fetched) != S_OK)
                    return -14;
                UniqueBstr address;
                // Connecting before the dialog exists makes it open on a live connection. The
                // first connection is fetched in either case, since the owner's callback needs it.
                if (connectFirst && first->Connect(30000, VARIANT_FALSE, address.Out()) != S_OK) return -15;
                // The tray's part: its disconnect command ends the connection and tells the
                // open dialog.
                auto owner = loop.AddWindow("config-dlg-test-owner",
                                            [this, first](const qv::platform::WindowMessage& m) {
                                                if (m.message != qv::platform::ui_message::kCommand)
                                                    return intptr_t{0};
                                                // Remembered in order, so that a test can check
                                                // which commands the dialog sent to its owner.
                                                commands_.push_back(m.wParam);
                                                if (m.wParam == CConfigDlg::ID_MENU_DISCONNECT) {
                                                    // The connection has to be down before the dialog
                                                    // hears of it, as the switch of direction goes on
                                                    // from that message.
                                                    first->Disconnect(30000);
                                                    CConfigDlg::NotifyDisconnected();
                                                }
                                                return intptr_t{0};
                                            });
                CConfigDlg::Surroundings surroundings;
                // Without a window the dialog still runs, but its commands then reach nobody.
                surroundings.owner = owner ? *owner : qv::platform::kNoWindow;
                surroundings.log = &log_;
                surroundings.appName = "Quvonet";
                surroundings.programFolder = config_.path();
                surroundings.programPath = "/opt/Quvo/Quvonet/qvapp";
                // The pages come from the source tree in the test's language, the same language
                // the box texts were loaded for.
                surroundings.pages = ResourcePageSource(std::string(qvtest::build::kSourceDir) + "/res/" +
                                                        std::to_string(language_));
                CConfigDlg dialog(client.Get(), mode, system.Get(), surroundings, host_);
                // Blocks until the dialog ends; the client must stay initialized until then, so
                // its end follows here.
                intptr_t result = dialog.DoModal(loop);
                client->Uninitialize();
                return result;
            });
        auto deadline = std::chrono::steady_clock::now() + kPageWait;
        // Looks at both ends: the address may come, or the thread may end without a page. Checking
        // the thread every 50 ms reports an early failure with its number instead of after a
        // minute.
        while (opened.wait_for(50ms) != std::future_status::ready) {
            if (auto ended = run_->Result(0ms)) {
                // Dropped so that TearDown() does not try to close a dialog that has already
                // ended.
                run_.reset();
                FAIL() << "the dialog ended with " << *ended << " before it opened its page";
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the dialog never opened its page";
        }
        ASSERT_TRUE(browser_->Open(opened.get())) << browser_->LastError();
        // The page may have been loaded before its script has filled it; the class marks the point
        // from which clicks and values count.
        ASSERT_TRUE(browser_->WaitFor("document.body.classList.contains('ready')")) << browser_->LastError();
    }

    // Clicks the tab as a person would, so the page's own handler does the switching. Fields on
    // another tab are not displayed and could not be clicked or typed into.
    void Tab(const std::string& name) {
        ASSERT_TRUE(
            browser_->Eval("document.querySelector('.tabs button[data-tab=\"" + name + "\"]').click();"));
    }

    // Waits for the n-th box and answers it.
    qv::platform::BoxRequest AnswerBox(size_t number, BoxResult answer) {
        // Boxes are numbered from 1 over the whole test and stay in the list after their answer,
        // so the second save of a test waits for box 2. The box comes up on the dialog's thread,
        // hence the polling.
        auto deadline = std::chrono::steady_clock::now() + kPageWait;
        while (prompt_->Boxes().size() < number && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_GE(prompt_->Boxes().size(), number) << "no box came";
        // Without a box there is nothing to answer; the empty request returned then makes the
        // caller's comparison fail as well.
        if (prompt_->Boxes().size() < number) return {};
        prompt_->Answer(answer);
        return prompt_->Boxes()[number - 1];
    }

    // The request lines of this test's requests.
    std::vector<std::string> RequestLines() const {
        // Cuts each request at its first line end, so headers, which vary, stay out of the
        // comparison.
        std::vector<std::string> lines;
        for (int i = firstRequest_; i < server_->RequestCount(); ++i) {
            std::string request = server_->Request(i);
            lines.push_back(request.substr(0, request.find("\r\n")));
        }
        return lines;
    }

    // A text that is absent becomes a question mark, which shows up plainly in a failed
    // comparison.
    std::string Text(uint32_t id) const { return LoadResString(id).value_or("?"); }

    // The hidden attribute alone is not enough: an element on an unselected tab is not marked
    // itself, but has no offset parent while an ancestor is not displayed. A script that fails
    // counts as not visible.
    bool Visible(const std::string& id) {
        auto shown = browser_->Eval("const e = document.getElementById('" + id +
                                    "'); return !!e && !e.hidden && e.offsetParent !== null;");
        return shown && *shown == true;
    }

    // A copy of a document the service stores, made the process's configuration folder:
    // reading the service's own file would hold it, and the service's save would fail.
    void SnapshotFolder(const std::string& document) {
        // The copy is made anew on each call, so repeated calls see what the service has written
        // in between.
        qvtest::WriteFileBytes(snapshot_.Sub(document), qvtest::ReadFileBytes(config_.Sub(document)));
        SetConfigFolder(snapshot_.path());
    }

    // The first connection's user as the service stored it; waits a while for the one
    // expected, as the service writes its file after it has taken the command.
    std::string StoredUser(const std::string& expected) {
        // Reads at least once and returns the last value even when the time has run out, so that
        // the failed comparison shows what was stored. A question mark stands for a list that does
        // not load or is empty.
        std::string user;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        do {
            SnapshotFolder("connection.dat");
            CConfigConnectionList list;
            CConfigConnectionConInfo* item = list.Load() ? list.GetConnectionItem(0) : nullptr;
            user = item ? item->GetUser() : "?";
            if (user == expected) break;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return user;
    }

    // The proxy port of user.dat as the service stored it, waiting a while for the one expected.
    uint16_t StoredProxyPort(uint16_t expected) {
        // A file that cannot be loaded counts as port 0, and the next round tries again.
        uint16_t port = 0;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        do {
            SnapshotFolder("user.dat");
            CConfigUser user;
            port = user.Load() ? user.GetProxyInfo()->GetProxyPort() : 0;
            if (port == expected) break;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return port;
    }

    // The first connection as the service stored it.
    std::optional<CConfigConnectionConInfo> StoredConnection() {
        SnapshotFolder("connection.dat");
        CConfigConnectionList list;
        CConfigConnectionConInfo* item = list.Load() ? list.GetConnectionItem(0) : nullptr;
        if (!item) return std::nullopt;
        // Returned as a copy, because the item belongs to the list, which ends with this function.
        return *item;
    }

    // Waits until the condition holds of the stored first connection.
    bool StoredConnectionBecomes(const std::function<bool(const CConfigConnectionConInfo&)>& condition) {
        // For conditions on more than the user's name. A file that does not load is just another
        // round; false comes back after ten seconds.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        do {
            auto stored = StoredConnection();
            if (stored && condition(*stored)) return true;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // This value picks both the texts for the boxes and the folder of the pages.
    uint32_t language_ = 1033;
    bool sessionsConnect_ = false;
    bool keepConnect_ = false;
    // The service writes here; the test reads through the copies in the snapshot folder.
    qvtest::TempDir config_;
    qvtest::TempDir snapshot_;
    // Has to stand before the variable below it, which is set from its path. Each test thus begins
    // with an empty configuration folder of the person.
    qvtest::TempDir home_;
    qvtest::ScopedEnv xdg_{"XDG_CONFIG_HOME", home_.Sub("config")};
    CLogOutput log_;
    qvtest::Browser* browser_ = nullptr;
    qvtest::ControlServer* server_ = nullptr;
    int firstRequest_ = 0;
    std::unique_ptr<qvtest::ChildProcess> service_;
    std::shared_ptr<qv::platform::ScriptedPrompt> prompt_;
    // The dialog's thread uses the members declared above it, this host included. It is declared
    // after them and so is destroyed before them.
    qv::platform::HtmlDialogHost host_;
    std::unique_ptr<qvtest::ModalThread> run_;
    // Filled by the owner window's callback on the dialog's thread.
    std::vector<uintptr_t> commands_;
};

TEST_F(ConfigDlgTest, AnUnchangedAccountIsSavedWithoutAskingTheService) {
    // An assertion in Open() leaves only that function, so the test has to ask whether it failed
    // before it goes on. The same holds for other helpers that assert.
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS));
    // The dialog sets its title after the page is ready: it is awaited, not read at once.
    EXPECT_TRUE(browser_->WaitFor("document.title === 'Quvonet Settings Version 1.0.3'"))
        << browser_->Eval("return document.title;").value_or("(none)").dump();
    EXPECT_EQ(browser_->Eval("return document.getElementById('email').value;"), kAccount);
    EXPECT_TRUE(Visible("auth_verified"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    EXPECT_EQ(AnswerBox(1, BoxResult::kOk).text, Text(148));
    // The full list is compared: the query for the account's properties is the single request, and
    // no authorize request was made for the save. The at sign arrives encoded as %40.
    EXPECT_EQ(RequestLines(),
              (std::vector<std::string>{
                  "GET /qv/getProperties.do?email=alice%40example.com&password=connection-secret-1 "
                  "HTTP/1.1"}));
    EXPECT_EQ(StoredUser(kAccount), kAccount);
    ASSERT_TRUE(browser_->Screenshot(std::string(qvtest::build::kTestOutputDir) + "/config_settings.png"));
}

TEST_F(ConfigDlgTest, AWrongCurrentPasswordIsRefusedWithoutAskingTheService) {
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS));
    Tab("pass");
    ASSERT_TRUE(browser_->Type("curpass", "not-the-password"));
    ASSERT_TRUE(browser_->Type("newpass", "new-secret"));
    ASSERT_TRUE(browser_->Type("newpass2", "new-secret"));
    // Counted after the page has made its own requests and before the click, so the save alone is
    // measured.
    int before = server_->RequestCount();
    ASSERT_TRUE(browser_->Click("btnSave"));
    // The current password is compared without the account service, so the refusal comes even
    // though the server would have answered.
    EXPECT_EQ(AnswerBox(1, BoxResult::kOk).text, Text(147));
    EXPECT_EQ(server_->RequestCount(), before);
}

TEST_F(ConfigDlgTest, APasswordChangeReachesTheServiceAndTheConnection) {
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS));
    Tab("pass");
    ASSERT_TRUE(browser_->Type("curpass", kPassword));
    // An ampersand, a plus, a percent sign and a space each mean something in a query, and the
    // last character takes two bytes in UTF-8. A mistake in the encoding would store a different
    // password.
    ASSERT_TRUE(browser_->Type("newpass", "n&w+p%ss \xC3\xBC"));
    ASSERT_TRUE(browser_->Type("newpass2", "n&w+p%ss \xC3\xBC"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    EXPECT_EQ(AnswerBox(1, BoxResult::kOk).text, Text(148));
    // The server's own accounts are searched, which shows what arrived there and not just what the
    // dialog sent.
    EXPECT_NE(server_->Accounts().find("\"password\": \"n&w+p%ss \xC3\xBC\""), std::string::npos)
        << server_->Accounts();
}

TEST_F(ConfigDlgTest, ProxyPortZeroShows8080AndAPortPast65535IsRefused) {
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS));
    Tab("option");
    EXPECT_EQ(browser_->Eval("return document.getElementById('proxy_port').value;"), "8080");
    // A value set by script raises no change event, so the page is told by one of its own making;
    // otherwise it would not notice the new connection type.
    ASSERT_TRUE(browser_->Eval(
        "document.getElementById('conn_type').value = '1';"
        "document.getElementById('conn_type').dispatchEvent(new Event('change', {bubbles: true}));"));
    // Emptied first, so that the typed digits are the whole value and do not join the 8080.
    ASSERT_TRUE(browser_->Eval("document.getElementById('proxy_port').value = '';"));
    ASSERT_TRUE(browser_->Type("proxy_port", "70000")) << browser_->LastError();
    // The bytes from before the save: 70000 is above 65535, the highest port, and the refusal must
    // leave the file as it was.
    std::string userFile = qvtest::ReadFileBytes(config_.Sub("user.dat"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    ASSERT_TRUE(browser_->Screenshot(std::string(qvtest::build::kTestOutputDir) + "/config_options.png"));
    EXPECT_EQ(AnswerBox(1, BoxResult::kOk).text, Text(198));
    EXPECT_EQ(qvtest::ReadFileBytes(config_.Sub("user.dat")), userFile);

    // The dialog stays open after a refusal, so the same page can be corrected and saved. Its
    // message is the second box of this test.
    ASSERT_TRUE(browser_->Eval("document.getElementById('proxy_port').value = '';"));
    ASSERT_TRUE(browser_->Type("proxy_port", "3128"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    EXPECT_EQ(AnswerBox(2, BoxResult::kOk).text, Text(148));
    // The service writes the file after the box has come, so the port is awaited.
    EXPECT_EQ(StoredProxyPort(3128), 3128);
}

TEST_F(ConfigDlgTest, TheStartupShortcutIsMadeOnceAndDeleted) {
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS));
    Tab("option");
    // The starting state matters: the clicks below toggle the box, so one turns it on and the next
    // one off.
    EXPECT_EQ(browser_->Eval("return document.getElementById('startup').checked;"), false);
    ASSERT_TRUE(browser_->Click("startup"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    AnswerBox(1, BoxResult::kOk);
    EXPECT_TRUE(StartupShortcutExists());
    ASSERT_TRUE(browser_->Click("btnSave"));  // unchanged: left alone
    AnswerBox(2, BoxResult::kOk);
    EXPECT_TRUE(StartupShortcutExists());
    // The third save takes the shortcut away again, which also shows that the second one had not
    // toggled it.
    ASSERT_TRUE(browser_->Click("startup"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    AnswerBox(3, BoxResult::kOk);
    EXPECT_FALSE(StartupShortcutExists());
}

// ---- what each page's save does with the account service's answer ----

struct SaveCase {
    // Also the test's label; one case is recognized by it to take the picture of the offline view.
    const char* name;
    const char* tab;
    const char* action;  // the action the answer is for
    std::string answer;  // the table's answer (JSON)
    uint32_t box;        // the box expected, 0 none
    bool offline;        // the page shows its offline view
    bool saved;          // the connection was saved with the page's values
};

// googletest finds this by the type's namespace and prints the case's name instead of its raw
// bytes.
void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

class SaveTable : public ConfigDlgTest, public testing::WithParamInterface<SaveCase> {
protected:
    // Makes the smallest change that has the given page ask the account service. The password is
    // the same on the two pages that change it, so one check below serves both.
    void Fill(const std::string& tab) {
        Tab(tab);
        if (tab == "conn") {
            ASSERT_TRUE(browser_->Eval("document.getElementById('password').value = '';"));
            ASSERT_TRUE(browser_->Type("password", "changed-secret"));
        } else if (tab == "pass") {
            ASSERT_TRUE(browser_->Type("curpass", kPassword));
            ASSERT_TRUE(browser_->Type("newpass", "changed-secret"));
            ASSERT_TRUE(browser_->Type("newpass2", "changed-secret"));
        } else if (tab == "filter") {
            // This page leaves the password alone, which is why a successful filter case is still
            // listed as not saved.
            ASSERT_TRUE(browser_->Eval("document.getElementById('filteringlevel').value = '3';"));
        }
    }
};

TEST_P(SaveTable, AnswersThePerson) {
    const SaveCase& c = GetParam();
    // Builds for example "authorize": ["304"]. It has to be in place before the save, and it takes
    // over from the table set in SetUp().
    server_->SetTable(Table(std::string("\"") + c.action + "\": [" + c.answer + "]"));
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS));
    ASSERT_NO_FATAL_FAILURE(Fill(c.tab));
    ASSERT_TRUE(browser_->Click("btnSave"));
    if (c.box) {
        EXPECT_EQ(AnswerBox(1, BoxResult::kOk).text, Text(c.box));
    }
    // Without an answer from the account service the page itself changes, and the case expects no
    // box.
    if (c.offline) {
        EXPECT_TRUE(browser_->WaitFor("document.body.classList.contains('offline')"))
            << browser_->LastError();
        if (std::string(c.name) == "AccountServiceDown") {
            ASSERT_TRUE(
                browser_->Screenshot(std::string(qvtest::build::kTestOutputDir) + "/config_offline.png"));
        }
    }
    // A save is awaited, since the service writes late. The refusal is read just once, as the
    // password has to be the old one at that point.
    if (c.saved) {
        EXPECT_TRUE(StoredConnectionBecomes([](const CConfigConnectionConInfo& stored) {
            return stored.GetPassword() == "changed-secret";
        })) << StoredConnection()->GetPassword();
    } else {
        // Nothing was sent to the service before the box or the offline view.
        EXPECT_EQ(StoredConnection()->GetPassword(), kPassword);
    }
    // Looked at last, so that a box coming up beside the offline view is noticed too.
    if (!c.box) {
        EXPECT_TRUE(prompt_->Boxes().empty());
    }
}

// The same answer has different results by page: 500 to authorize still saves with box 148, while
// 500 to changePassword refuses with 145. An HTTP error gives 151 and a closed connection the
// offline view, so the three kinds of failure stay apart.
INSTANTIATE_TEST_SUITE_P(
    Answers, SaveTable,
    testing::Values(
        SaveCase{"AccountAuthorized", "conn", "authorize", R"("200")", 148, false, true},
        SaveCase{"AccountWrongPassword", "conn", "authorize", R"("304")", 147, false, false},
        SaveCase{"AccountUnknown", "conn", "authorize", R"("404")", 146, false, false},
        SaveCase{"AccountServiceDown", "conn", "authorize", R"({"close": true})", 0, true, false},
        SaveCase{"AccountOtherAnswerStillSaves", "conn", "authorize", R"("500")", 148, false, true},
        SaveCase{"PasswordChanged", "pass", "changePassword", R"("200")", 148, false, true},
        SaveCase{"PasswordRefused", "pass", "changePassword", R"("320")", 194, false, false},
        SaveCase{"PasswordServerError", "pass", "changePassword", R"("500")", 145, false, false},
        SaveCase{"PasswordHttpError", "pass", "changePassword", R"({"status": 503})", 151, false, false},
        SaveCase{"PasswordServiceDown", "pass", "changePassword", R"({"close": true})", 0, true, false},
        SaveCase{"FilterSet", "filter", "setFilteringLevel", R"("200")", 148, false, false},
        SaveCase{"FilterServerError", "filter", "setFilteringLevel", R"("500")", 145, false, false},
        SaveCase{"FilterHttpError", "filter", "setFilteringLevel", R"({"status": 500})", 151, false, false},
        SaveCase{"FilterServiceDown", "filter", "setFilteringLevel", R"({"close": true})", 0, true, false}));

TEST_F(ConfigDlgTest, TheFilteringLevelReachesTheAccountService) {
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS));
    Tab("filter");
    // The 2 comes from the account in the server's table, which shows that the page was filled
    // from there.
    EXPECT_EQ(browser_->Eval("return document.getElementById('filteringlevel').value;"), "2");
    ASSERT_TRUE(browser_->Eval("document.getElementById('filteringlevel').value = '3';"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    EXPECT_EQ(AnswerBox(1, BoxResult::kOk).text, Text(148));
    EXPECT_NE(server_->Accounts().find("\"filteringlevel\": 3"), std::string::npos) << server_->Accounts();
}

// ---- the direction switch ----

class ConnectedDlgTest : public ConfigDlgTest {
protected:
    // Set in the constructor, as SetUp() already starts the service with it.
    ConnectedDlgTest() { sessionsConnect_ = true; }
};

// Walks through the whole switch: the choice, the confirmation, the check over the other address,
// the success page, and the commands to the owner. The connection is up from the start, so the
// disconnection is part of it.
TEST_F(ConnectedDlgTest, ASwitchDisconnectsChecksTheOtherWaySavesItAndConnects) {
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS, true));
    Tab("switching");
    EXPECT_TRUE(Visible("connected_note"));
    EXPECT_EQ(browser_->Text("direction_now"), "IPv4");
    ASSERT_TRUE(browser_->Eval("document.querySelector('input[name=direction][value=\"1\"]').click();"));
    ASSERT_TRUE(browser_->Click("btnSwitchDirection"));
    ASSERT_TRUE(browser_->WaitFor("!document.getElementById('sub_confirm').hidden")) << browser_->LastError();
    // Counted on the confirmation page, so the one request that follows is the check itself.
    int before = server_->RequestCount();
    ASSERT_TRUE(browser_->Click("btnSwitchDirection2"));
    ASSERT_TRUE(browser_->WaitFor("!document.getElementById('sub_success').hidden")) << browser_->LastError();
    ASSERT_EQ(server_->RequestCount(), before + 1);
    // The second path proves that the check went to the address of the new direction, not to the
    // one in use.
    EXPECT_EQ(webtest::ParseRequest(server_->Request(before)).requestLine, "POST /qv6/ HTTP/1.1");
    ASSERT_TRUE(browser_->Screenshot(std::string(qvtest::build::kTestOutputDir) + "/config_switch.png"));
    ASSERT_TRUE(browser_->Click("btnSwitchFinished"));
    // The dialog ends by itself here. Dropping the thread afterwards keeps TearDown() from closing
    // it a second time.
    EXPECT_EQ(run_->Result(kPageWait), qv::platform::HtmlDialog::kOk);
    run_.reset();
    // The thread is gone, so the list is final. The order counts: the old connection ends before
    // the new one is asked for.
    EXPECT_EQ(commands_,
              (std::vector<uintptr_t>{CConfigDlg::ID_MENU_DISCONNECT, CConfigDlg::ID_MENU_CONNECT}));
    EXPECT_TRUE(
        StoredConnectionBecomes([](const CConfigConnectionConInfo& stored) { return stored.GetV6Conn(); }));
    EXPECT_TRUE(prompt_->Boxes().empty());
}

TEST_F(ConfigDlgTest, ASwitchWhoseCheckFailsSavesNothing) {
    // The server closes the connection on the check, which is how an unreachable other direction
    // looks to the dialog.
    server_->SetTable(Table(R"("check": [{"close": true}])"));
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS));
    Tab("switching");
    EXPECT_FALSE(Visible("connected_note"));
    ASSERT_TRUE(browser_->Eval("document.querySelector('input[name=direction][value=\"1\"]').click();"));
    ASSERT_TRUE(browser_->Click("btnSwitchDirection"));
    ASSERT_TRUE(browser_->WaitFor("!document.getElementById('sub_confirm').hidden")) << browser_->LastError();
    ASSERT_TRUE(browser_->Click("btnSwitchDirection2"));
    ASSERT_TRUE(browser_->WaitFor("!document.getElementById('sub_failed').hidden")) << browser_->LastError();
    // There was no connection to end, and after a failed check none may be asked for either.
    EXPECT_TRUE(commands_.empty());
    EXPECT_FALSE(StoredConnection()->GetV6Conn());
}

class KeepConnectDlgTest : public ConnectedDlgTest {
protected:
    // The base class's constructor has run before and set its own flag, so the connection is both
    // up and permanent.
    KeepConnectDlgTest() { keepConnect_ = true; }
};

TEST_F(KeepConnectDlgTest, SwitchedOffWhileConnectedItAsksToDisconnect) {
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS, true));
    Tab("option");
    // The click below toggles, so the box has to be on at first for the test to switch it off.
    EXPECT_EQ(browser_->Eval("return document.getElementById('permanent').checked;"), true);
    ASSERT_TRUE(browser_->Click("permanent"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    // The question comes before the message that the settings were saved: yes leads straight to
    // box 148.
    qv::platform::BoxRequest question = AnswerBox(1, BoxResult::kYes);
    EXPECT_EQ(question.text, Text(118));
    EXPECT_EQ(question.buttons, qv::platform::BoxButtons::kYesNo);
    EXPECT_EQ(AnswerBox(2, BoxResult::kOk).text, Text(148));
    EXPECT_TRUE(StoredConnectionBecomes(
        [](const CConfigConnectionConInfo& stored) { return !stored.GetKeepconnect(); }));
}

TEST_F(KeepConnectDlgTest, SwitchedOffAndNotDisconnectedItWaitsForTheNextConnection) {
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS, true));
    Tab("option");
    ASSERT_TRUE(browser_->Click("permanent"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    // After a no one more box, 129, comes before the usual one. The setting is saved all the same,
    // as the last check shows.
    EXPECT_EQ(AnswerBox(1, BoxResult::kNo).text, Text(118));
    EXPECT_EQ(AnswerBox(2, BoxResult::kOk).text, Text(129));
    EXPECT_EQ(AnswerBox(3, BoxResult::kOk).text, Text(148));
    EXPECT_TRUE(StoredConnectionBecomes(
        [](const CConfigConnectionConInfo& stored) { return !stored.GetKeepconnect(); }));
}

TEST_F(ConfigDlgTest, SavingWhileTheServiceIsGoneSavesNothing) {
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS));
    // Stopped after the page was opened, so the dialog has to notice the loss while it is running.
    service_->Stop();
    Tab("option");
    ASSERT_TRUE(browser_->Click("startup"));
    // The client library hears of the lost service from its pipe; until then a save
    // still goes out (and fails).
    std::string text;
    // Each round is one save and one box, so the round's number is also the number of the box. It
    // ends with the expected text or after 99 saves.
    for (size_t box = 1; box < 100 && text != Text(173); ++box) {
        ASSERT_TRUE(browser_->Click("btnSave"));
        text = AnswerBox(box, BoxResult::kOk).text;
        // Without this, a box that does not come would cost the full wait again in each further
        // round.
        if (HasFailure()) return;
    }
    EXPECT_EQ(text, Text(173));
}

TEST_F(ConfigDlgTest, ANewAccountSwitchesToTheSignUpPage) {
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS));
    ASSERT_TRUE(browser_->Click("btnNewAccount"));
    // Both conditions are needed: the settings page was ready as well, so the class alone could
    // still be that page's.
    ASSERT_TRUE(
        browser_->WaitFor("document.body.dataset.page === 'signup' && "
                          "document.body.classList.contains('ready')"))
        << browser_->LastError();
    EXPECT_TRUE(browser_->WaitFor("document.title === 'Quvonet Sign-up Version 1.0.3'"))
        << browser_->LastError();
    ASSERT_TRUE(
        browser_->Screenshot(std::string(qvtest::build::kTestOutputDir) + "/config_signup_direction.png"));
    ASSERT_TRUE(browser_->Click("btnSelDirection"));
    ASSERT_TRUE(browser_->WaitFor("!document.getElementById('step1').hidden")) << browser_->LastError();
    // The form for a new account must not take over the address of the present one.
    EXPECT_EQ(browser_->Eval("return document.getElementById('email').value;"), "");
    ASSERT_TRUE(browser_->Type("email", "new@example.com"));
    ASSERT_TRUE(browser_->Type("password", "new-secret"));
    ASSERT_TRUE(browser_->Type("password2", "new-secret"));
    ASSERT_TRUE(browser_->Click("btnReqConfirm"));
    ASSERT_TRUE(browser_->WaitFor("!document.getElementById('step3').hidden")) << browser_->LastError();
    // The last step is shown, and the service has to have the new user too; the sample's user in
    // its place would mean that nothing was sent.
    EXPECT_EQ(StoredUser("new@example.com"), "new@example.com");
}

// ---- the mails the account service sends on request ----

struct MailCase {
    // The cases differ in the link, in the address typed and in the server's answer.
    const char* name;
    const char* link;    // the element clicked
    const char* action;  // its action
    const char* email;
    std::string answer;  // "" for the built-in one
    uint32_t box;
    bool withEmail;  // the box names the address
};

// Prints the name for the same reason as the save cases do.
void PrintTo(const MailCase& c, std::ostream* out) { *out << c.name; }

class MailTable : public ConfigDlgTest, public testing::WithParamInterface<MailCase> {};

// Clicks one of the links that have a mail sent and compares the box and the one request it
// causes.
TEST_P(MailTable, TellsWhatHappened) {
    const MailCase& c = GetParam();
    // Both branches make the account unverified, which is the state in which a verification mail
    // is wanted.
    if (!c.answer.empty())
        server_->SetTable(Table(std::string("\"") + c.action + "\": [" + c.answer + "]", "N"));
    else
        server_->SetTable(Table("", "N"));
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS));
    ASSERT_TRUE(browser_->Eval("document.getElementById('email').value = '';"));
    ASSERT_TRUE(browser_->Type("email", c.email));
    int before = server_->RequestCount();
    ASSERT_TRUE(browser_->Click(c.link));
    std::string text = Text(c.box);
    // Puts the typed address into the text's placeholder. If the text cannot be formatted it stays
    // as it is, and the comparison shows the difference.
    if (c.withEmail) text = qv::platform::Format(text, std::string(c.email)).value_or(text);
    EXPECT_EQ(AnswerBox(1, BoxResult::kOk).text, text);
    ASSERT_EQ(server_->RequestCount(), before + 1);
    // The address is expected in its encoded form, and this request carries no password.
    EXPECT_EQ(webtest::ParseRequest(server_->Request(before)).requestLine,
              std::string("GET /qv/") + c.action + ".do?email=" +
                  (std::string(c.email) == kAccount ? "alice%40example.com" : "nobody%40example.com") +
                  " HTTP/1.1");
}

INSTANTIATE_TEST_SUITE_P(Mails, MailTable,
                         testing::Values(MailCase{"PasswordMailSent", "btnConfirmPass", "confirmPass",
                                                  kAccount, "", 154, true},
                                         MailCase{"PasswordMailUnknown", "btnConfirmPass", "confirmPass",
                                                  "nobody@example.com", "", 141, true},
                                         MailCase{"PasswordMailServerError", "btnConfirmPass", "confirmPass",
                                                  kAccount, R"("500")", 145, false},
                                         MailCase{"PasswordMailHttpError", "btnConfirmPass", "confirmPass",
                                                  kAccount, R"({"status": 502})", 150, false},
                                         MailCase{"VerificationMailSent", "btnResendAuth", "confirmAuthUrl",
                                                  kAccount, "", 154, true}));

// ---- in Japanese ----

class JapaneseDlgTest : public ConfigDlgTest {
protected:
    // Selects the Japanese folder for the pages and the Japanese table for the boxes together.
    JapaneseDlgTest() { language_ = 1041; }
};

TEST_F(JapaneseDlgTest, ThePagesAndBoxesSpeakJapanese) {
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS));
    // Compared with literal texts and not through Text(), so the test also notices if the wrong
    // language was loaded on both sides.
    EXPECT_EQ(browser_->Eval("return document.querySelector('h1').textContent;"), "設定");
    EXPECT_TRUE(browser_->WaitFor("document.title === 'Quvonet 設定 バージョン 1.0.3'"))
        << browser_->Eval("return document.title;").value_or("(none)").dump();
    ASSERT_TRUE(browser_->Click("btnSave"));
    EXPECT_EQ(AnswerBox(1, BoxResult::kOk).text, "設定を保存しました。");
    ASSERT_TRUE(browser_->Screenshot(std::string(qvtest::build::kTestOutputDir) + "/config_settings_ja.png"));
}

TEST_F(JapaneseDlgTest, TheSignUpPageSpeaksJapanese) {
    // The answer is a code on the first line and JSON after it. The \r\n is an escape inside the
    // JSON of the table, so the server sends a real line end.
    server_->SetTable(Table(R"("reqConfirmMail": ["303\r\n{\"account\": \"bob@example.com\"}"])"));
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SIGNUP));
    EXPECT_TRUE(browser_->WaitFor("document.title === 'Quvonet ユーザ登録 バージョン 1.0.3'"))
        << browser_->Eval("return document.title;").value_or("(none)").dump();
    ASSERT_TRUE(browser_->Click("btnSelDirection"));
    ASSERT_TRUE(browser_->WaitFor("!document.getElementById('step1').hidden")) << browser_->LastError();
    ASSERT_TRUE(browser_->Type("email", "new@example.com"));
    ASSERT_TRUE(browser_->Type("password", "new-secret"));
    ASSERT_TRUE(browser_->Type("password2", "new-secret"));
    ASSERT_TRUE(browser_->Click("btnReqConfirm"));
    ASSERT_TRUE(browser_->WaitFor("!document.getElementById('err_existing_mac').hidden"))
        << browser_->LastError();
    EXPECT_EQ(browser_->Text("existing_account_name"), "bob@example.com");
    // The button's label is read after the answer, when the form is shown again for another try.
    EXPECT_EQ(browser_->Text("btnReqConfirm"), "登録する");
    ASSERT_TRUE(browser_->Screenshot(std::string(qvtest::build::kTestOutputDir) + "/config_signup_ja.png"));
}

// ---- sign-up ----

struct SignUpCase {
    const char* name;
    std::string answer;  // the table's answer to reqConfirmMail (JSON), "" for the built-in one
    bool serverDown;
    // Without an expected box this value is not used.
    BoxResult boxAnswer;  // for a question
    uint32_t box;         // the box expected, 0 none
    const char* shown;    // the element shown afterwards
    const char* account;  // the account name shown, or nullptr
    bool stored;          // the connection holds the new account
};

void PrintTo(const SignUpCase& c, std::ostream* out) { *out << c.name; }

class SignUpTable : public ConfigDlgTest, public testing::WithParamInterface<SignUpCase> {};

// Fills the form the same way in each case and varies the answer. Then it checks the box, the
// element shown, the account name and what the service stored.
TEST_P(SignUpTable, ShowsTheAnswer) {
    const SignUpCase& c = GetParam();
    if (!c.answer.empty()) server_->SetTable(Table(R"("reqConfirmMail": [)" + c.answer + "]"));
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SIGNUP));
    ASSERT_TRUE(browser_->Click("btnSelDirection"));
    ASSERT_TRUE(browser_->WaitFor("!document.getElementById('step1').hidden")) << browser_->LastError();
    ASSERT_TRUE(browser_->Type("email", "new@example.com"));
    ASSERT_TRUE(browser_->Type("password", "new-secret"));
    ASSERT_TRUE(browser_->Type("password2", "new-secret"));
    // Stopped only once the page is open and filled in, so the sign-up request is the one that
    // fails. The next test gets a new server from the environment.
    if (c.serverDown) server_->Stop();
    ASSERT_TRUE(browser_->Click("btnReqConfirm"));
    if (c.box) {
        // The box has to be answered before the page can go on, so this comes ahead of the wait
        // for the element.
        EXPECT_EQ(AnswerBox(1, c.boxAnswer).text, Text(c.box));
    }
    ASSERT_TRUE(browser_->WaitFor("(() => { const e = document.getElementById('" + std::string(c.shown) +
                                  "'); return e && !e.hidden; })()"))
        << browser_->LastError();
    if (std::string(c.name) == "Created") {
        ASSERT_TRUE(
            browser_->Screenshot(std::string(qvtest::build::kTestOutputDir) + "/config_signup_created.png"));
    }
    if (c.account) {
        EXPECT_EQ(browser_->Text("existing_account_name"), c.account);
    }
    // For a refused sign-up the old user is expected, which is found on the first reading; a new
    // one is awaited.
    EXPECT_EQ(StoredUser(c.stored ? "new@example.com" : kAccount), c.stored ? "new@example.com" : kAccount);
    // A stopped server has no last request to read. The search ends after mac= because the value
    // differs between machines.
    if (!c.serverDown) {
        std::string request = server_->Request(server_->RequestCount() - 1);
        EXPECT_NE(request.find("GET /qv/reqConfirmMail.do?email=new%40example.com&password=new-secret&mac="),
                  std::string::npos)
            << request;
    }
}

// The code 301 asks a question: yes leads to step4 and stores the account, no returns to step1 and
// stores nothing. For 303 the page names the account, or shows an empty name if the JSON holds
// none. A stopped server gives 150, an HTTP error 151.
INSTANTIATE_TEST_SUITE_P(
    Answers, SignUpTable,
    testing::Values(
        SignUpCase{"Created", "", false, BoxResult::kOk, 0, "step3", nullptr, true},
        SignUpCase{"ExistingUsed", R"("301")", false, BoxResult::kYes, 187, "step4", nullptr, true},
        SignUpCase{"ExistingNotUsed", R"("301")", false, BoxResult::kNo, 187, "step1", nullptr, false},
        SignUpCase{"ExistingAccount", R"("302")", false, BoxResult::kOk, 0, "err_existing_account", nullptr,
                   false},
        SignUpCase{"ExistingMac", R"("303\r\n{\"account\": \"bob@example.com\"}")", false, BoxResult::kOk, 0,
                   "err_existing_mac", "bob@example.com", false},
        SignUpCase{"ExistingMacWithoutAccount", R"("303\r\n{}")", false, BoxResult::kOk, 0,
                   "err_existing_mac", "", false},
        SignUpCase{"ExistingMacMarkup", R"("303\r\n{\"account\": \"<img src=x onerror=window.hacked=1>\"}")",
                   false, BoxResult::kOk, 0, "err_existing_mac", "<img src=x onerror=window.hacked=1>",
                   false},
        SignUpCase{"OldClient", R"("305")", false, BoxResult::kOk, 0, "err_old_client", nullptr, false},
        SignUpCase{"PasswordRefused", R"("320")", false, BoxResult::kOk, 193, "step1", nullptr, false},
        SignUpCase{"ServerError", R"({"status": 200, "body": "500"})", false, BoxResult::kOk, 145, "step1",
                   nullptr, false},
        SignUpCase{"HttpError", R"({"status": 503})", false, BoxResult::kOk, 151, "step1", nullptr, false},
        SignUpCase{"ServiceDown", "", true, BoxResult::kOk, 150, "step1", nullptr, false}));

TEST_F(ConfigDlgTest, AnAccountTextWithMarkupStaysText) {
    // The account name is an image tag whose error handler would set a variable if the page took
    // the text as markup.
    server_->SetTable(
        Table(R"("reqConfirmMail": ["303\r\n{\"account\": \"<img src=x onerror=window.hacked=1>\"}"])"));
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SIGNUP));
    ASSERT_TRUE(browser_->Click("btnSelDirection"));
    ASSERT_TRUE(browser_->WaitFor("!document.getElementById('step1').hidden"));
    ASSERT_TRUE(browser_->Type("email", "new@example.com"));
    ASSERT_TRUE(browser_->Type("password", "new-secret"));
    ASSERT_TRUE(browser_->Type("password2", "new-secret"));
    ASSERT_TRUE(browser_->Click("btnReqConfirm"));
    ASSERT_TRUE(browser_->WaitFor("!document.getElementById('err_existing_mac').hidden"));
    // The text has to appear letter for letter, which rules out both its use as markup and its
    // removal.
    EXPECT_EQ(browser_->Text("existing_account_name"), "<img src=x onerror=window.hacked=1>");
    // Two more signs of the same rule: no image element was made, and the handler has not run.
    EXPECT_EQ(browser_->Eval("return document.querySelectorAll('img').length;"), 0);
    EXPECT_EQ(browser_->Eval("return window.hacked === undefined;"), true);
    ASSERT_TRUE(
        browser_->Screenshot(std::string(qvtest::build::kTestOutputDir) + "/config_signup_existing_mac.png"));
}

}  // namespace
