/*
 * Tests that play both sides of the page bridge at once: they call the program's page, dialog,
 * prompt and tray classes, and steer the browser that shows the resulting page. The plain bridge
 * tests run the program's side on the test thread, where page events reach a recorder once the
 * queue is pumped. Dialogs and prompts run on a thread of their own and hand the address of their
 * page to the test through a promise. The browser and the page server are shared by the tests, so
 * each test adds its own page and leaves the browser's tab at the end. Since the two sides run at
 * their own pace, a test waits for a visible effect before it checks or goes on.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/base/unique_fd.h"
#include "platform/html/html_dialog.h"
#include "platform/html/page_prompt.h"
#include "platform/html/page_server.h"
#include "platform/html/tray_page.h"
#include "tests/html/browser.h"
#include "tests/html/modal_thread.h"
#include "tests/html/page_client.h"
#include "tests/html/shared_browser.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

// The page bridge in a real browser: Debian's headless Chromium opens a page of the
// program's server as a person's browser would, through the opening address.
namespace {

using namespace std::chrono_literals;
using qv::platform::BridgePage;
using qv::platform::PageServer;
using qv::platform::PageValues;

// One page server and one browser for the whole program (the browser ends first).
class ServerEnvironment : public ::testing::Environment {
public:
    // A server that fails to start leaves the pointer null; the fixture's SetUp then fails the
    // test that needs it.
    void SetUp() override {
        auto started = PageServer::Start();
        if (started) server = std::move(*started);
    }
    // Ends the server while the test program is still running its teardown, not during static
    // destruction.
    void TearDown() override { server.reset(); }

    // Fixtures borrow this as a raw pointer, so it has to stay in place until the last test is
    // done.
    std::unique_ptr<PageServer> server;
};

// Has to stay above the browser's registration: variables of one file are initialized in order,
// and googletest tears environments down in reverse order of registration. googletest owns the
// object and deletes it.
ServerEnvironment* const servers =
    static_cast<ServerEnvironment*>(::testing::AddGlobalTestEnvironment(new ServerEnvironment));
qvtest::SharedBrowser* const shared = qvtest::SharedBrowser::Register();

// Base of the tests here, with a bridge page, a task queue and an event recorder fresh for each
// test. The browser and the server are borrowed from the program-wide environments.
class BrowserBridgeTest : public ::testing::Test {
protected:
    // googletest builds a fixture for each test after the environments are set up, so the shared
    // pointers are already final here. They are null if the start failed.
    BrowserBridgeTest()
        : browser_(shared->Get()),
          server_(servers->server.get()),
          why_(shared->Why()),
          missing_(shared->Missing()) {}

    void SetUp() override {
        // A machine without the browser skips the test, while a browser that is installed but does
        // not start fails it at the next check.
        if (missing_)
            GTEST_SKIP() << "no headless browser here (" << why_ << "); scripts/setup.sh installs it";
        ASSERT_TRUE(browser_) << why_;
        ASSERT_TRUE(server_);
        // Page events go through the queue's dispatcher to the recorder, which is why tests pump
        // the queue before they read its counts.
        page_ = server_->AddPage(std::make_shared<qv::platform::FolderPageSource>(
                                     std::string(qvtest::build::kHtmlTestSourceDir) + "/data/bridge"),
                                 "index.html", queue_.Dispatcher(), &recorder_);
    }

    // googletest runs this even after SetUp skipped or failed, so both pointers may be null here.
    void TearDown() override {
        if (page_) page_->Close();
        // The browser outlives the test; leaving the tab keeps this test's page out of the next
        // one. Cookies are not cleared by it.
        if (browser_) browser_->Leave();
    }

    // Opens the page and starts it as a dialog would once its document has loaded.
    void OpenAndStart(const PageValues& values = {}) {
        // An ASSERT that fails in a helper returns from the helper alone; the test that called it
        // continues.
        ASSERT_TRUE(browser_->Open(page_->OpeningUrl())) << browser_->LastError();
        // The recorder is new in each test, so the first load makes the count exactly 1. A test
        // that loads the page again waits for 2 itself.
        ASSERT_TRUE(queue_.PumpUntil([&] { return recorder_.loaded == 1; }));
        // The first list names the elements whose clicks are reported, the second the fields whose
        // values travel with a click, and the last argument what the page shows at first.
        page_->Start({"btnSave", "linkInfo"}, {"email", "startup", "kind"}, values);
        // The page marks its body once it has been started; clicking or calling before that could
        // come too early.
        ASSERT_TRUE(browser_->WaitFor("document.body.classList.contains('ready')")) << browser_->LastError();
    }

    // Folds the possible outcomes into one string so that a test can compare them in one line:
    // "(failed N)" when the call itself failed, the page's own error in parentheses, "(no string)"
    // when the function returned something else, or the plain result.
    std::string Call(const std::string& function, const std::vector<std::string>& args) {
        auto result = page_->Call(function, args, 60s);
        if (!result) return "(failed " + std::to_string(result.error().win32) + ")";
        if (!result->ok) return "(" + result->error + ")";
        return result->value.value_or("(no string)");
    }

    qvtest::Browser* browser_;
    PageServer* server_;
    std::string why_;
    bool missing_;

    // The page is given the queue's dispatcher and the recorder's address, so both are declared
    // before it and destroyed after the fixture has let go of it.
    qvtest::TaskQueue queue_;
    qvtest::PageRecorder recorder_;
    std::shared_ptr<BridgePage> page_;
};

// Each call is checked twice: by the value that came back and by what the page wrote about the
// arguments it received. The argument with a space shows that arguments are not split or joined on
// the way.
TEST_F(BrowserBridgeTest, TheProgramCallsPageFunctionsWithZeroOneAndThreeArguments) {
    OpenAndStart();
    EXPECT_EQ(Call("noArgs", {}), "none");
    EXPECT_EQ(browser_->Text("called"), "noArgs()");
    EXPECT_EQ(Call("oneArg", {"alpha"}), "one:alpha");
    EXPECT_EQ(browser_->Text("called"), "oneArg(alpha)");
    EXPECT_EQ(Call("threeArgs", {"a", "b b", "c"}), "a|b b|c");
    EXPECT_EQ(browser_->Text("called"), "threeArgs(a, b b, c)");
    // These three calls do reach the page, so the outcome is not a failed call: a result that is
    // no string, a name the page does not know, and a function that throws.
    EXPECT_EQ(Call("returnsNumber", {}), "(no string)");
    EXPECT_EQ(Call("missingFunction", {"x"}), "(unknown)");
    EXPECT_EQ(Call("throws", {}), "(exception)");
}

TEST_F(BrowserBridgeTest, ClicksCarryTheValuesAPersonEntered) {
    // The message is not in the list of fields given to Start, yet it can be set: initial values
    // may name plain text elements as well as inputs.
    OpenAndStart({{"email", "first@example.com"}, {"startup", "1"}, {"kind", "2"}, {"msg", "hello"}});
    EXPECT_EQ(browser_->Text("msg"), "hello");
    EXPECT_EQ(browser_->Eval("return document.getElementById('email').value;"), "first@example.com");
    EXPECT_EQ(browser_->Eval("return document.getElementById('startup').checked;"), true);

    ASSERT_TRUE(browser_->Type("email", "typed@example.com"));
    // The box started as "1", so this click clears it and the report below carries "0".
    ASSERT_TRUE(browser_->Click("startup"));
    // Clicked before the watched button on purpose: if it were reported, its message would be on
    // the way first, and the count below would be 2.
    ASSERT_TRUE(browser_->Click("btnIgnored"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    ASSERT_TRUE(queue_.PumpUntil([&] { return !recorder_.clicks.empty(); }));
    ASSERT_EQ(recorder_.clicks.size(), 1u);  // the unwatched button sent nothing
    EXPECT_EQ(recorder_.clicks[0].first, "btnSave");
    // The untouched kind keeps its initial "2", and the message is absent because it is not one of
    // the reported fields.
    EXPECT_EQ(recorder_.clicks[0].second,
              (PageValues{{"email", "typed@example.com"}, {"startup", "0"}, {"kind", "2"}}));

    // Reading on request takes any ids, so the message can be fetched here although clicks leave
    // it out.
    auto read = page_->ReadValues({"email", "msg"}, 60s);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (PageValues{{"email", "typed@example.com"}, {"msg", "hello"}}));

    // A watched link reports its click and the page stays where it is.
    ASSERT_TRUE(browser_->Click("linkInfo"));
    // Clicks pile up in the recorder, so the link's click is the second entry.
    ASSERT_TRUE(queue_.PumpUntil([&] { return recorder_.clicks.size() == 2; }));
    EXPECT_EQ(recorder_.clicks[1].first, "linkInfo");
    // Following the link would have loaded another document. The unchanged count and the call that
    // is still answered show that the first one is in place.
    EXPECT_EQ(recorder_.loaded, 1);
    EXPECT_EQ(Call("noArgs", {}), "none");
}

TEST_F(BrowserBridgeTest, OutsideTextIsShownLiterallyNeverAsMarkup) {
    // If this were parsed as HTML, the failing image would run its handler and change the title,
    // and the page would gain an img and a b element. The last two checks look for exactly these
    // traces.
    const std::string markup = "<img src=x onerror=\"document.title='injected'\"><b>bold</b>";
    OpenAndStart({{"msg", markup}, {"email", markup}});
    EXPECT_EQ(browser_->Text("msg"), markup);
    EXPECT_EQ(browser_->Eval("return document.getElementById('email').value;"), markup);
    page_->SetValues({{"heading", markup}});
    // The values are set without waiting for the browser, so the test waits for the heading to
    // change. Otherwise the element count below could be taken before this text arrived.
    ASSERT_TRUE(browser_->WaitFor("document.getElementById('heading').textContent.startsWith('<img')"));
    EXPECT_EQ(Call("oneArg", {markup}), "one:" + markup);
    EXPECT_EQ(browser_->Text("called"), "oneArg(" + markup + ")");
    EXPECT_EQ(browser_->Eval("return document.querySelectorAll('img, b').length;"), 0);
    EXPECT_EQ(browser_->Eval("return document.title;"), "Bridge test page");
}

TEST_F(BrowserBridgeTest, APageLoadsNothingFromElsewhere) {
    // A listener of the test stands for any other server: the page may not reach it.
    uint16_t port = 0;
    // The accept at the end expects to fail at once when nobody is waiting, so the listener has to
    // be non-blocking; a blocking one would hang the test.
    auto listener = qvtest::ListenOnLoopback(&port, true);
    ASSERT_TRUE(listener.Valid());
    const std::string elsewhere = "http://127.0.0.1:" + std::to_string(port);

    OpenAndStart();
    // The image, the script and the fetch fall under different directives of the content security
    // policy, so each kind of request is tried. The listener for violations is added first, or the
    // early ones would be missed. The empty catch only keeps the refused fetch from being an
    // unhandled rejection.
    ASSERT_TRUE(
        browser_->Eval("window.blocked = [];"
                       "document.addEventListener('securitypolicyviolation', e => "
                       "window.blocked.push(e.effectiveDirective));"
                       "const img = new Image(); img.src = '" +
                       elsewhere +
                       "/x.png'; document.body.appendChild(img);"
                       "const s = document.createElement('script'); s.src = '" +
                       elsewhere +
                       "/x.js'; document.body.appendChild(s);"
                       "fetch('" +
                       elsewhere +
                       "/x').catch(() => {});"
                       "return true;"));
    // Waiting for all three refusals comes before the accept. Without it the accept could find
    // nobody merely because the browser had not tried yet.
    ASSERT_TRUE(browser_->WaitFor("window.blocked.length >= 3")) << browser_->LastError();
    EXPECT_LT(::accept(listener.Get(), nullptr, nullptr), 0);  // nobody came
}

TEST_F(BrowserBridgeTest, AReloadKeepsThePageAndClosingItUnloadsIt) {
    OpenAndStart({{"msg", "before"}});
    ASSERT_TRUE(browser_->Reload());
    // A reload is an unload followed by a second load, so both counts are checked.
    ASSERT_TRUE(queue_.PumpUntil([&] { return recorder_.loaded == 2; }));
    EXPECT_EQ(recorder_.unloaded, 1);
    // The reloaded document knows nothing of the first Start, so the program has to start it
    // again. The lists and values may differ from those of the first time.
    page_->Start({"btnSave"}, {"email"}, {{"msg", "after"}});
    ASSERT_TRUE(browser_->WaitFor("document.getElementById('msg').textContent === 'after'"));
    EXPECT_EQ(Call("oneArg", {"again"}), "one:again");

    ASSERT_TRUE(browser_->Leave());
    ASSERT_TRUE(queue_.PumpUntil([&] { return recorder_.unloaded == 2; }));
    EXPECT_FALSE(page_->Loaded());
}

// The opening address was used up by OpenAndStart; what lets the browser in afterwards is the
// cookie it got then.
TEST_F(BrowserBridgeTest, TheOpeningAddressWorksOnceAndThePageNeedsItsCookie) {
    OpenAndStart();
    ASSERT_TRUE(browser_->Leave());
    // The same browser still holds the cookie: the page itself opens again...
    ASSERT_TRUE(browser_->Open(page_->PageUrl()));
    // No Start follows here: the page reports its load as soon as it is opened.
    ASSERT_TRUE(queue_.PumpUntil([&] { return recorder_.loaded == 2; }));
    // ...but the opening address does not.
    ASSERT_TRUE(browser_->Open(page_->OpeningUrl()));
    // Open succeeds even when the server refuses, since the refusal is a page too. The body text
    // tells the two apart.
    EXPECT_EQ(browser_->Eval("return document.body.textContent.trim();"), "Forbidden");
}

TEST_F(BrowserBridgeTest, AScreenshotOfABridgePageIsAPicture) {
    OpenAndStart({{"msg", "<img src=x onerror=alert(1)> shown as text"}, {"email", "person@example.com"}});
    EXPECT_EQ(Call("threeArgs", {"one", "two", "three"}), "one|two|three");
    const std::string path = std::string(qvtest::build::kHtmlTestOutputDir) + "/bridge_page.png";
    // A picture left by an earlier run would pass the checks below, so it goes first.
    std::remove(path.c_str());
    ASSERT_TRUE(browser_->Screenshot(path)) << browser_->LastError();
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A floor against an empty or cut-off file; it also makes the substr below valid.
    ASSERT_GT(bytes.size(), 2000u);
    // The PNG signature is eight bytes long and holds no zero byte, so comparing with a C string
    // covers all of it.
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// A modal dialog whose page a person sees in the browser.
class BrowserDialog : public qv::platform::HtmlDialog {
public:
    // The bindings keep the addresses of the members below, which are already initialized when
    // this body runs.
    explicit BrowserDialog(qv::platform::HtmlDialogHost& host)
        : HtmlDialog(std::make_shared<qv::platform::FolderPageSource>(
                         std::string(qvtest::build::kHtmlTestSourceDir) + "/data/bridge"),
                     "index.html", host) {
        BindText("email", &email);
        BindCheck("startup", &startup);
        BindText("msg", &message);
        OnClick("btnSave", [this] {
            UpdateData(true);
            EndDialog(kOk);
        });
    }
    std::string email = "first@example.com";
    bool startup = false;
    std::string message = "<b>not bold</b>";

protected:
    void OnInitDialog() override { SetWindowText("Browser dialog"); }
};

// The page that the base fixture adds is not opened in these tests; what the browser shows belongs
// to the dialog, prompt or tray.
class BrowserDialogTest : public BrowserBridgeTest {
protected:
    // Runs the dialog on a user-interface thread; the browser opens its page.
    std::unique_ptr<qvtest::ModalThread> Show(BrowserDialog& dialog) {
        // The thread uses the dialog by reference, so a test declares the dialog before the
        // returned thread object, which is then destroyed first.
        auto thread = std::make_unique<qvtest::ModalThread>(
            [&dialog](qv::platform::EventLoop& loop) { return dialog.DoModal(loop); });
        // Blocks until the opener has passed on the address. A promise gives out its future once
        // and takes one value, so a test can show one page this way.
        auto url = urls_.get_future().get();
        // EXPECT and not ASSERT, because googletest's ASSERT needs a function that returns void.
        EXPECT_TRUE(browser_->Open(url)) << browser_->LastError();
        EXPECT_TRUE(browser_->WaitFor("document.body.classList.contains('ready')")) << browser_->LastError();
        return thread;
    }

    // The grace is how long a page may be gone before its dialog gives up. Tests that reload or
    // stay on the page take 10 s, and tests that close it take 300 ms so that they end quickly.
    // The opener hands the address to the test instead of launching a browser.
    qv::platform::HtmlDialogHost Host(std::chrono::milliseconds grace) {
        return qv::platform::HtmlDialogHost(
            {.reloadGrace = grace, .opener = [this](const std::string& url, const auto&) {
                 urls_.set_value(url);
                 return qv::platform::Status();
             }});
    }

    std::promise<std::string> urls_;
};

TEST_F(BrowserDialogTest, APersonsClickEndsTheDialogWithWhatTheyEntered) {
    auto host = Host(10s);
    BrowserDialog dialog(host);
    auto run = Show(dialog);
    // The title the dialog sets in OnInitDialog comes over the bridge after the page is ready.
    EXPECT_TRUE(browser_->WaitFor("document.title === 'Browser dialog'"))
        << browser_->Eval("return document.title;").value_or("(none)").dump();
    EXPECT_EQ(browser_->Text("msg"), "<b>not bold</b>");
    ASSERT_TRUE(browser_->Type("email", "person@example.com"));
    ASSERT_TRUE(browser_->Click("startup"));
    ASSERT_TRUE(browser_->Reload());  // within the grace: the dialog stays, with the values it had
    // What was typed had not been sent to the dialog, so the page comes back with the initial
    // values, and the address and the box have to be entered again. The box is clear once more, so
    // one click sets it.
    ASSERT_TRUE(browser_->WaitFor("document.getElementById('email').value === 'first@example.com'"));
    ASSERT_TRUE(browser_->Type("email", "person@example.com"));
    ASSERT_TRUE(browser_->Click("startup"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    // The dialog's members are read after the result is in, when its thread no longer changes
    // them.
    EXPECT_EQ(run->Result(60s), qv::platform::HtmlDialog::kOk);
    EXPECT_EQ(dialog.email, "person@example.com");
    EXPECT_TRUE(dialog.startup);
}

TEST_F(BrowserDialogTest, ClosingThePageCancelsTheModalDialog) {
    auto host = Host(300ms);
    BrowserDialog dialog(host);
    auto run = Show(dialog);
    ASSERT_TRUE(browser_->Leave());
    EXPECT_EQ(run->Result(60s), qv::platform::HtmlDialog::kCancel);
    // No button was clicked, so nothing was copied from the page into the member.
    EXPECT_EQ(dialog.email, "first@example.com");
}

// The page backend of boxes and save-as, answered by a person in the browser.
class BrowserPromptTest : public BrowserDialogTest {
protected:
    // Runs the prompt's call on a user-interface thread and opens its page.
    std::unique_ptr<qvtest::ModalThread> Run(std::function<intptr_t()> call, const std::string& readyWhen) {
        // The function object is copied into the thread, but the lambdas the tests pass refer to
        // local variables. These have to be declared before the object returned here.
        auto thread =
            std::make_unique<qvtest::ModalThread>([call](qv::platform::EventLoop&) { return call(); });
        auto url = urls_.get_future().get();
        EXPECT_TRUE(browser_->Open(url)) << browser_->LastError();
        EXPECT_TRUE(browser_->WaitFor(readyWhen)) << browser_->LastError();
        return thread;
    }

    // Builds a script expression for WaitFor: "btnYes" becomes
    // !document.getElementById('btnYes').hidden, which is true once the button is shown.
    static std::string Visible(const std::string& id) {
        return "!document.getElementById('" + id + "').hidden";
    }

    qvtest::TempDir dir_;
};

TEST_F(BrowserPromptTest, ABoxShowsItsTextLiterallyAndAnswersTheButtonClicked) {
    auto host = Host(10s);
    qv::platform::PagePrompt prompt(host, "en");
    const std::string text = "<img src=x onerror=\"document.title='injected'\">\nConnect anyway?";
    auto run = Run(
        [&] {
            // The thread carries an intptr_t, so the box's answer is cast here and compared with
            // the cast enum value at the end.
            return static_cast<intptr_t>(prompt.ShowBox({.text = text,
                                                         .caption = "Quvonet",
                                                         .buttons = qv::platform::BoxButtons::kYesNo,
                                                         .icon = qv::platform::BoxIcon::kExclamation}));
        },
        Visible("btnYes"));
    // The text also holds a line break, which has to survive on the page.
    EXPECT_EQ(browser_->Text("text"), text);
    EXPECT_EQ(browser_->Eval("return document.title;"), "Quvonet");
    // The labels follow the language given to the prompt, and buttons outside the chosen set stay
    // hidden.
    EXPECT_EQ(browser_->Text("btnYes"), "Yes");
    EXPECT_EQ(browser_->Text("btnNo"), "No");
    EXPECT_EQ(browser_->Eval("return document.getElementById('btnOk').hidden;"), true);
    EXPECT_EQ(browser_->Eval("return document.querySelectorAll('img').length;"), 0);
    ASSERT_TRUE(browser_->Screenshot(std::string(qvtest::build::kHtmlTestOutputDir) + "/box_page.png"));
    ASSERT_TRUE(browser_->Click("btnYes"));
    EXPECT_EQ(run->Result(60s), static_cast<intptr_t>(qv::platform::BoxResult::kYes));
}

TEST_F(BrowserPromptTest, AClosedBoxPageIsItsNegativeAnswer) {
    auto host = Host(300ms);
    qv::platform::PagePrompt prompt(host, "ja");
    auto run = Run(
        [&] {
            return static_cast<intptr_t>(
                prompt.ShowBox({.text = "切断しますか？", .buttons = qv::platform::BoxButtons::kYesNo}));
        },
        Visible("btnYes"));
    EXPECT_EQ(browser_->Text("btnYes"), "はい");
    EXPECT_EQ(browser_->Text("btnNo"), "いいえ");
    // A box with Yes and No has no Cancel to fall back on, so a page that stays away past the
    // short grace counts as No.
    ASSERT_TRUE(browser_->Leave());
    EXPECT_EQ(run->Result(60s), static_cast<intptr_t>(qv::platform::BoxResult::kNo));
}

TEST_F(BrowserPromptTest, SaveAsCompletesTheNameAndAsksBeforeReplacingAFile) {
    auto host = Host(10s);
    qv::platform::PagePrompt prompt(host, "en");
    // Has to exist before its name is chosen below, or the prompt would have nothing to ask about.
    qvtest::WriteFileBytes(dir_.Sub("old.log"), "kept");
    std::optional<std::string> chosen;
    auto run = Run(
        [&] {
            // The answer is no integer, so it leaves through the captured variable and the thread
            // returns a plain 0. The test reads it only after the result has arrived.
            chosen = prompt.AskSaveAs({.folder = dir_.path(),
                                       .fileName = "support",
                                       .defaultExtension = "log",
                                       .filters = {{"logfile(*.log)", "*.log"}, {"*.*", "*.*"}}});
            return intptr_t{0};
        },
        "document.getElementById('path').value !== ''");
    // The proposal is put together from the three parts: the folder, "support" and the extension
    // "log" give support.log in that folder.
    EXPECT_EQ(browser_->Eval("return document.getElementById('path').value;"), dir_.Sub("support.log"));
    EXPECT_EQ(browser_->Eval("return document.getElementById('filter').options.length;"), 2);

    // A folder that does not exist is reported on the page, and the prompt stays open for another
    // try.
    ASSERT_TRUE(browser_->Type("path", "/nonexistent-folder/x"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    ASSERT_TRUE(
        browser_->WaitFor("document.getElementById('problem').textContent.includes('does not exist')"));

    // A bare name is completed like the proposal: "old" becomes old.log in the given folder, the
    // file written above, so the question appears.
    ASSERT_TRUE(browser_->Type("path", "old"));
    ASSERT_TRUE(browser_->Click("btnSave"));
    ASSERT_TRUE(browser_->WaitFor(Visible("btnReplace")));
    EXPECT_EQ(browser_->Text("confirmText"),
              dir_.Sub("old.log") + " already exists.\nDo you want to replace it?");
    ASSERT_TRUE(browser_->Screenshot(std::string(qvtest::build::kHtmlTestOutputDir) + "/save_as_page.png"));
    // Declining returns to the form with the name still in it, so saving again without typing
    // brings the same question.
    ASSERT_TRUE(browser_->Click("btnKeep"));
    ASSERT_TRUE(browser_->WaitFor(Visible("btnSave")));
    ASSERT_TRUE(browser_->Click("btnSave"));
    ASSERT_TRUE(browser_->WaitFor(Visible("btnReplace")));
    ASSERT_TRUE(browser_->Click("btnReplace"));
    EXPECT_EQ(run->Result(60s), 0);
    EXPECT_EQ(chosen, dir_.Sub("old.log"));
}

TEST_F(BrowserPromptTest, ACancelledSaveAsChoosesNothing) {
    auto host = Host(10s);
    qv::platform::PagePrompt prompt(host, "en");
    // Starts with a value so that the last check shows that the prompt assigned an empty answer,
    // not that nothing happened.
    std::optional<std::string> chosen = "unset";
    auto run = Run(
        [&] {
            chosen = prompt.AskSaveAs({.folder = dir_.path(), .fileName = "support.txt"});
            return intptr_t{0};
        },
        "document.getElementById('path').value !== ''");
    // No filters were given, so the whole row of the filter list is hidden.
    EXPECT_EQ(browser_->Eval("return document.getElementById('filter').parentElement.hidden;"), true);
    // A name entered before cancelling must not come out as the choice.
    ASSERT_TRUE(browser_->Type("path", "report"));
    ASSERT_TRUE(browser_->Click("btnCancel"));
    EXPECT_EQ(run->Result(60s), 0);
    EXPECT_FALSE(chosen);
}

// A user-interface thread whose window keeps what reaches it.
class RecordingWindowThread {
public:
    // The loop lives on the stack of the new thread. The constructor waits until the loop and the
    // window exist, so both can be used from the test thread as soon as it returns.
    RecordingWindowThread() {
        std::promise<void> ready;
        thread_ = std::thread([this, &ready] {
            qv::platform::EventLoop loop;
            loop_ = &loop;
            window_ = *loop.AddWindow("Tray owner", [this](const qv::platform::WindowMessage& m) -> intptr_t {
                // Messages arrive on the loop's thread and are read on the test's, so the list is
                // guarded and each arrival wakes a waiting test.
                std::lock_guard lock(mutex_);
                messages_.push_back(m);
                changed_.notify_all();
                return 0;
            });
            ready.set_value();
            loop.Run();
        });
        ready.get_future().wait();
    }
    // The loop has to be told to quit before the join, which would otherwise wait for it forever.
    ~RecordingWindowThread() {
        loop_->Quit();
        thread_.join();
    }
    qv::platform::EventLoop& loop() { return *loop_; }
    qv::platform::WindowHandle window() const { return window_; }
    // Waits until `count` messages came; then all of them. The mouse coming over the
    // icon is left out: where the pointer stands is the browser's business.
    std::vector<qv::platform::WindowMessage> WaitFor(size_t count) {
        // Counts from the first message on, not from the last call: after two mouse messages, a
        // test waits for 3 to see the next one. After 60 s it returns what there is, so callers
        // check the size before indexing.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 60s, [&] { return Taken().size() >= count; });
        return Taken();
    }

private:
    // Takes no lock itself; the caller has to hold the mutex.
    std::vector<qv::platform::WindowMessage> Taken() const {
        std::vector<qv::platform::WindowMessage> taken;
        for (const auto& m : messages_) {
            if (m.lParam != qv::platform::ui_message::kMouseMove) taken.push_back(m);
        }
        return taken;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<qv::platform::WindowMessage> messages_;
    qv::platform::EventLoop* loop_ = nullptr;
    qv::platform::WindowHandle window_ = qv::platform::kNoWindow;
    std::thread thread_;
};

TEST_F(BrowserDialogTest, TheTrayPageShowsTheIconAndPassesOnMouseAndMenu) {
    namespace ui = qv::platform::ui_message;
    using qv::platform::TrayOperation;
    auto host = Host(10s);
    // Declared before the tray page, which uses this loop and is therefore destroyed while it
    // still runs.
    RecordingWindowThread owner;
    qv::platform::TrayPage tray(owner.loop(), host);

    constexpr uint32_t kCallback = 0xC123;
    qv::platform::TrayImage image{134, "", 16, 16, std::vector<uint32_t>(256, 0xFF2D6CDF)};
    // Index i * 17 is row i, column i of a 16 by 16 picture, so this draws a white diagonal: i = 3
    // gives 51 = 3 * 16 + 3, and the last index is 255.
    for (int i = 0; i < 16; ++i) image.argb[static_cast<size_t>(i * 17)] = 0xFFFFFFFF;
    ASSERT_TRUE(tray.Notify(TrayOperation::kAdd, {.id = 100,
                                                  .window = owner.window(),
                                                  .callbackMessage = kCallback,
                                                  .icon = image,
                                                  .tooltip = "Waiting for the service"}));
    ASSERT_TRUE(browser_->Open(urls_.get_future().get())) << browser_->LastError();
    ASSERT_TRUE(
        browser_->WaitFor("document.getElementById('tooltip').textContent === 'Waiting for the service'"));
    // The id is already taken, so adding it again has to be refused.
    EXPECT_EQ(tray.Notify(TrayOperation::kAdd, {.id = 100}).error().win32,
              qv::platform::win32::kInvalidParameter);

    const std::string balloon = "<img src=x onerror=alert(1)> Address: 2001:db8::1";
    // A modification changes the icon already shown; the tooltip also becomes the title of the
    // page.
    ASSERT_TRUE(tray.Notify(
        TrayOperation::kModify,
        {.id = 100, .tooltip = "Connected", .balloon = qv::platform::TrayBalloon{"Quvonet", balloon}}));
    ASSERT_TRUE(browser_->WaitFor("!document.getElementById('balloon').hidden"));
    EXPECT_EQ(browser_->Text("balloonText"), balloon);
    EXPECT_EQ(browser_->Eval("return document.title;"), "Connected");
    EXPECT_EQ(browser_->Eval("return document.querySelectorAll('img').length;"), 0);

    ASSERT_TRUE(
        browser_->Eval("document.getElementById('iconBox').dispatchEvent("
                       "new MouseEvent('contextmenu', {bubbles: true})); return true;"));
    // One contextmenu event reaches the owner as two messages, right button down and then up. The
    // icon's id comes in wParam and the mouse message in lParam.
    auto messages = owner.WaitFor(2);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, kCallback);
    EXPECT_EQ(messages[0].wParam, 100u);
    EXPECT_EQ(messages[0].lParam, ui::kRightButtonDown);
    EXPECT_EQ(messages[1].lParam, ui::kRightButtonUp);

    // The first entry is greyed, and the one with id 0 is a separator. The check of the first
    // button below confirms the greying.
    ASSERT_TRUE(tray.ShowMenu(owner.window(), 100,
                              {{32773, "Connect", true},
                               {32784, "Disconnect", false},
                               {0, "", false, true},
                               {32797, "Exit", false}}));
    ASSERT_TRUE(browser_->WaitFor("!document.getElementById('menu').hidden"));
    EXPECT_EQ(browser_->Eval("return document.querySelector('#menu button').disabled;"), true);
    ASSERT_TRUE(browser_->Screenshot(std::string(qvtest::build::kHtmlTestOutputDir) + "/tray_page.png"));
    // Index 1 is the second button, Disconnect, so the owner gets a command with its id 32784.
    ASSERT_TRUE(browser_->Eval("document.querySelectorAll('#menu button')[1].click(); return true;"));
    messages = owner.WaitFor(3);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2].message, ui::kCommand);
    EXPECT_EQ(messages[2].wParam, 32784u);
    ASSERT_TRUE(browser_->WaitFor("document.getElementById('menu').hidden"));

    // A scripted dblclick comes without the single clicks that a real one brings, so exactly one
    // more message is expected.
    ASSERT_TRUE(
        browser_->Eval("document.getElementById('iconBox').dispatchEvent("
                       "new MouseEvent('dblclick', {bubbles: true})); return true;"));
    messages = owner.WaitFor(4);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[3].lParam, ui::kLeftButtonDoubleClick);

    ASSERT_TRUE(tray.Notify(TrayOperation::kDelete, {.id = 100}));
    // Deleting the icon ends its page, which empties its document.
    ASSERT_TRUE(browser_->WaitFor("document.documentElement.children.length === 0"));
}

}  // namespace
