// The tray controller in the test's own process: the real qvsc.so against a scripted
// service, the recording tray, scripted boxes and recorded windows. Each table plays
// what the service or the person does and looks at what the tray shows and sends.
#include <algorithm>
#include <mutex>

#include "app/sca_own_resources.h"
#include "app/sca_resources.h"
#include "common/resource_module.h"
#include "platform/base/text.h"
#include "platform/ui/window_message.h"
#include "tests/app/sca_app_fixture.h"
#include "tests/app_tray/recording_windows.h"

namespace {

using namespace std::chrono_literals;
using qv::platform::BoxButtons;
using qv::platform::BoxIcon;
using qv::platform::BoxResult;
using qv::platform::TrayOperation;
namespace ui = qv::platform::ui_message;

// A message is a word, the connection's name and any arguments, each ended by CRLF, with an empty
// line closing it. These are compared with what the service receives byte for byte.
constexpr const char* kStatusCommand = "STATUS\r\nhome\r\n\r\n";
constexpr const char* kConnect = "CONNECT\r\nhome\r\n\r\n";
constexpr const char* kForcedConnect = "CONNECT\r\nhome\r\nFORCE\r\n\r\n";
constexpr const char* kDisconnect = "DISCONNECT\r\nhome\r\n\r\n";
constexpr const char* kAddress = "2001:db8:1::1";

// Builds what the service sends, for the connection "home". Message("DISCONNECTED", {"NORMAL"})
// gives "DISCONNECTED\r\nhome\r\nNORMAL\r\n\r\n"; without arguments the name is followed directly
// by the closing empty line.
std::string Message(const std::string& word, std::vector<std::string> arguments = {}) {
    std::string text = word + "\r\nhome\r\n";
    for (const auto& argument : arguments) text += argument + "\r\n";
    return text + "\r\n";
}

const std::string kDisconnected = Message("DISCONNECTED", {"NORMAL"});
const std::string kConnected = Message("CONNECTED", {kAddress});

// Joins the scripted service, the recording tray and the recorded windows. A test sets the
// service's answer, starts the program, sends messages or plays the mouse, and then waits with
// RunUntil() for the effect, because messages reach the tray through the event loop.
class TrayTest : public qvtest::ScaAppFixture {
protected:
    void SetUp() override {
        ScaAppFixture::SetUp();
        // A fatal failure or a skip in the base SetUp() returns from that function alone, so it
        // has to be checked here before the service is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // Just the state request is answered automatically. Other commands get no reply, so a test
        // that sends CONNECT has to send the service's messages itself.
        service_.SetResponder([this](const std::string& command) -> std::vector<std::string> {
            std::lock_guard lock(answerMutex_);
            if (command == kStatusCommand) return statusAnswer_;
            return {};
        });
        ASSERT_TRUE(service_.Start());
    }

    // The service's answer to the state request.
    void AnswerStatusWith(std::vector<std::string> messages) {
        // The responder can be called while the test is setting a new answer, so both sides take
        // the same lock.
        std::lock_guard lock(answerMutex_);
        statusAnswer_ = std::move(messages);
    }

    // The program up with the first connection in the state the service answers.
    void StartTray(std::function<void(ScaEnvironment&)> adjust = {}) {
        app_ = std::make_unique<CZr32ScaApp>(loop_);
        ScaEnvironment environment = Environment(true);
        // Set before adjust runs, so a test can still replace the windows or any other part of the
        // environment. The answer to the state request has to be in place before this function,
        // since starting asks for it.
        environment.windows = &windows_;
        if (adjust) adjust(environment);
        ASSERT_TRUE(app_->InitInstance({install_, environment})) << LogText();
        ASSERT_NE(Dialog(), nullptr);
    }

    void StartDisconnected() {
        // The information comes ahead of the state and supplies the tooltip text; with
        // DISCONNECTED alone the tooltip would be the general IDS_NOT_CONNECTED text.
        AnswerStatusWith({Message("INFORMATION", {"1005"}), kDisconnected});
        StartTray();
        // Waits for the log line and then for the tooltip, so that work left over from the start
        // does not mix with what a test does next.
        ASSERT_TRUE(WaitLog("SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} NORMAL success")) << LogText();
        ASSERT_TRUE(RunUntil([&] { return Tooltip() == Text(1005); })) << LogText();
    }

    void StartConnected() {
        AnswerStatusWith({Message("INFORMATION", {"1003", kAddress}), kConnected});
        StartTray();
        // Waits for the page as well as the icon. Otherwise a page opening late could be recorded
        // after a test has called ForgetWindows().
        ASSERT_TRUE(RunUntil([&] { return ShownIcon() == IDI_CONNECTED && Opened("connected"); }))
            << LogText();
    }

    // The language library's text, else the program's own, as the program shows it.
    std::string Text(uint32_t id) {
        // The same order of lookup as the program's: an id found in the language library hides one
        // with the same number among the program's own strings.
        if (auto text = LoadResString(id)) return *text;
        return ScaOwnResources()->LoadString(id).value_or("");
    }

    bool WaitLog(const std::string& text, size_t times = 1) {
        return RunUntil([&] { return Count(LogText(), text) >= times; });
    }

    static size_t Count(const std::string& haystack, const std::string& needle) {
        // Used to tell a new log line from an earlier equal one, which a plain search could not
        // do.
        size_t count = 0;
        for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
            ++count;
        return count;
    }

    uint32_t ShownIcon() {
        // Gives 0 both when the icon is not in the tray and when it has no image, so a comparison
        // with a real resource id simply fails and RunUntil() goes on waiting.
        auto icon = tray_.IconState(SCA_TRAY_ICON_ID);
        return icon && icon->image ? icon->image->resourceId : 0;
    }
    std::string Tooltip() {
        auto icon = tray_.IconState(SCA_TRAY_ICON_ID);
        return icon ? icon->tooltip : "";
    }

    // The windows opened, without the control server's notices (the sample has no
    // control server, and its check reports that whenever it ends).
    std::vector<std::string> Windows() {
        // The mode comes right after "notice ", so the prefix "notice 0 " drops the control
        // server's notices and keeps "notice 1 ...", the network-error notice. A test of the
        // former has to read windows_.opened directly.
        std::vector<std::string> opened;
        for (const auto& what : windows_.opened)
            if (what.rfind("notice 0 ", 0) != 0) opened.push_back(what);
        return opened;
    }
    bool Opened(const std::string& prefix) {
        for (const auto& what : Windows())
            if (what.rfind(prefix, 0) == 0) return true;
        return false;
    }
    void ForgetWindows() { windows_.opened.clear(); }

    std::vector<std::string> BoxTexts() {
        std::vector<std::string> texts;
        for (const auto& box : prompt_->Boxes()) texts.push_back(box.text);
        return texts;
    }

    // The commands the service received from now on until the marker: a disconnect the
    // test sends itself, which comes after everything sent before it.
    std::vector<std::string> CommandsUntilMarker() {
        // Index 0 with false asks for a disconnect of the first connection, which arrives as
        // kDisconnect. Since commands keep their order, whatever was sent earlier has been read by
        // then and no waiting time is needed to prove that nothing came. State requests are left
        // out because a look at the state may send one at any time. The commands under test must
        // not contain a disconnect themselves, as the first one ends the list.
        Dialog()->Zr32IndexConnect(0, false);
        std::vector<std::string> commands;
        while (auto command = service_.NextCommand(30s)) {
            if (*command == kDisconnect) break;
            if (*command != kStatusCommand) commands.push_back(*command);
        }
        return commands;
    }
    void DropCommands() {
        // A wait of 0 ms takes what has already arrived and stops at the first empty read.
        while (service_.NextCommand(0ms)) {
        }
    }

    // Delivers a service message and waits until the tray has handled it (its log line).
    void Deliver(const std::string& message, const std::string& logged) {
        // Counted before sending, because the same line may be in the log already.
        // StartDisconnected() leaves one "NORMAL success", for example, so a second DISCONNECTED
        // waits for that line to appear twice.
        size_t before = Count(LogText(), logged);
        ASSERT_TRUE(service_.Send(message));
        ASSERT_TRUE(WaitLog(logged, before + 1)) << LogText();
    }

    qvtest::RecordingWindows windows_;
    std::mutex answerMutex_;
    std::vector<std::string> statusAnswer_;
};

// --- events to icon, timers and posts ---

TEST_F(TrayTest, ConnectingThenConnectedAnimatesThenShowsTheConnectedIconAndPage) {
    StartDisconnected();
    ForgetWindows();
    Deliver(Message("CONNECTING"), "SCAPP:{CZr32ScaDlg::OnScalibMsg} Animation timer start");
    EXPECT_TRUE(Dialog()->AnimationTimerRunning());
    // Each animation tick shows the next frame, the tooltip untouched.
    size_t before = tray_.Operations().size();
    // The ticks are called directly and the loop is not run between the count and the check, so a
    // real timer tick cannot add a third operation.
    Dialog()->OnTimer(SCA_TIMER_ANIMATION);
    Dialog()->OnTimer(SCA_TIMER_ANIMATION);
    auto ops = tray_.Operations();
    ASSERT_EQ(ops.size(), before + 2);
    // The first tick after the timer starts shows the first frame and the second shows the one
    // after it. A missing tooltip in an operation leaves the shown one alone.
    EXPECT_EQ(ops[before].data.icon->resourceId, IDI_ANIMATION_FIRST);
    EXPECT_EQ(ops[before + 1].data.icon->resourceId, IDI_ANIMATION_FIRST + 1);
    EXPECT_FALSE(ops[before].data.tooltip.has_value());

    // Sent before CONNECTED so that the address text is known when the connected state is shown;
    // the tooltip checked below comes from it.
    ASSERT_TRUE(service_.Send(Message("INFORMATION", {"1003", kAddress})));
    ASSERT_TRUE(service_.Send(kConnected));
    ASSERT_TRUE(RunUntil([&] { return ShownIcon() == IDI_CONNECTED && Opened("connected"); })) << LogText();
    EXPECT_FALSE(Dialog()->AnimationTimerRunning());
    // Compares the whole list, so a page opened twice, or another window beside it, would fail.
    EXPECT_EQ(Windows(), std::vector<std::string>{std::string("connected ") + kAddress});
    EXPECT_EQ(Dialog()->GetIPAddress(), kAddress);
    EXPECT_EQ(Tooltip(), "Connected to the virtual network. Address: 2001:db8:1::1");
}

TEST_F(TrayTest, ALostServiceShowsTheNotConnectedIconAndStartsTheServiceCheck) {
    StartConnected();
    // Closing the service's end is noticed by the library, which posts a service-lost event.
    // Nothing is called on the dialog directly, so the test covers the path from the lost
    // connection to the timer.
    service_.Stop();
    ASSERT_TRUE(WaitLog("SCAPP:{CZr32ScaDlg::OnScalibMsg} service checktimer start")) << LogText();
    EXPECT_TRUE(Dialog()->ServiceCheckTimerRunning());
    EXPECT_FALSE(Dialog()->AnimationTimerRunning());
    EXPECT_TRUE(
        RunUntil([&] { return ShownIcon() == IDI_NOT_CONNECTED && Tooltip() == Text(IDS_SERVICE_WAITING); }));
    EXPECT_NE(LogText().find("SCAPP:{CZr32ScaDlg::OnScalibMsg} Animation timer stop"), std::string::npos);
}

TEST_F(TrayTest, AnInformationIsABalloonWithTheConnectionsNameAndTheTextLiterally) {
    StartDisconnected();
    // The service's reason text goes into the message as it came.
    Deliver(Message("INFORMATION", {"1018", "<b>proxy</b> & co"}), "GetEvent() event=0x10");
    auto icon = tray_.IconState(SCA_TRAY_ICON_ID);
    ASSERT_TRUE(icon && icon->balloon);
    EXPECT_EQ(icon->balloon->title, "home");
    EXPECT_NE(icon->balloon->text.find("<b>proxy</b> & co"), std::string::npos) << icon->balloon->text;
    // The balloon goes after an empty one that takes a balloon still shown away.
    auto ops = tray_.Operations();
    // Looks at the operation right before each balloon titled "home". The value is overwritten at
    // each match, so the last such balloon, the one delivered here, decides.
    bool emptyFirst = false;
    for (size_t i = 1; i < ops.size(); ++i)
        if (ops[i].data.balloon && ops[i].data.balloon->title == "home")
            emptyFirst = ops[i - 1].data.balloon && ops[i - 1].data.balloon->title.empty() &&
                         ops[i - 1].data.balloon->text.empty();
    EXPECT_TRUE(emptyFirst);
}

TEST_F(TrayTest, AQuestionOfTheServiceIsAnsweredAsThePersonAnswersTheBox) {
    StartDisconnected();
    for (auto [answer, sent] : {std::pair{BoxResult::kYes, "ANSWER\r\nhome\r\nYES\r\n\r\n"},
                                std::pair{BoxResult::kNo, "ANSWER\r\nhome\r\nNO\r\n\r\n"}}) {
        // Commands from the start or the previous round would otherwise be counted as part of this
        // answer.
        DropCommands();
        prompt_->QueueBox(answer);
        // Boxes() keeps the boxes of earlier rounds, so the wait is for one more than before and
        // the new one is taken from the back.
        size_t boxes = prompt_->Boxes().size();
        // The first argument is the id of the text and the rest are put into it; "Issuer: CA" in
        // the box shows that the second argument reached its place.
        ASSERT_TRUE(service_.Send(Message("QUERY", {"1010", "CA", "host", "2026", "2027"})));
        ASSERT_TRUE(RunUntil([&] { return prompt_->Boxes().size() > boxes; }));
        auto box = prompt_->Boxes().back();
        EXPECT_EQ(box.caption, "home");
        EXPECT_EQ(box.buttons, BoxButtons::kYesNo);
        EXPECT_EQ(box.icon, BoxIcon::kExclamation);
        EXPECT_NE(box.text.find("Issuer: CA"), std::string::npos) << box.text;
        // The list has to hold exactly this one command, so neither a second answer nor a connect
        // may follow.
        EXPECT_EQ(CommandsUntilMarker(), std::vector<std::string>{sent});
    }
}

TEST_F(TrayTest, EventsWithoutTheirInterfaceAndUnknownCodesAreOnlyLogged) {
    StartDisconnected();
    ForgetWindows();
    size_t operations = tray_.Operations().size();
    // Event 32 (update) is never posted by the library; 128 is no event at all; a
    // connecting, disconnecting or service-lost event without its interface changes nothing.
    for (uint32_t code : {32u, 128u, 1u, 4u, 48u}) Dialog()->OnScalibEvent(code, nullptr, nullptr);
    // An unchanged count shows that no icon, tooltip or balloon was touched by any of the five
    // codes.
    EXPECT_EQ(tray_.Operations().size(), operations);
    EXPECT_FALSE(Dialog()->AnimationTimerRunning());
    EXPECT_FALSE(Dialog()->ServiceCheckTimerRunning());
    EXPECT_TRUE(prompt_->Boxes().empty());
    EXPECT_TRUE(Windows().empty());
    std::string log = LogText();
    // The log writes the code in hexadecimal: 32 appears as 0x20 and 128 as 0x80.
    EXPECT_NE(log.find("<005028>,SCAPP:{CZr32ScaDlg::OnScalibMsg} UnKnown event=0x20"), std::string::npos)
        << log;
    EXPECT_NE(log.find("<005028>,SCAPP:{CZr32ScaDlg::OnScalibMsg} UnKnown event=0x80"), std::string::npos);
    // Another lParam is not the library's notice.
    Dialog()->OnScalibMsg(0, SCA_LIBRARY_LPARAM + 1);
    EXPECT_EQ(tray_.Operations().size(), operations);
}

// --- disconnect reasons and the answers to their questions ---

struct ReasonCase {
    const char* reason;
    // Queued in this order before the message is sent. There has to be one for each expected
    // question.
    std::vector<BoxResult> answers;
    // Written into the sample configuration before the program starts. It decides whether a No to
    // the AUTHERROR question is followed by the keep-connect question.
    bool keepConnect;
    std::vector<uint32_t> questions;    // the boxes' string ids, in order
    std::vector<std::string> commands;  // what the service receives
    // The start of the line that Deliver() waits for, which also shows which branch of the reason
    // check was taken.
    const char* logged;
};

class ReasonTest : public TrayTest, public ::testing::WithParamInterface<ReasonCase> {
protected:
    void Configure(qvtest::SampleConfig& config) override {
        config.connections[0].keepConnect = GetParam().keepConnect;
    }
};

TEST_P(ReasonTest, TheReasonsQuestionAndTheAnswerDecideWhatIsSent) {
    const ReasonCase& c = GetParam();
    StartDisconnected();
    // Removes what the start sent, so the list read later holds just the effects of the answers.
    DropCommands();
    for (BoxResult answer : c.answers) prompt_->QueueBox(answer);
    Deliver(Message("DISCONNECTED", {c.reason}), c.logged);
    std::vector<std::string> texts;
    for (uint32_t id : c.questions) texts.push_back(Text(id));
    EXPECT_EQ(BoxTexts(), texts);
    for (const auto& box : prompt_->Boxes()) {
        EXPECT_EQ(box.caption, "home");
        EXPECT_EQ(box.buttons, BoxButtons::kYesNo);
    }
    // The reason's question warns; the keep-connect question asks.
    if (!c.questions.empty()) {
        // Guarded because several reasons ask nothing, and indexing the empty list of boxes would
        // be undefined.
        EXPECT_EQ(prompt_->Boxes()[0].icon, BoxIcon::kExclamation);
    }
    if (c.questions.size() == 2) {
        EXPECT_EQ(prompt_->Boxes()[1].icon, BoxIcon::kQuestion);
    }
    // A save sends the connection's settings: its name, account and keep-connect matter here.
    std::vector<std::string> commands;
    for (std::string command : CommandsUntilMarker()) {
        if (command.rfind("SETCONFCONN", 0) == 0) {
            size_t at = 0;
            // Keeps the first five lines of the save command. Each round finds the next CRLF and
            // steps over its two characters, so after five rounds the cut falls right behind the
            // keep-connect line, and settings further on do not have to be listed in the table.
            for (int line = 0; line < 5; ++line) at = command.find("\r\n", at) + 2;
            command.resize(at);
        }
        commands.push_back(command);
    }
    EXPECT_EQ(commands, c.commands);
    // A flag left set would keep the mouse and the menu blocked after the question is over.
    EXPECT_FALSE(Dialog()->QuestionBoxOpen());
}

// The five lines are the word, the connection's name, the account, its password and the
// keep-connect setting. The row that expects this starts with keep-connect on, so OFF is the
// change that the Yes to the second question made.
const std::string kSaveWord = "SETCONFCONN\r\nhome\r\nalice@example.com\r\nconnection-secret-1\r\nOFF\r\n";

// Yes to DISABLE connects with FORCE, while Yes to AUTHERROR is a plain connect and skips the
// second question even with keep-connect on. No to AUTHERROR leads to the keep-connect question if
// that setting is on, and just a Yes there saves. The remaining reasons ask and send nothing; an
// unknown one such as "ELSEWHERE" is handled, and logged, as a normal disconnect.
INSTANTIATE_TEST_SUITE_P(
    Reasons, ReasonTest,
    ::testing::Values(
        ReasonCase{"DISABLE",
                   {BoxResult::kYes},
                   false,
                   {IDS_DISABLE_QUESTION},
                   {kForcedConnect},
                   "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} DISABLE"},
        ReasonCase{"DISABLE",
                   {BoxResult::kNo},
                   false,
                   {IDS_DISABLE_QUESTION},
                   {},
                   "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} DISABLE"},
        ReasonCase{"AUTHERROR",
                   {BoxResult::kYes},
                   true,
                   {IDS_AUTHERROR_QUESTION},
                   {kConnect},
                   "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} AUTHERROR"},
        ReasonCase{"AUTHERROR",
                   {BoxResult::kNo, BoxResult::kYes},
                   true,
                   {IDS_AUTHERROR_QUESTION, IDS_KEEPCONNECT_QUESTION},
                   {kSaveWord},
                   "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} AUTHERROR"},
        ReasonCase{"AUTHERROR",
                   {BoxResult::kNo, BoxResult::kNo},
                   true,
                   {IDS_AUTHERROR_QUESTION, IDS_KEEPCONNECT_QUESTION},
                   {},
                   "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} AUTHERROR"},
        ReasonCase{"AUTHERROR",
                   {BoxResult::kNo},
                   false,
                   {IDS_AUTHERROR_QUESTION},
                   {},
                   "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} AUTHERROR"},
        ReasonCase{"CONNECTERR", {}, false, {}, {}, "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} CONNECTERR"},
        ReasonCase{"SERVER", {}, false, {}, {}, "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} SERVER"},
        ReasonCase{"LINK_DISC", {}, false, {}, {}, "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} LINK_DISC"},
        ReasonCase{
            "ELSEWHERE", {}, false, {}, {}, "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} NORMAL success"}));

// --- the state to icon and tooltip ---

struct StateCase {
    // Becomes the end of the test's name, so it has to be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    std::vector<std::string> answer;  // the service's answer to the state request
    uint32_t icon;
    uint32_t tooltipId;  // 0: the text below
    const char* tooltip;
};

class StateTest : public TrayTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateTest, TheFirstConnectionsStateGivesTheIconAndTooltip) {
    const StateCase& c = GetParam();
    AnswerStatusWith(c.answer);
    StartTray();
    // Looked up when the test runs and not in the table, because the language library is loaded by
    // the start of the program and the table is built before that.
    std::string tooltip = c.tooltipId ? Text(c.tooltipId) : c.tooltip;
    // Icon and tooltip are awaited together, since the state arrives in several messages and
    // either could match too early on its own.
    EXPECT_TRUE(RunUntil([&] { return ShownIcon() == c.icon && Tooltip() == tooltip; }))
        << ShownIcon() << " " << Tooltip() << "\n"
        << LogText();
}

// The two disconnected rows differ in the INFORMATION message alone: with it the tooltip is text
// 1005, without it the general text. In NoAnswer the service is running but says nothing, and the
// tray shows the same waiting text as for a lost service.
INSTANTIATE_TEST_SUITE_P(
    States, StateTest,
    ::testing::Values(
        StateCase{"Connected",
                  {Message("INFORMATION", {"1003", kAddress}), kConnected},
                  IDI_CONNECTED,
                  0,
                  "Connected to the virtual network. Address: 2001:db8:1::1"},
        StateCase{"DisconnectedWithItsText",
                  {Message("INFORMATION", {"1005"}), kDisconnected},
                  IDI_NOT_CONNECTED,
                  1005,
                  ""},
        StateCase{"DisconnectedWithoutText", {kDisconnected}, IDI_NOT_CONNECTED, IDS_NOT_CONNECTED, ""},
        StateCase{"ConnectingWithItsText",
                  {Message("INFORMATION", {"1001"}), Message("CONNECTING")},
                  IDI_NOT_CONNECTED,
                  1001,
                  ""},
        StateCase{"NoAnswer", {}, IDI_NOT_CONNECTED, IDS_SERVICE_WAITING, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class NoConnectionTest : public TrayTest {
protected:
    void Configure(qvtest::SampleConfig& config) override { config.connections.clear(); }
};

TEST_F(NoConnectionTest, NoConnectionIsTooltip105AndNeverTheSignUp) {
    StartTray();
    EXPECT_TRUE(RunUntil([&] { return Tooltip() == Text(IDS_NO_CONNECTION); })) << Tooltip();
    EXPECT_EQ(Dialog()->Zr32CheckConnectionStatus(), 1);
    int32_t count = 0;
    EXPECT_EQ(Dialog()->Zr32GetConnectionsCount(count), S_OK);
    // The call succeeds and still reports -1, not 0, for an empty configuration, so code that uses
    // the count must not test for zero alone.
    EXPECT_EQ(count, -1);
    // The service comes back: no sign-up for a connection that does not exist.
    service_.Stop();
    // Handing over the library's notice directly makes the dialog fetch its events now instead of
    // waiting for the loop.
    Dialog()->OnScalibMsg(0, SCA_LIBRARY_LPARAM);
    ASSERT_TRUE(service_.Start());
    // Runs the retry by hand, so the test does not wait for the timer's interval.
    Dialog()->OnTimer(SCA_TIMER_SERVICE_CHECK);
    // The settings command says why there is nothing to set.
    prompt_->QueueBox(BoxResult::kOk);
    EXPECT_TRUE(Dialog()->OnCommand(ID_MENU_SETTING));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{Text(IDS_NO_CONNECTION)});
    EXPECT_FALSE(Opened("settings"));
    // Nor does the mouse over the icon after a service retry open it.
    tray_.Mouse(SCA_TRAY_ICON_ID, ui::kMouseMove);
    // Lets everything that was posted run first; without it the check below would pass simply
    // because nothing had been handled yet.
    loop_.RunUntilIdle();
    EXPECT_FALSE(Opened("settings"));
}

class NoAccountTest : public TrayTest {
protected:
    void Configure(qvtest::SampleConfig& config) override {
        config.connections[0].user.clear();
        config.connections[0].password.clear();
    }
};

TEST_F(NoAccountTest, AConnectionWithoutItsAccountOpensTheSignUp) {
    AnswerStatusWith({kDisconnected});
    // At start, then from the settings command, then when the service comes back.
    StartTray();
    // Mode 1 is the sign-up, while the ordinary settings are recorded as "settings 0". The window
    // is already in the list when StartTray() returns, so it opens as part of the start.
    EXPECT_EQ(Windows(), std::vector<std::string>{"settings 1"});
    ForgetWindows();
    EXPECT_TRUE(Dialog()->OnCommand(ID_MENU_SETTING));
    EXPECT_EQ(Windows(), std::vector<std::string>{"settings 1"});
    ForgetWindows();
    service_.Stop();
    // The loss of the service is noticed through the loop. Starting it again before the check
    // timer runs would leave nothing for the tick below to retry.
    ASSERT_TRUE(RunUntil([&] { return Dialog()->ServiceCheckTimerRunning(); }));
    ASSERT_TRUE(service_.Start());
    Dialog()->OnTimer(SCA_TIMER_SERVICE_CHECK);
    EXPECT_EQ(Windows(), std::vector<std::string>{"settings 1"});
}

// --- the tray icon routine ---

struct CutCase {
    const char* what;
    // The longest texts that stay whole are 127 units for a tooltip, 63 for a title and 255 for a
    // balloon's text. The table takes each limit and the next value above it.
    size_t units;      // UTF-16 units of the text given
    // A cut text is three units shorter than the limit so that the dots fit: a tooltip of 128
    // units keeps 124, and 124 + 3 = 127.
    size_t keptUnits;  // units kept before "..." (the whole text when 0)
};

class CutTest : public TrayTest, public ::testing::WithParamInterface<CutCase> {};

// Japanese text, one UTF-16 unit a character, with a character outside the basic plane
// (two units) at the place where a cut would fall.
std::string JapaneseOfUnits(size_t units) {
    std::u16string text;
    while (text.size() < units) text += u'接';
    return qv::platform::Utf16ToUtf8(text);
}

TEST_P(CutTest, TextsAreCutInUtf16UnitsWithAnEllipsis) {
    const CutCase& c = GetParam();
    AnswerStatusWith({kDisconnected});
    StartTray();
    std::string text = JapaneseOfUnits(c.units);
    std::string expected = c.keptUnits ? JapaneseOfUnits(c.keptUnits) + "..." : text;
    std::string what = c.what;
    // The field that is not under test gets a short text, so that a cut seen in the result can
    // come from just one of them.
    qv::platform::TrayBalloon balloon{what == "title" ? text : "t", what == "text" ? text : "x"};
    // A tooltip goes without a balloon and a balloon without a tooltip, so each row sends one kind
    // of text.
    ASSERT_TRUE(Dialog()->NotifyTrayIcon(TrayOperation::kModify, SCA_TRAY_ICON_ID, nullptr,
                                         what == "tooltip" ? text : "",
                                         what == "tooltip" ? nullptr : &balloon));
    auto last = tray_.Operations().back().data;
    std::string shown = what == "tooltip" ? last.tooltip.value_or("")
                        : what == "title" ? last.balloon->title
                                          : last.balloon->text;
    EXPECT_EQ(shown, expected);
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutTest,
                         ::testing::Values(CutCase{"tooltip", 127, 0}, CutCase{"tooltip", 128, 124},
                                           CutCase{"tooltip", 200, 124}, CutCase{"title", 63, 0},
                                           CutCase{"title", 64, 60}, CutCase{"text", 255, 0},
                                           CutCase{"text", 256, 252}),
                         [](const auto& info) {
                             return std::string(info.param.what) + std::to_string(info.param.units);
                         });

TEST_F(TrayTest, ACutNeverSplitsACharacterOutsideTheBasicPlane) {
    AnswerStatusWith({kDisconnected});
    StartTray();
    // The text has 123 + 2 + 10 = 135 units, above the limit of 127, so it is cut. Keeping 124
    // would leave the first half of the pair alone, so the cut moves back to 123 and the result
    // has 126 units with the dots.
    std::u16string text(123, u'接');
    text += u"\U0001F600";  // units 124 and 125: a cut at 124 would split it
    text += std::u16string(10, u'接');
    Dialog()->NotifyTrayIcon(TrayOperation::kModify, SCA_TRAY_ICON_ID, nullptr,
                             qv::platform::Utf16ToUtf8(text), nullptr);
    EXPECT_EQ(tray_.Operations().back().data.tooltip.value_or(""),
              qv::platform::Utf16ToUtf8(std::u16string(123, u'接')) + "...");
}

// --- the menu ---

struct GreyCase {
    const char* name;
    std::vector<std::string> answer;
    // Listed in menu order, since the test collects greyed items while going down the menu and
    // compares the lists as they are.
    std::vector<uint32_t> greyed;
};

class GreyTest : public TrayTest, public ::testing::WithParamInterface<GreyCase> {};

TEST_P(GreyTest, TheMenuIsGreyedByTheFirstConnectionsState) {
    const GreyCase& c = GetParam();
    AnswerStatusWith(c.answer);
    StartTray();
    // Lets the answer to the state request be handled before the menu is asked for; the greying is
    // taken from the state known at that time.
    loop_.RunUntilIdle();
    ASSERT_TRUE(tray_.Mouse(SCA_TRAY_ICON_ID, ui::kRightButtonUp));
    // The menu is built when the mouse message is handled in the loop, not by the call that plays
    // the mouse.
    loop_.RunUntilIdle();
    auto menu = tray_.LastMenu();
    ASSERT_TRUE(menu.has_value());
    std::vector<uint32_t> commands, greyed;
    for (const auto& item : *menu) {
        commands.push_back(item.command);
        if (item.greyed) greyed.push_back(item.command);
    }
    // The 0 is the separator, which has no command; the check of item 3 below confirms it.
    EXPECT_EQ(commands, (std::vector<uint32_t>{ID_MENU_CONNECT, ID_MENU_DISCONNECT, ID_MENU_SETTING, 0, 32789,
                                               32790, 32787, ID_MENU_VERSION, ID_APP_EXIT}));
    EXPECT_EQ(greyed, c.greyed);
    EXPECT_EQ((*menu)[0].text, "Connect");
    EXPECT_TRUE((*menu)[3].separator);
}

// While a connect or disconnect is under way, all three of connect, disconnect and settings are
// greyed. Without an answer settings stays available, and choosing it then leads to the refusal
// box that SettingsTest expects.
INSTANTIATE_TEST_SUITE_P(Greying, GreyTest,
                         ::testing::Values(GreyCase{"Disconnected", {kDisconnected}, {ID_MENU_DISCONNECT}},
                                           GreyCase{"Connecting",
                                                    {Message("CONNECTING")},
                                                    {ID_MENU_CONNECT, ID_MENU_DISCONNECT, ID_MENU_SETTING}},
                                           GreyCase{"Connected", {kConnected}, {ID_MENU_CONNECT}},
                                           GreyCase{"Disconnecting",
                                                    {Message("DISCONNECTING")},
                                                    {ID_MENU_CONNECT, ID_MENU_DISCONNECT, ID_MENU_SETTING}},
                                           GreyCase{"NoAnswer", {}, {ID_MENU_CONNECT, ID_MENU_DISCONNECT}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayTest, TheMenusConnectAndDisconnectReachTheService) {
    StartDisconnected();
    DropCommands();
    ASSERT_TRUE(tray_.Mouse(SCA_TRAY_ICON_ID, ui::kRightButtonUp));
    loop_.RunUntilIdle();
    ASSERT_TRUE(tray_.Choose(ID_MENU_CONNECT));
    loop_.RunUntilIdle();
    EXPECT_EQ(service_.NextCommand(), kConnect);
    // The service answers nothing but state requests by itself, so the test plays its reaction to
    // the connect.
    ASSERT_TRUE(service_.Send(Message("CONNECTING")));
    ASSERT_TRUE(service_.Send(kConnected));
    ASSERT_TRUE(RunUntil([&] { return ShownIcon() == IDI_CONNECTED; }));
    // The menu has to be asked for again after the state changed, because the greying belongs to
    // the menu that was built last.
    ASSERT_TRUE(tray_.Mouse(SCA_TRAY_ICON_ID, ui::kRightButtonUp));
    loop_.RunUntilIdle();
    // Connect is greyed now: the tray refuses it as the menu would.
    EXPECT_FALSE(tray_.Choose(ID_MENU_CONNECT));
    ASSERT_TRUE(tray_.Mouse(SCA_TRAY_ICON_ID, ui::kRightButtonUp));
    loop_.RunUntilIdle();
    ASSERT_TRUE(tray_.Choose(ID_MENU_DISCONNECT));
    loop_.RunUntilIdle();
    EXPECT_EQ(service_.NextCommand(), kDisconnect);
}

TEST_F(TrayTest, TheWindowsCommandsOpenEachOnceAndExitEndsTheProgram) {
    StartDisconnected();
    ForgetWindows();
    // A second command while its window is open does nothing; a look at the state
    // refreshes an open status window.
    windows_.whileOpen = [&](const std::string& what) {
        // Runs inside ShowStatus(), while that window counts as open. The repeated command must
        // add no second "status", and the look at the state must add one "status refresh".
        if (what == "status") {
            Dialog()->OnCommand(ID_MENU_STATUS);
            Dialog()->Zr32CheckConnectionStatus();
        }
        if (what == "version") Dialog()->OnCommand(ID_MENU_VERSION);
        if (what == "settings 0") Dialog()->OnCommand(ID_MENU_SETTING);
    };
    EXPECT_TRUE(Dialog()->OnCommand(ID_MENU_STATUS));
    EXPECT_TRUE(Dialog()->OnCommand(ID_MENU_VERSION));
    EXPECT_TRUE(Dialog()->OnCommand(ID_MENU_SETTING));
    // Each window appears once, although its command was given twice. The refresh stands between
    // status and version because it happened while the status window was open.
    EXPECT_EQ(Windows(), (std::vector<std::string>{"status", "status refresh", "version", "settings 0"}));
    // A command the dialog does not know is reported as not handled, so it differs from one that
    // is known but does nothing.
    EXPECT_FALSE(Dialog()->OnCommand(4242));
    EXPECT_TRUE(Dialog()->OnCommand(ID_APP_EXIT));
    // Exit destroys the window during the call, so the handle is gone without running the loop.
    EXPECT_EQ(Dialog()->GetSafeHwnd(), qv::platform::kNoWindow);
}

// --- settings by state ---

struct SettingsCase {
    const char* name;
    std::vector<std::string> answer;
    std::vector<uint32_t> boxes;
    bool opens;
};

class SettingsTest : public TrayTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsTest, TheSettingsOpenByTheFirstConnectionsState) {
    const SettingsCase& c = GetParam();
    AnswerStatusWith(c.answer);
    StartTray();
    loop_.RunUntilIdle();
    ForgetWindows();
    // One answer for each box the row expects, so that a box does not stay open and block the
    // command.
    for (size_t i = 0; i < c.boxes.size(); ++i) prompt_->QueueBox(BoxResult::kOk);
    // True means that the command is known. It is returned as well in the rows where no window
    // opens.
    EXPECT_TRUE(Dialog()->OnCommand(ID_MENU_SETTING));
    std::vector<std::string> texts;
    for (uint32_t id : c.boxes) texts.push_back(Text(id));
    EXPECT_EQ(BoxTexts(), texts);
    EXPECT_EQ(Windows(), c.opens ? std::vector<std::string>{"settings 0"} : std::vector<std::string>{});
}

// Connected shows a box first and then opens. Connecting and Disconnecting do nothing without a
// word, while NoAnswer tells the person why in a box and opens nothing.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsTest,
    ::testing::Values(SettingsCase{"Disconnected", {kDisconnected}, {}, true},
                      SettingsCase{"Connected", {kConnected}, {IDS_SETTINGS_NEXT_CONNECT}, true},
                      SettingsCase{"Connecting", {Message("CONNECTING")}, {}, false},
                      SettingsCase{"Disconnecting", {Message("DISCONNECTING")}, {}, false},
                      SettingsCase{"NoAnswer", {}, {IDS_SETTINGS_REFUSED}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the mouse on the icon ---

TEST_F(TrayTest, ADoubleClickOpensTheConnectedPageOrTheSettings) {
    StartDisconnected();
    ForgetWindows();
    ASSERT_TRUE(tray_.Mouse(SCA_TRAY_ICON_ID, ui::kLeftButtonDoubleClick));
    // The double click posts a menu command instead of opening the window itself, so the loop has
    // to run before anything is recorded.
    ASSERT_TRUE(RunUntil([&] { return Opened("settings"); }));
    EXPECT_EQ(Windows(), std::vector<std::string>{"settings 0"});
    EXPECT_NE(LogText().find("SCAPP:{CZr32ScaDlg::OnTaskBarIcon} PostMessage(WM_COMMAND,ID_MENU_SETTING)"),
              std::string::npos);

    ASSERT_TRUE(service_.Send(kConnected));
    ASSERT_TRUE(RunUntil([&] { return Opened("connected"); }));
    // Connecting opened the page by itself. That record is dropped so that the next one can come
    // from the double click alone.
    ForgetWindows();
    ASSERT_TRUE(tray_.Mouse(SCA_TRAY_ICON_ID, ui::kLeftButtonDoubleClick));
    ASSERT_TRUE(RunUntil([&] { return Opened("connected"); }));
    EXPECT_EQ(Windows(), std::vector<std::string>{std::string("connected ") + kAddress});
}

TEST_F(TrayTest, WhileAQuestionBoxIsOpenTheMouseAndTheMenuDoNothing) {
    StartDisconnected();
    ForgetWindows();
    bool flagSeen = false;
    size_t menus = 0;
    // No answer is queued here; the callback runs while the box is open and the test answers from
    // inside it.
    prompt_->OnShow([&](const qv::platform::BoxRequest&) {
        // The box is open: the person double-clicks, asks for the menu and the windows.
        flagSeen = Dialog()->QuestionBoxOpen();
        Dialog()->OnTaskBarIcon(SCA_TRAY_ICON_ID, ui::kLeftButtonDoubleClick);
        Dialog()->OnTaskBarIcon(SCA_TRAY_ICON_ID, ui::kRightButtonUp);
        Dialog()->OnCommand(ID_MENU_SETTING);
        Dialog()->OnCommand(ID_MENU_VERSION);
        Dialog()->OnCommand(ID_MENU_STATUS);
        Dialog()->OnCommand(32789);
        // Turned into 0 or 1 while the box is still open, so a menu shown at that moment is
        // noticed even if it were gone later.
        menus = tray_.LastMenu().has_value();
        // Posted as a task so that the answer comes after this callback has returned and the box
        // is waiting for it.
        loop_.PostTask([&] { prompt_->Answer(BoxResult::kNo); });
    });
    Deliver(Message("DISCONNECTED", {"DISABLE"}), "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} DISABLE");
    ASSERT_TRUE(RunUntil([&] { return !prompt_->BoxOpen() && !Dialog()->QuestionBoxOpen(); }));
    loop_.RunUntilIdle();
    EXPECT_TRUE(flagSeen);
    EXPECT_EQ(menus, 0u);
    // Telling the settings window about the disconnect belongs to the message itself. Any other
    // entry would come from one of the blocked clicks or commands.
    EXPECT_EQ(Windows(), std::vector<std::string>{"settings told of the disconnect"});
    EXPECT_FALSE(tray_.LastMenu().has_value());
}

// --- the service check ---

TEST_F(TrayTest, TheServiceCheckKeepsTryingUntilTheServiceAnswers) {
    StartConnected();
    service_.Stop();
    ASSERT_TRUE(RunUntil([&] { return Dialog()->ServiceCheckTimerRunning(); }));
    // The service is still stopped, so this try fails; the timer has to stay on or no further try
    // would follow.
    Dialog()->OnTimer(SCA_TIMER_SERVICE_CHECK);
    EXPECT_TRUE(Dialog()->ServiceCheckTimerRunning());
    EXPECT_NE(LogText().find(
                  "SCAPP:{CZr32ScaDlg::OnTimer} [W87000006]CZr32ScaDlg::OnTimer ConnectService() failed"),
              std::string::npos)
        << LogText();
    // The mouse over the icon tries as well, and the timer goes on when it fails.
    ASSERT_TRUE(tray_.Mouse(SCA_TRAY_ICON_ID, ui::kMouseMove));
    loop_.RunUntilIdle();
    EXPECT_TRUE(Dialog()->ServiceCheckTimerRunning());
    EXPECT_NE(LogText().find("SCAPP:{CZr32ScaDlg::OnTaskBarIcon} [W87000006]CZr32ScaDlg::OnTaskBarIcon "
                             "ConnectService() failed"),
              std::string::npos);

    // Set before the service starts, because the state is asked for as soon as the connection is
    // back.
    AnswerStatusWith({Message("INFORMATION", {"1005"}), kDisconnected});
    ASSERT_TRUE(service_.Start());
    Dialog()->OnTimer(SCA_TIMER_SERVICE_CHECK);
    // Holds right after the tick, without running the loop: a successful connect stops the timer
    // in the same call. The tooltip needs the loop, as the state arrives by message.
    EXPECT_FALSE(Dialog()->ServiceCheckTimerRunning());
    EXPECT_NE(LogText().find("SCAPP:{CZr32ScaDlg::OnTimer} CZr32ScaDlg::OnTimer ConnectService() success"),
              std::string::npos);
    EXPECT_TRUE(RunUntil([&] { return Tooltip() == Text(1005); }));
}

TEST_F(TrayTest, TheMouseOverTheIconFindsTheServiceAgain) {
    StartConnected();
    service_.Stop();
    ASSERT_TRUE(RunUntil([&] { return Dialog()->ServiceCheckTimerRunning(); }));
    AnswerStatusWith({Message("INFORMATION", {"1005"}), kDisconnected});
    ASSERT_TRUE(service_.Start());
    // A button press over the icon triggers a try just as a movement does. OnTimer() is not called
    // here, so the log line of OnTaskBarIcon has to show which path found the service.
    ASSERT_TRUE(tray_.Mouse(SCA_TRAY_ICON_ID, ui::kRightButtonDown));
    loop_.RunUntilIdle();
    EXPECT_FALSE(Dialog()->ServiceCheckTimerRunning());
    EXPECT_NE(
        LogText().find("SCAPP:{CZr32ScaDlg::OnTaskBarIcon} CZr32ScaDlg::OnTaskBarIconr ConnectService() "
                       "success"),
        std::string::npos);
    EXPECT_TRUE(RunUntil([&] { return Tooltip() == Text(1005); }));
}

// --- the network-error notice ---

TEST_F(TrayTest, ANetworkErrorShowsTheNoticeOnceTheIconSaysDisconnectedAndDontShowHolds) {
    StartConnected();
    ForgetWindows();
    uint32_t iconWhileOpen = 0;
    windows_.whileOpen = [&](const std::string& what) {
        // Read from inside the open notice, since the icon after it has closed would not prove
        // which came first.
        if (what.rfind("notice 1", 0) == 0) iconWhileOpen = ShownIcon();
    };
    // The person turns "do not show again" off: the next look at the state shows it again.
    windows_.dontShow = false;
    // The information alone brings up the notice; no DISCONNECTED message has been sent at this
    // point.
    ASSERT_TRUE(service_.Send(Message("INFORMATION", {"1011"})));
    ASSERT_TRUE(RunUntil([&] { return Opened("notice 1"); })) << LogText();
    // The record holds mode 1, error code 0 and then the text.
    EXPECT_EQ(Windows().back(), "notice 1 0 " + Text(IDS_NETWORK_ERROR));
    // The icon said disconnected before the notice showed.
    EXPECT_EQ(iconWhileOpen, IDI_NOT_CONNECTED);
    EXPECT_FALSE(Dialog()->NetworkErrorNoticeDismissed());

    ForgetWindows();
    windows_.dontShow = true;
    // The notice was not dismissed the first time, so this further look at the state shows it
    // again, and this time the box is left on.
    Deliver(kDisconnected, "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} NORMAL success");
    loop_.RunUntilIdle();
    EXPECT_EQ(Windows(), (std::vector<std::string>{"settings told of the disconnect",
                                                   "notice 1 0 " + Text(IDS_NETWORK_ERROR)}));
    EXPECT_TRUE(Dialog()->NetworkErrorNoticeDismissed());

    // Left on: not again in this run, and the tray goes on showing the state.
    ForgetWindows();
    size_t operations = tray_.Operations().size();
    Dialog()->Zr32CheckConnectionStatus();
    EXPECT_TRUE(Windows().empty());
    // The dismissal silences the notice only: the look at the state still updates the tray, so the
    // count has to grow.
    EXPECT_GT(tray_.Operations().size(), operations);
    EXPECT_EQ(ShownIcon(), IDI_NOT_CONNECTED);
    EXPECT_EQ(Tooltip(), Text(1011));
}

TEST_F(TrayTest, TheControlServersNoticeCarriesTheErrorCode) {
    StartDisconnected();
    // Clears and reads the raw list, because Windows() filters out notices of mode 0, which are
    // the ones expected here.
    windows_.opened.clear();
    // The error code travels as the message's parameter and comes out in the record. The expected
    // text ends in a space because the notice has no message after the code.
    ASSERT_TRUE(qv::platform::PostToWindow(Dialog()->GetSafeHwnd(), WM_SCA_NOTICE, 12029));
    ASSERT_TRUE(RunUntil([&] {
        return std::find(windows_.opened.begin(), windows_.opened.end(), "notice 0 12029 ") !=
               windows_.opened.end();
    }));
}

// --- icons ---

TEST_F(TrayTest, WithoutAnimationIconsTheIconSimplyStays) {
    AnswerStatusWith({Message("INFORMATION", {"1005"}), kDisconnected});
    StartTray([](ScaEnvironment& environment) {
        environment.loadIcon = [](uint32_t id) -> std::optional<qv::platform::TrayImage> {
            // Refuses the animation frames and gives the other icons an image that carries just
            // its id, which is all that ShownIcon() reads.
            if (id >= IDI_ANIMATION_FIRST) return std::nullopt;
            qv::platform::TrayImage image;
            image.resourceId = id;
            return image;
        };
    });
    ASSERT_TRUE(WaitLog("SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} NORMAL success"));
    Deliver(Message("CONNECTING"), "GetEvent() event=0x1");
    // With no frame to show, the timer is not started at all.
    EXPECT_FALSE(Dialog()->AnimationTimerRunning());
    size_t operations = tray_.Operations().size();
    // A tick that comes in spite of that must not send an empty image to the tray, which would
    // take the shown icon away.
    Dialog()->OnTimer(SCA_TIMER_ANIMATION);
    EXPECT_EQ(tray_.Operations().size(), operations);
}

}  // namespace
