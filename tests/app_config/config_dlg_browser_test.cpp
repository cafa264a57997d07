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
#include "platform/com/bstr.h"
#include "platform/com/co_create.h"
#include "platform/ui/scripted_prompt.h"
#include "tests/html/browser.h"
#include "tests/html/modal_thread.h"
#include "tests/peers/child_process.h"
#include "tests/peers/control_server.h"
#include "tests/support/sample_config.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
using qv::platform::BoxResult;
using qv::platform::com::ComPtr;
using qv::platform::com::UniqueBstr;

constexpr const char* kAccount = "alice@example.com";
constexpr const char* kPassword = "connection-secret-1";
constexpr auto kPageWait = 60s;

// One browser for the whole program: starting Chromium takes seconds.
class BrowserEnvironment : public testing::Environment {
public:
    void SetUp() override { browser = qvtest::Browser::Start(&why, &missing); }
    void TearDown() override { browser.reset(); }

    std::unique_ptr<qvtest::Browser> browser;
    std::string why;
    bool missing = false;
};

BrowserEnvironment* const environment =
    static_cast<BrowserEnvironment*>(testing::AddGlobalTestEnvironment(new BrowserEnvironment));

std::string Table(const std::string& answers, const std::string& auth = "Y") {
    return R"({"accounts": {")" + std::string(kAccount) + R"(": {"password": ")" + kPassword +
           R"(", "auth": ")" + auth + R"(", "filteringlevel": 2}}, "answers": {)" + answers + "}}";
}

class ConfigDlgTest : public testing::Test {
protected:
    void SetUp() override {
        if (environment->missing) GTEST_SKIP() << "no headless browser here (" << environment->why << ")";
        browser_ = environment->browser.get();
        ASSERT_TRUE(browser_) << environment->why;
        std::string why;
        server_ = qvtest::ControlServer::Start({.table = Table("")}, &why);
        ASSERT_TRUE(server_) << why;
        qvtest::SampleConfig config;
        config.ctrlServer = server_->Url("/qv/");
        config.ctrlServerV6 = server_->Url("/qv6/");
        ASSERT_TRUE(qvtest::WriteSampleConfiguration(config_.path(), config));
        SetResourceModule(LoadResourceDllForLanguage(QV_SOURCE_DIR "/res", language_));
        prompt_ = std::make_shared<qv::platform::ScriptedPrompt>();
        qv::platform::SetUserPrompt(prompt_);
        ASSERT_EQ(RegisterClientLibrary(), S_OK);
        service_ = qvtest::ChildProcess::Start({QV_SERVICE_PEER_PATH, "-d", config_.path()},
                                               config_.Sub("service.out"), &why);
        ASSERT_TRUE(service_) << why;
    }

    void TearDown() override {
        if (run_) {
            browser_->Leave();
            run_->Result(kPageWait);
        }
        run_.reset();
        if (service_) service_->Stop();
        qv::platform::SetUserPrompt(nullptr);
        SetResourceModule(nullptr);
    }

    static HRESULT RegisterClientLibrary() {
        using Entry = HRESULT (*)();
        static void* library = ::dlopen(QVSC_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library) return E_FAIL;
        auto entry = reinterpret_cast<Entry>(::dlsym(library, "DllRegisterServer"));
        return entry ? entry() : E_FAIL;
    }

    // Opens the dialog on a user-interface thread of its own, with the client library
    // connected to the service, and the browser on its page.
    void Open(int mode) {
        std::promise<std::string> url;
        auto opened = url.get_future();
        host_.Configure({.reloadGrace = 10s,
                         .openTimeout = 120s,
                         .opener = [&url](const std::string& address, const auto&) {
                             url.set_value(address);
                             return qv::platform::Status();
                         }});
        run_ = std::make_unique<qvtest::ModalThread>([this, mode](qv::platform::EventLoop& loop) -> intptr_t {
            ComPtr<IZr32ClientSC> client;
            if (CoCreateInstance(CLSID_Zr32ClientSC, nullptr, CLSCTX_INPROC_SERVER, IID_IZr32ClientSC,
                                 client.OutVoid()) != S_OK)
                return -10;
            client->SetLogOutObject(reinterpret_cast<uintptr_t>(&log_));
            if (client->Initialize(UniqueBstr::FromUtf8(config_.path()).Get()) != S_OK) return -11;
            auto deadline = std::chrono::steady_clock::now() + kPageWait;
            while (client->ConnectService() != S_OK) {
                if (std::chrono::steady_clock::now() > deadline) return -12;
                std::this_thread::sleep_for(20ms);
            }
            ComPtr<IZr32SCSystem> system;
            if (client.As(system) != S_OK) return -13;
            auto owner =
                loop.AddWindow("config-dlg-test-owner", [this](const qv::platform::WindowMessage& m) {
                    if (m.message == qv::platform::ui_message::kCommand) commands_.push_back(m.wParam);
                    return intptr_t{0};
                });
            CConfigDlg::Surroundings surroundings;
            surroundings.owner = owner ? *owner : qv::platform::kNoWindow;
            surroundings.log = &log_;
            surroundings.appName = "Quvonet";
            surroundings.programFolder = config_.path();
            surroundings.programPath = "/opt/Quvo/Quvonet/qvapp";
            surroundings.pages =
                ResourcePageSource(std::string(QV_SOURCE_DIR "/res/") + std::to_string(language_));
            CConfigDlg dialog(client.Get(), mode, system.Get(), surroundings, host_);
            intptr_t result = dialog.DoModal(loop);
            client->Uninitialize();
            return result;
        });
        auto deadline = std::chrono::steady_clock::now() + kPageWait;
        while (opened.wait_for(50ms) != std::future_status::ready) {
            if (auto ended = run_->Result(0ms)) {
                run_.reset();
                FAIL() << "the dialog ended with " << *ended << " before it opened its page";
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the dialog never opened its page";
        }
        ASSERT_TRUE(browser_->Open(opened.get())) << browser_->LastError();
        ASSERT_TRUE(browser_->WaitFor("document.body.classList.contains('ready')")) << browser_->LastError();
    }

    void Tab(const std::string& name) {
        ASSERT_TRUE(
            browser_->Eval("document.querySelector('.tabs button[data-tab=\"" + name + "\"]').click();"));
    }

    // Waits for the n-th box and answers it.
    qv::platform::BoxRequest AnswerBox(size_t number, BoxResult answer) {
        auto deadline = std::chrono::steady_clock::now() + kPageWait;
        while (prompt_->Boxes().size() < number && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_GE(prompt_->Boxes().size(), number) << "no box came";
        if (prompt_->Boxes().size() < number) return {};
        prompt_->Answer(answer);
        return prompt_->Boxes()[number - 1];
    }

    std::vector<std::string> RequestLines() const {
        std::vector<std::string> lines;
        for (int i = 0; i < server_->RequestCount(); ++i) {
            std::string request = server_->Request(i);
            lines.push_back(request.substr(0, request.find("\r\n")));
        }
        return lines;
    }

    std::string Text(uint32_t id) const { return LoadResString(id).value_or("?"); }

    bool Visible(const std::string& id) {
        auto shown = browser_->Eval("const e = document.getElementById('" + id +
                                    "'); return !!e && !e.hidden && e.offsetParent !== null;");
        return shown && *shown == true;
    }

    // The first connection's user as the service stored it; waits a while for the one
    // expected, as the service writes its file after it has taken the command.
    std::string StoredUser(const std::string& expected) {
        std::string user;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        do {
            SetConfigFolder(config_.path());
            CConfigConnectionList list;
            CConfigConnectionConInfo* item = list.Load() ? list.GetConnectionItem(0) : nullptr;
            user = item ? item->GetUser() : "?";
            if (user == expected) break;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return user;
    }

    uint32_t language_ = 1033;
    qvtest::IsolatedFolders folders_;
    qvtest::TempDir config_;
    qvtest::TempDir home_;
    qvtest::ScopedEnv xdg_{"XDG_CONFIG_HOME", home_.Sub("config")};
    CLogOutput log_;
    qvtest::Browser* browser_ = nullptr;
    std::unique_ptr<qvtest::ControlServer> server_;
    std::unique_ptr<qvtest::ChildProcess> service_;
    std::shared_ptr<qv::platform::ScriptedPrompt> prompt_;
    qv::platform::HtmlDialogHost host_;
    std::unique_ptr<qvtest::ModalThread> run_;
    std::vector<uintptr_t> commands_;
};

TEST_F(ConfigDlgTest, AnUnchangedAccountIsSavedWithoutAskingTheService) {
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS));
    EXPECT_EQ(browser_->Eval("return document.getElementById('email').value;"), kAccount);
    EXPECT_TRUE(Visible("auth_verified"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    EXPECT_EQ(AnswerBox(1, BoxResult::kOk).text, Text(148));
    EXPECT_EQ(RequestLines(),
              (std::vector<std::string>{
                  "GET /qv/getProperties.do?email=alice%40example.com&password=connection-secret-1 "
                  "HTTP/1.1"}));
    EXPECT_EQ(StoredUser(kAccount), kAccount);
    ASSERT_TRUE(browser_->Screenshot(QV_TEST_OUTPUT_DIR "/config_settings.png"));
}

TEST_F(ConfigDlgTest, AWrongCurrentPasswordIsRefusedWithoutAskingTheService) {
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS));
    Tab("pass");
    ASSERT_TRUE(browser_->Type("curpass", "not-the-password"));
    ASSERT_TRUE(browser_->Type("newpass", "new-secret"));
    ASSERT_TRUE(browser_->Type("newpass2", "new-secret"));
    int before = server_->RequestCount();
    ASSERT_TRUE(browser_->Click("btnSave"));
    EXPECT_EQ(AnswerBox(1, BoxResult::kOk).text, Text(147));
    EXPECT_EQ(server_->RequestCount(), before);
}

TEST_F(ConfigDlgTest, APasswordChangeReachesTheServiceAndTheConnection) {
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS));
    Tab("pass");
    ASSERT_TRUE(browser_->Type("curpass", kPassword));
    ASSERT_TRUE(browser_->Type("newpass", "n&w+p%ss \xC3\xBC"));
    ASSERT_TRUE(browser_->Type("newpass2", "n&w+p%ss \xC3\xBC"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    EXPECT_EQ(AnswerBox(1, BoxResult::kOk).text, Text(148));
    EXPECT_NE(server_->Accounts().find("\"password\": \"n&w+p%ss \xC3\xBC\""), std::string::npos)
        << server_->Accounts();
}

TEST_F(ConfigDlgTest, ProxyPortZeroShows8080AndAPortPast65535IsRefused) {
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS));
    Tab("option");
    EXPECT_EQ(browser_->Eval("return document.getElementById('proxy_port').value;"), "8080");
    ASSERT_TRUE(
        browser_->Eval("document.getElementById('conn_type').value = '1';"
                       "document.getElementById('conn_type').dispatchEvent(new Event('change'));"));
    ASSERT_TRUE(browser_->Eval("document.getElementById('proxy_port').value = '';"));
    ASSERT_TRUE(browser_->Type("proxy_port", "70000"));
    std::string userFile = qvtest::ReadFileBytes(config_.Sub("user.dat"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    EXPECT_EQ(AnswerBox(1, BoxResult::kOk).text, Text(198));
    EXPECT_EQ(qvtest::ReadFileBytes(config_.Sub("user.dat")), userFile);
}

TEST_F(ConfigDlgTest, TheStartupShortcutIsMadeOnceAndDeleted) {
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SETTINGS));
    Tab("option");
    EXPECT_EQ(browser_->Eval("return document.getElementById('startup').checked;"), false);
    ASSERT_TRUE(browser_->Click("startup"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    AnswerBox(1, BoxResult::kOk);
    EXPECT_TRUE(StartupShortcutExists());
    ASSERT_TRUE(browser_->Click("btnSave"));  // unchanged: left alone
    AnswerBox(2, BoxResult::kOk);
    EXPECT_TRUE(StartupShortcutExists());
    ASSERT_TRUE(browser_->Click("startup"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    AnswerBox(3, BoxResult::kOk);
    EXPECT_FALSE(StartupShortcutExists());
}

// ---- sign-up ----

struct SignUpCase {
    const char* name;
    std::string answer;  // the table's answer to reqConfirmMail (JSON), "" for the built-in one
    bool serverDown;
    BoxResult boxAnswer;  // for a question
    uint32_t box;         // the box expected, 0 none
    const char* shown;    // the element shown afterwards
    const char* account;  // the account name shown, or nullptr
    bool stored;          // the connection holds the new account
};

void PrintTo(const SignUpCase& c, std::ostream* out) { *out << c.name; }

class SignUpTable : public ConfigDlgTest, public testing::WithParamInterface<SignUpCase> {};

TEST_P(SignUpTable, ShowsTheAnswer) {
    const SignUpCase& c = GetParam();
    if (!c.answer.empty()) server_->SetTable(Table(R"("reqConfirmMail": [)" + c.answer + "]"));
    ASSERT_NO_FATAL_FAILURE(Open(CConfigDlg::MODE_SIGNUP));
    ASSERT_TRUE(browser_->Click("btnSelDirection"));
    ASSERT_TRUE(browser_->WaitFor("!document.getElementById('step1').hidden")) << browser_->LastError();
    ASSERT_TRUE(browser_->Type("email", "new@example.com"));
    ASSERT_TRUE(browser_->Type("password", "new-secret"));
    ASSERT_TRUE(browser_->Type("password2", "new-secret"));
    if (c.serverDown) server_->Stop();
    ASSERT_TRUE(browser_->Click("btnReqConfirm"));
    if (c.box) {
        EXPECT_EQ(AnswerBox(1, c.boxAnswer).text, Text(c.box));
    }
    ASSERT_TRUE(browser_->WaitFor("(() => { const e = document.getElementById('" + std::string(c.shown) +
                                  "'); return e && !e.hidden; })()"))
        << browser_->LastError();
    if (c.account) {
        EXPECT_EQ(browser_->Text("existing_account_name"), c.account);
    }
    EXPECT_EQ(StoredUser(c.stored ? "new@example.com" : kAccount), c.stored ? "new@example.com" : kAccount);
    if (!c.serverDown) {
        std::string request = server_->Request(server_->RequestCount() - 1);
        EXPECT_NE(request.find("GET /qv/reqConfirmMail.do?email=new%40example.com&password=new-secret&mac="),
                  std::string::npos)
            << request;
    }
}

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
    EXPECT_EQ(browser_->Text("existing_account_name"), "<img src=x onerror=window.hacked=1>");
    EXPECT_EQ(browser_->Eval("return document.querySelectorAll('img').length;"), 0);
    EXPECT_EQ(browser_->Eval("return window.hacked === undefined;"), true);
    ASSERT_TRUE(browser_->Screenshot(QV_TEST_OUTPUT_DIR "/config_signup_existing_mac.png"));
}

}  // namespace
