// The tray program's start-up and shut-down in the test's own process, with the real
// qvsc.so against a scripted service.
#include <filesystem>
#include <thread>

#include "app/sca_resources.h"
#include "platform/com/bstr.h"
#include "platform/ui/window_name.h"
#include "tests/app/sca_app_fixture.h"
#include "tests/support/build_paths.h"

namespace {

using namespace std::chrono_literals;
using qv::platform::BoxButtons;
using qv::platform::BoxIcon;
using qv::platform::BoxResult;
using qv::platform::TrayOperation;

// The responder compares the whole command with this, line ends and closing blank line included,
// so a change in how the program writes the command leaves it unanswered.
constexpr const char* kStatusHome = "STATUS\r\nhome\r\n\r\n";
// The address in this tooltip is the one the scripted answer below carries; the two have to be
// changed together.
constexpr const char* kConnectedText = "Connected to the virtual network. Address: 2001:db8:1::1";

// The service of the sample installation: its one connection is connected.
std::vector<std::string> ConnectedService(const std::string& command) {
    // One command yields two messages, in this order: the answer to the query, then the event that
    // reports the connection.
    if (command == kStatusHome)
        return {"INFORMATION\r\nhome\r\n1003\r\n2001:db8:1::1\r\n\r\n",
                "CONNECTED\r\nhome\r\n2001:db8:1::1\r\n\r\n"};
    // Other commands get no scripted message back.
    return {};
}

class ScaStartTest : public qvtest::ScaAppFixture {
protected:
    // Finds a text in the raw file, without the program's own parser, so that an error in the
    // parser cannot make the expected and the shown text wrong in the same way. An id that is not
    // found gives an empty string.
    std::string Text(uint32_t id) {
        // The English texts of the language library the sample installation carries.
        std::string table =
            qvtest::ReadFileBytes(std::string(qvtest::build::kSourceDir) + "/res/1033/qvres.dll");
        // The line break before and the tab after the number anchor it: looking for 16 cannot hit
        // the line of 116.
        std::string key = "\n" + std::to_string(id) + "\t";
        auto at = table.find(key);
        if (at == std::string::npos) return {};
        at += key.size();
        // Takes the rest of the line. On a last line without a line break the length becomes huge,
        // and substr cuts it at the end of the table.
        std::string text = table.substr(at, table.find('\n', at) - at);
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            // The file writes a line break as a backslash and an n. The pair becomes one character
            // and the extra step skips the n; a backslash before anything else, or at the very
            // end, is kept as it is.
            if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
                out += '\n';
                ++i;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    // The icon the tray shows now (0 for none).
    uint32_t ShownIcon() {
        // Both an icon that was not added and an icon without an image count as 0, so callers can
        // compare with a resource id directly.
        auto icon = tray_.IconState(SCA_TRAY_ICON_ID);
        return icon && icon->image ? icon->image->resourceId : 0;
    }

    // The box texts that were shown, in order.
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> texts;
        for (const auto& box : prompt_->Boxes()) texts.push_back(box.text);
        return texts;
    }
};

// Checks the order the person sees: the not-connected icon first, then the state the service
// reports. With the service already up, neither the launcher nor a box may come into it.
TEST_F(ScaStartTest, ServiceUpGivesTheIconThenTheRealState) {
    service_.SetResponder(ConnectedService);
    ASSERT_TRUE(service_.Start());
    ASSERT_TRUE(Start());
    ASSERT_NE(Dialog(), nullptr);
    EXPECT_TRUE(launcher_.Starts().empty());
    EXPECT_TRUE(prompt_->Boxes().empty());

    // This is a copy taken after the start; what the tray gets later, while RunUntil() turns the
    // loop, is read from tray_ again.
    auto ops = tray_.Operations();
    ASSERT_GE(TrayOperationKinds().size(), 2u) << LogText();
    EXPECT_EQ(TrayOperationKinds()[1], "modify");
    // Added with the not-connected icon and the tray callback, without a tooltip.
    EXPECT_EQ(ops[0].data.id, SCA_TRAY_ICON_ID);
    ASSERT_TRUE(ops[0].data.icon.has_value());
    EXPECT_EQ(ops[0].data.icon->resourceId, IDI_NOT_CONNECTED);
    EXPECT_FALSE(ops[0].data.tooltip.has_value());
    EXPECT_EQ(ops[0].data.window, Dialog()->GetSafeHwnd());
    // The message number comes from a registered name, so the test asks for it by the same name
    // instead of fixing a value.
    EXPECT_EQ(ops[0].data.callbackMessage, qv::platform::RegisterMessageName("TaskbarIconMessage"));
    // Then the state of the first connection (once its answer and events are in).
    EXPECT_TRUE(RunUntil([&] { return ShownIcon() == IDI_CONNECTED; })) << LogText();
    EXPECT_EQ(tray_.IconState(SCA_TRAY_ICON_ID)->tooltip, kConnectedText);

    // The log is searched for fragments, so whatever else a line holds around them does not matter
    // here.
    std::string log = LogText();
    EXPECT_NE(
        log.find("SCAPP:{CZr32ScaApp::InitInstance} CZr32ScaApp::InitInstance zr32res.dll load success"),
        std::string::npos);
    EXPECT_NE(log.find("SCAPP:{CZr32ScaApp::InitInstance} CZr32ScaApp::InitInstance path=" + install_),
              std::string::npos);
    EXPECT_NE(log.find("<005090>,SCAPP:{CZr32ScaApp::InitInstance} QVApplication Edition A"),
              std::string::npos);
    EXPECT_NE(log.find("SCAPP:{CZr32ScaDlg::Zr32ConnectService} success"), std::string::npos);
    EXPECT_NE(log.find("<005085>,SCAPP:{CZr32ScaDlg::OnInitDialog}[E00000000] Service start success"),
              std::string::npos);
    EXPECT_NE(log.find("<005091>,SCAPP:{CZr32ScaDlg::OnInitDialog} GetDefaultUILanguage(1033)"),
              std::string::npos);
}

// The launcher's callback starts the service 300 ms late from another thread, so the callback
// returns at once and the program really has to look for the service more than once.
TEST_F(ScaStartTest, NoServiceNoProcessStartsTheLauncherOnceAndTheServiceIsFoundWhenItComes) {
    service_.SetResponder(ConnectedService);
    std::thread appears;
    launcher_.OnStart([&] {
        appears = std::thread([this] {
            std::this_thread::sleep_for(300ms);
            service_.Start();
        });
    });
    // The result is kept, not asserted at once: an assertion would leave the test with the thread
    // still joinable, and destroying such a thread ends the process. The check before the join
    // covers a launcher that was not called.
    bool started = Start(false);
    if (appears.joinable()) appears.join();
    ASSERT_TRUE(started) << LogText();
    // One entry means the launcher ran once, however many tries the wait took.
    EXPECT_EQ(launcher_.Starts(), std::vector<std::string>{"Service"});
    EXPECT_FALSE(Dialog()->ServiceCheckTimerRunning());
    auto kinds = TrayOperationKinds();
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[0], "add");
    EXPECT_TRUE(RunUntil([&] { return ShownIcon() == IDI_CONNECTED; })) << LogText();
    // It waited in steps of 100 ms while the service came.
    for (auto wait : Sleeps()) EXPECT_EQ(wait, 100ms);
    // With a single wait the service would have been found on the first look after the launch, and
    // the loop would not have been tested.
    EXPECT_GE(Sleeps().size(), 2u);
}

// The process exists but its pipe does not answer. The start-up must still succeed, without a
// second service process and without a box, and leave the search to the timer.
TEST_F(ScaStartTest, AServiceProcessWithoutItsPipeStartsNothingAndTheCheckTimerTakesOver) {
    serviceProcess_ = true;
    ASSERT_TRUE(Start());
    EXPECT_TRUE(launcher_.Starts().empty());
    ASSERT_NE(Dialog(), nullptr);
    EXPECT_TRUE(Dialog()->ServiceCheckTimerRunning());
    EXPECT_TRUE(prompt_->Boxes().empty());
    auto ops = tray_.Operations();
    // Both operations are compared as a full list, so an extra icon change during the wait fails
    // the test.
    ASSERT_EQ(TrayOperationKinds(), (std::vector<std::string>{"add", "modify"}));
    // Only the tooltip changes.
    EXPECT_FALSE(ops[1].data.icon.has_value());
    EXPECT_EQ(ops[1].data.tooltip.value_or(""), Text(IDS_SERVICE_WAITING));
    // 30 s of tries, 100 ms apart, on the test's clock.
    auto sleeps = Sleeps();
    // 30 s divided by 100 ms gives 300 waits; a different limit or step changes this number.
    EXPECT_EQ(sleeps.size(), 300u);
    std::string log = LogText();
    EXPECT_NE(log.find("SCAPP:{CZr32ScaDlg::Zr32ConnectService} [W87000006]CZr32ScaDlg::Zr32ConnectService "
                       "Service checktimer start"),
              std::string::npos);
    EXPECT_NE(log.find("<005074>,SCAPP:{CZr32ScaDlg::OnInitDialog}[W87000006] Service stopped"),
              std::string::npos);

    // The service comes: the check timer finds it and the icon shows its state.
    service_.SetResponder(ConnectedService);
    // The responder is set before the service starts, so the first status command already finds
    // its answer.
    ASSERT_TRUE(service_.Start());
    // The timer's handler is called directly, which spares the test the real interval. A
    // successful check has to stop the timer, as the next line demands.
    Dialog()->OnTimer(SCA_TIMER_SERVICE_CHECK);
    EXPECT_FALSE(Dialog()->ServiceCheckTimerRunning());
    EXPECT_TRUE(RunUntil([&] { return ShownIcon() == IDI_CONNECTED; })) << LogText();
}

// Another client holding the service's pipes: the start-up ends with box 132 whether the
// service was up at once or came after the launcher started it, and in the second case
// it stops waiting at the first busy answer.
TEST_F(ScaStartTest, ABusyPipeGivesBox132AndTheProgramEnds) {
    struct Case {
        const char* name;
        bool serviceUp;
        // What the launcher is expected to have been asked for, in order.
        std::vector<std::string> starts;
        // How many waits the start-up makes before it gives up: none if the busy answer comes
        // first, one if the launcher had to run before it.
        size_t sleeps;
    };
    const Case cases[] = {
        {"service up", true, {}, 0},
        {"service started by the launcher", false, {"Service"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Service, launcher and prompt are made anew for each case, so the counts of starts and
        // boxes begin at zero.
        qvtest::ScriptedService service(kCommandPipe, kReplyPipe);
        qvtest::FakeLauncher launcher;
        auto prompt = std::make_shared<qv::platform::ScriptedPrompt>();
        // The answer has to be queued beforehand: the box comes up inside InitInstance(), which
        // runs on this thread, so nothing here could answer it later.
        prompt->QueueBox(BoxResult::kOk);
        qv::platform::SetUserPrompt(prompt);
        // Declared outside the lambda so that the other client keeps holding the pipes while the
        // program starts.
        qv::platform::com::ComPtr<IZr32ClientSC> other;
        // The client gets just the address of this log, so the log has to live until the client is
        // uninitialized and released at the end of the case.
        CLogOutput otherLog;
        // A failed assertion in here leaves the lambda and not the test, which is why the clean-up
        // below checks that the client exists.
        auto holdService = [&] {
            ASSERT_TRUE(service.Start());
            ASSERT_EQ(CoCreateInstance(CLSID_Zr32ClientSC, nullptr, CLSCTX_INPROC_SERVER, IID_IZr32ClientSC,
                                       other.OutVoid()),
                      S_OK);
            other->SetLogOutObject(reinterpret_cast<uintptr_t>(&otherLog));
            auto folder = qv::platform::com::UniqueBstr::FromUtf8(install_);
            ASSERT_EQ(other->Initialize(folder.Get()), S_OK);
            ASSERT_EQ(other->ConnectService(), S_OK);
            // Waits until the service has seen the other client; without this the program under
            // test could get to the pipes first.
            ASSERT_TRUE(service.WaitConnected());
        };
        // In the first case the pipes are held before the program starts. In the second the same
        // function runs as the launcher's callback, so the service is busy from the moment it
        // appears.
        if (c.serviceUp) holdService();
        launcher.OnStart(holdService);

        CZr32ScaApp app(loop_);
        ScaEnvironment environment = Environment(true);
        // The fixture's environment is taken over except for the launcher, whose starts are
        // counted for this case alone.
        environment.launcher = &launcher;
        // The list of waits grows over both cases, so the case's own number is the difference.
        size_t sleptBefore = Sleeps().size();
        EXPECT_FALSE(app.InitInstance({install_, environment}));
        EXPECT_EQ(app.GetExitCode(), CZr32ScaApp::kExitStartFailed);
        // A failed start must not leave a dialog behind.
        EXPECT_EQ(app.GetMainDialog(), nullptr);
        EXPECT_EQ(launcher.Starts(), c.starts);
        EXPECT_EQ(Sleeps().size() - sleptBefore, c.sleeps);
        ASSERT_EQ(prompt->Boxes().size(), 1u);
        auto box = prompt->Boxes()[0];
        EXPECT_EQ(box.text, Text(IDS_SERVICE_IN_USE));
        EXPECT_EQ(box.buttons, BoxButtons::kOk);
        EXPECT_EQ(box.icon, BoxIcon::kExclamation);
        EXPECT_EQ(box.caption, "Quvonet");
        app.ExitInstance();
        // The client is uninitialized before its last reference goes, and both come before the
        // service stops. The next case needs the same pipe names again.
        if (other) other->Uninitialize();
        other.Reset();
        service.Stop();
    }
    // No icon was ever shown (the window's end removes what is not there).
    for (const auto& kind : TrayOperationKinds()) EXPECT_EQ(kind, "delete");
    std::string log = LogText();
    EXPECT_NE(log.find("SCAPP:{CZr32ScaDlg::Zr32ConnectService} [E80070102]CZr32ScaDlg::Zr32ConnectService "
                       "ConnectService() timeout error"),
              std::string::npos);
    EXPECT_NE(log.find("<005072>,SCAPP:{CZr32ScaDlg::OnInitDialog}[E80070102] Service start error"),
              std::string::npos);
}

TEST_F(ScaStartTest, InitializeFailingOnceIsTriedAgainAfterASecond) {
    service_.SetResponder(ConnectedService);
    ASSERT_TRUE(service_.Start());
    // The client file is not there at the first try; it is when the second comes.
    std::string clientFile = install_ + "/qvclient.dat";
    // The bytes are read before the file goes, because the test puts the same content back during
    // the program's wait.
    std::string saved = qvtest::ReadFileBytes(clientFile);
    std::filesystem::remove(clientFile);
    // The application is made here and not through Start(), since the environment has to be
    // changed before InitInstance() gets it.
    app_ = std::make_unique<CZr32ScaApp>(loop_);
    ScaEnvironment environment = Environment(true);
    // The fixture's function is copied before it is replaced. The new one passes its waits on to
    // it, so they still appear in Sleeps(); without the copy it would call itself.
    auto sleep = environment.sleep;
    environment.sleep = [&](std::chrono::milliseconds wait) {
        // The wait of one second lies between the two tries, which makes it the place to bring the
        // file back. The existence check keeps this to one time.
        if (wait == 1000ms && !std::filesystem::exists(clientFile)) qvtest::WriteFileBytes(clientFile, saved);
        sleep(wait);
    };
    ASSERT_TRUE(app_->InitInstance({install_, environment}));
    // A single wait proves that the second try succeeded.
    EXPECT_EQ(Sleeps(), std::vector<std::chrono::milliseconds>{1000ms});
    EXPECT_TRUE(prompt_->Boxes().empty());
    EXPECT_TRUE(RunUntil([&] { return ShownIcon() == IDI_CONNECTED; })) << LogText();
}

// The file stays away this time: one wait of a second, one more try, then the box. The list with a
// single wait shows there is no third try.
TEST_F(ScaStartTest, InitializeFailingTwiceGivesBox116) {
    prompt_->QueueBox(BoxResult::kOk);
    std::filesystem::remove(install_ + "/qvclient.dat");
    EXPECT_FALSE(Start());
    EXPECT_EQ(app_->GetExitCode(), CZr32ScaApp::kExitStartFailed);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{Text(IDS_START_FAILED)});
    EXPECT_EQ(Sleeps(), std::vector<std::chrono::milliseconds>{1000ms});
    std::string log = LogText();
    // The search stops after the E because the exact code is not part of what this test demands.
    EXPECT_NE(log.find("<005030>,SCAPP:{CZr32ScaDlg::Zr32ScInit}[E"), std::string::npos) << log;
    EXPECT_NE(log.find("<005001>,SCAPP:{CZr32ScaDlg::OnInitDialog}[E"), std::string::npos);
    // Both outcomes are accepted: no tray operation, or the lone removal done when the window
    // ends. An add would mean the icon appeared before the initialization had succeeded.
    EXPECT_TRUE(TrayOperationKinds().empty() || TrayOperationKinds() == std::vector<std::string>{"delete"});
}

TEST_F(ScaStartTest, AnUnregisteredLibraryGivesBox116) {
    prompt_->QueueBox(BoxResult::kOk);
    qv::platform::com::ComPtr<IUnknown> none;
    // A registry store without the library: nothing to create.
    qvtest::ScopedEnv state("QUVONET_STATE_DIR", folders_.root() + "/empty-state");
    EXPECT_FALSE(Start());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{Text(IDS_START_FAILED)});
    std::string log = LogText();
    EXPECT_NE(log.find("<005029>,SCAPP:{CZr32ScaDlg::Zr32ScInit}[E80040154] CoCreateInstance() error"),
              std::string::npos)
        << log;
}

TEST_F(ScaStartTest, TheTrayTimingOutTwiceIsTriedAgain) {
    service_.SetResponder(ConnectedService);
    ASSERT_TRUE(service_.Start());
    // The next two adds time out and the third goes through.
    tray_.FailNext(TrayOperation::kAdd, qv::platform::Error{qv::platform::win32::kTimeout}, 2);
    ASSERT_TRUE(Start());
    auto kinds = TrayOperationKinds();
    // Later modifies depend on how far the connection has got, so just the first six operations
    // are compared. Taking the smaller size avoids padding a short list with empty strings.
    kinds.resize(std::min<size_t>(kinds.size(), 6));
    EXPECT_EQ(kinds, (std::vector<std::string>{"add", "modify", "add", "modify", "add", "modify"}));
    // Two failed adds cost one wait of a second each.
    EXPECT_EQ(Sleeps(), (std::vector<std::chrono::milliseconds>{1000ms, 1000ms}));
    EXPECT_TRUE(RunUntil([&] { return ShownIcon() == IDI_CONNECTED; })) << LogText();
    EXPECT_TRUE(prompt_->Boxes().empty());
}

TEST_F(ScaStartTest, ATrayThatRefusesTheIconGivesBox116) {
    prompt_->QueueBox(BoxResult::kOk);
    service_.SetResponder(ConnectedService);
    ASSERT_TRUE(service_.Start());
    // Just one refusal is scripted, so a second try would succeed and Start() would return true.
    // The test thereby shows that a refusal, unlike a timeout, is final.
    tray_.FailNext(TrayOperation::kAdd, qv::platform::Error{qv::platform::win32::kAccessDenied}, 1);
    EXPECT_FALSE(Start());
    EXPECT_EQ(app_->GetExitCode(), CZr32ScaApp::kExitStartFailed);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{Text(IDS_START_FAILED)});
    EXPECT_NE(
        LogText().find("<005086>,SCAPP:{CZr32ScaDlg::OnInitDialog}[E00000005] Zr32ScInit() AddIcon failed"),
        std::string::npos);
}

TEST_F(ScaStartTest, ASecondInstanceEndsBeforeMakingAnyObject) {
    ASSERT_TRUE(service_.Start());
    // The claim stands in for a first instance and is held by this variable until the test ends.
    auto first = qv::platform::WindowNameClaim::Claim(loop_, "QVApplication", [] {});
    ASSERT_TRUE(first);
    EXPECT_FALSE(Start());
    EXPECT_EQ(app_->GetExitCode(), CZr32ScaApp::kExitAlreadyRunning);
    EXPECT_EQ(Dialog(), nullptr);
    // Nothing may connect, so this check uses up its full 300 ms when it passes.
    EXPECT_FALSE(service_.WaitConnected(300ms));
    EXPECT_TRUE(prompt_->Boxes().empty());
    EXPECT_TRUE(tray_.Operations().empty());
    // COM's usual sign that no object of the library is left: the second instance has to end
    // before it creates a client, or release it.
    EXPECT_EQ(qvtest::QvscCanUnloadNow(), S_OK);
}

TEST_F(ScaStartTest, WithoutTheLanguageLibraryTheBoxesAreTheProgramsOwn) {
    prompt_->QueueBox(BoxResult::kOk);
    // Both languages go, so the program cannot fall back from one to the other. Removing the
    // client file as well forces the start to fail, which gives a box whose text and caption can
    // be read.
    std::filesystem::remove_all(install_ + "/1033");
    std::filesystem::remove_all(install_ + "/1041");
    std::filesystem::remove(install_ + "/qvclient.dat");
    EXPECT_FALSE(Start());
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{"起動に失敗しました。\nアプリケーションを再インストールして下さい。"});
    EXPECT_EQ(prompt_->Boxes()[0].caption, "qvapp");
    EXPECT_NE(LogText().find("<005001>,SCAPP:{CZr32ScaDlg::OnInitDialog}[E"), std::string::npos);
}

// The name that marks a running instance must not depend on the caption, which comes from the
// language library and is different without it.
TEST_F(ScaStartTest, WithoutTheLanguageLibraryASecondStartIsStillRefused) {
    std::filesystem::remove_all(install_ + "/1033");
    std::filesystem::remove_all(install_ + "/1041");
    service_.SetResponder(ConnectedService);
    ASSERT_TRUE(service_.Start());
    ASSERT_TRUE(Start());
    // The window carries the program's own caption; the name others look for is held all the same.
    EXPECT_EQ(qv::platform::FindWindowByText("Zr32SCApplication"), Dialog()->GetSafeHwnd());
    EXPECT_TRUE(qv::platform::WindowNameExists("QVApplication"));
    // A second application in the same process, on the same loop, while the first one still runs.
    CZr32ScaApp second(loop_);
    EXPECT_FALSE(second.InitInstance({install_, Environment(true)}));
    EXPECT_EQ(second.GetExitCode(), CZr32ScaApp::kExitAlreadyRunning);
    EXPECT_EQ(second.GetMainDialog(), nullptr);
}

TEST_F(ScaStartTest, ShutDownSavesTheSettingsBeforeTheServiceStopsAndReleasesEverything) {
    service_.SetResponder(ConnectedService);
    ASSERT_TRUE(service_.Start());
    ASSERT_TRUE(Start());
    ASSERT_TRUE(service_.WaitConnected());
    // A program that asks the window to close, as the uninstall helper and the updater do.
    std::thread closer([] { EXPECT_TRUE(qv::platform::RequestWindowClose("QVApplication")); });
    // The request comes from another thread because this one has to run the loop that handles it.
    // The join follows once the loop has ended.
    int code = loop_.Run();
    closer.join();
    EXPECT_EQ(code, 0);
    // Leaving and destroying the application comes before the checks below, since the commands,
    // the log of the destructor and the unload state are complete only then.
    app_->ExitInstance();
    app_.reset();

    // Everything up to the shut-down command, which is the last the program sends.
    std::vector<std::string> commands;
    // Ends at the shut-down command; reading on would wait another 30 s for a command that does
    // not come. That limit also bounds the test if the shut-down command is absent.
    while (auto command = service_.NextCommand(30s)) {
        commands.push_back(*command);
        if (command->rfind("SHUTDOWN", 0) == 0) break;
    }
    ASSERT_GE(commands.size(), 2u);
    // The settings command has to be directly before the last one. If the service were stopped
    // first, there would be nobody left to save them.
    EXPECT_EQ(commands[commands.size() - 2].rfind("SETCONFUSER\r\n", 0), 0u) << commands[commands.size() - 2];
    EXPECT_EQ(commands.back(), "SHUTDOWN\r\ndummy\r\n\r\n");
    EXPECT_EQ(TrayOperationKinds().back(), "delete");
    EXPECT_FALSE(tray_.IconState(SCA_TRAY_ICON_ID).has_value());
    EXPECT_EQ(qvtest::QvscCanUnloadNow(), S_OK);
    EXPECT_NE(LogText().find("<005084>,SCAPP:{CZr32ScaDlg::OnDestory} OnDestroy() is called"),
              std::string::npos);
    EXPECT_NE(LogText().find("SCAPP:{CZr32ScaDlg::~CZr32ScaDlg} CZr32ScaDlg::~CZr32ScaDlg is called"),
              std::string::npos);
}

}  // namespace

namespace {

// What the tray routine makes of texts longer than the notification area holds,
// counted in UTF-16 units.
class ScaTrayRoutineTest : public qvtest::ScaAppFixture {};

// Counts in units the caller chooses, so a text of 64 Japanese characters is asked for as 64
// although it takes 192 bytes in UTF-8.
std::string Repeat(const std::string& unit, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += unit;
    return text;
}

TEST_F(ScaTrayRoutineTest, TooltipAndBalloonTextsAreCutToWhatTheAreaHolds) {
    service_.SetResponder(ConnectedService);
    ASSERT_TRUE(service_.Start());
    ASSERT_TRUE(Start());
    struct Case {
        std::string tooltip, title, text;
        std::string shownTooltip, shownTitle, shownText;
    };
    // Three bytes in UTF-8 but one unit in UTF-16, so a limit applied to bytes would cut these
    // texts far too early.
    const std::string ja = "接";             // one unit
    const std::string emoji = "\U0001F310";  // two units
    // The limits are 127, 63 and 255 units, the three dots included: 128 become 124 + 3 and a
    // title of 64 becomes 60 + 3. In the last case 1 + 70 * 2 = 141 units are too many; 1 + 61 * 2
    // = 123 fit into 124, one more pair would need 125, so the cut falls at 123.
    const Case cases[] = {
        {Repeat("a", 127), "t", "x", Repeat("a", 127), "t", "x"},
        {Repeat("a", 128), Repeat("b", 63), Repeat("c", 255), Repeat("a", 124) + "...", Repeat("b", 63),
         Repeat("c", 255)},
        {Repeat(ja, 200), Repeat(ja, 64), Repeat(ja, 256), Repeat(ja, 124) + "...", Repeat(ja, 60) + "...",
         Repeat(ja, 252) + "..."},
        // A cut never splits a character of two units.
        {"a" + Repeat(emoji, 70), "t", "x", "a" + Repeat(emoji, 61) + "...", "t", "x"},
    };
    for (const Case& c : cases) {
        // Operations add up over the cases; this index finds the ones of the current call.
        size_t before = tray_.Operations().size();
        qv::platform::TrayBalloon balloon{c.title, c.text};
        ASSERT_TRUE(
            Dialog()->NotifyTrayIcon(TrayOperation::kModify, SCA_TRAY_ICON_ID, nullptr, c.tooltip, &balloon));
        auto ops = tray_.Operations();
        // The first case expects two operations as well, so the removal is sent without regard to
        // whether a balloon was shown before.
        ASSERT_EQ(ops.size(), before + 2);
        // The balloon still shown goes first, then the new one.
        EXPECT_EQ(ops[before].data.balloon, qv::platform::TrayBalloon{});
        EXPECT_EQ(ops[before + 1].data.tooltip.value_or(""), c.shownTooltip);
        EXPECT_EQ(ops[before + 1].data.balloon, (qv::platform::TrayBalloon{c.shownTitle, c.shownText}));
    }
    // An empty tooltip leaves the tooltip as it is.
    size_t before = tray_.Operations().size();
    // The empty text must arrive as no tooltip at all. Passed on as an empty string, it would wipe
    // the one that is shown.
    ASSERT_TRUE(Dialog()->NotifyTrayIcon(TrayOperation::kModify, SCA_TRAY_ICON_ID, nullptr, "", nullptr));
    EXPECT_FALSE(tray_.Operations()[before].data.tooltip.has_value());
}

}  // namespace
