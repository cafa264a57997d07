/*
 * Checks a modal dialog's life without a browser: a bridge client loads the page, exchanges JSON
 * messages with the dialog and closes or reloads at chosen moments. The opener given to the host
 * passes the page's address to the test, which takes port, folder and cookie from it and can
 * connect again with them. Grace and open timeout run on a manual clock, so a test moves time on
 * and wakes the loop instead of waiting.
 */
#include "platform/html/html_dialog.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/html/modal_thread.h"
#include "tests/html/page_client.h"
#include "tests/support/build_paths.h"

// The modal HTML dialog on the event loop, its page played by a test script over the
// bridge: the dialog runs on a user-interface thread of its own, the test is the page.
namespace {

using namespace std::chrono_literals;
using qv::platform::EventLoop;
using qv::platform::HtmlDialog;
using qv::platform::HtmlDialogHost;
using qv::platform::WindowMessage;
using qvtest::BridgeClient;
using qvtest::ModalThread;
using Json = nlohmann::json;

// A message of the test's own; the answer 42 shows that the dialog's window is alive and its loop
// handles messages.
constexpr uint32_t kAsk = qv::platform::ui_message::kUser + 100;

// Has a button for each path under test: saving and ending, pushing values to the page, and
// waiting inside a handler.
class TestDialog : public HtmlDialog {
public:
    explicit TestDialog(HtmlDialogHost& host)
        : HtmlDialog(std::make_shared<qv::platform::FolderPageSource>(
                         std::string(qvtest::build::kHtmlTestSourceDir) + "/data/bridge"),
                     "index.html", host) {
        BindText("email", &email);
        BindCheck("startup", &startup);
        BindNumber("kind", &kind);
        OnClick("btnSave", [this] {
            UpdateData(true);
            // Kept apart from the bound member, which other handlers also change, so a test sees
            // exactly what a save took.
            saved = email;
            EndDialog(kOk);
        });
        OnClick("btnShow", [this] {
            email = "from the program";
            // The opposite direction of the save: the members go to the page, which receives them
            // as a "set" message.
            UpdateData(false);
        });
        OnClick("btnNested", [this] {
            qv::platform::ModalRun run(*EventLoop::Current());
            // Points to a local of this handler, so it is set before the wait and cleared right
            // after it. The push to the page comes before the wait and tells the test that the
            // handler has been entered.
            nested = &run;
            email = "nested";
            UpdateData(false);
            EventLoop::Current()->RunModal(run);
            nested = nullptr;
        });
    }

    std::string email;
    bool startup = true;
    int kind = 2;
    std::string saved;
    bool endInInit = false;
    int loads = 0;
    qv::platform::ModalRun* nested = nullptr;

protected:
    void OnInitDialog() override {
        SetWindowText("Test dialog");
        // Runs before the page gets its values, so the first "init" message already carries this
        // address.
        email = "first@example.com";
        if (endInInit) EndDialog(7);
    }
    void OnDocumentComplete() override {
        ++loads;
        // Called while the handler's inner loop is running; ending that run lets the handler
        // return.
        if (nested) nested->End(0);  // a box the handler opened goes when the page reloads
    }
    intptr_t OnMessage(const WindowMessage& message) override {
        if (message.message == kAsk) return 42;
        return 0;
    }
};

class HtmlDialogTest : public ::testing::Test {
protected:
    HtmlDialogTest() {
        host_.Configure(
            {.reloadGrace = 5s, .openTimeout = 60s, .opener = [this](const std::string& url, const auto&) {
                 // Checked when the dialog opens its page, so a test sets the flag before it
                 // starts the thread.
                 if (failOpen_) return qv::platform::Status(qv::platform::Error{2});
                 urls_.set_value(url);
                 return qv::platform::Status();
             }});
    }

    // The page's side: takes the opening address, loads and says hello.
    std::unique_ptr<BridgeClient> Load() {
        // Waits until the dialog has asked for its page to be opened.
        auto url = urlFuture_.get();
        // The port follows the last colon, and stoi stops at the first character that is no digit,
        // so "8080/x" gives 8080.
        port_ = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
        std::string target = qvtest::TargetOf(url);
        // Keeps the path up to and including the slash found from index 3 on: "/x/abc/d" has it at
        // 6 and gives "/x/abc/".
        folder_ = target.substr(0, target.find('/', 3) + 1);
        cookie_ = qvtest::OpenPage(port_, url);
        return Reload();
    }
    // Connects with the port, folder and cookie that Load stored, so Load has to come first. The
    // hello is what makes the dialog treat the page as loaded. Returns null when the connection
    // fails.
    std::unique_ptr<BridgeClient> Reload() {
        auto client =
            BridgeClient::Connect(port_, folder_, cookie_, "http://127.0.0.1:" + std::to_string(port_));
        if (client) client->Send(R"({"t":"hello"})");
        return client;
    }
    // The next message of the given kind.
    static Json Next(BridgeClient& client, const std::string& kind) {
        // Messages of other kinds are dropped on the way, so a test has to ask for kinds in the
        // order they are sent. When nothing more can be received, the result is a null value.
        for (;;) {
            auto text = client.Receive();
            if (!text) return nullptr;
            Json message = Json::parse(*text);
            if (message["t"] == kind) return message;
        }
    }
    static void Click(BridgeClient& client, const std::string& id, const Json& values = Json::object()) {
        client.Send(Json{{"t", "click"}, {"id", id}, {"values", values}}.dump());
    }
    // Moves the fake clock on until the dialog ends or the bound is reached.
    std::optional<intptr_t> AdvanceUntilEnded(ModalThread& run, std::chrono::milliseconds step) {
        // One step may come before the dialog has noticed the closed page, so the clock is moved
        // on repeatedly. The loop has to be woken because it does not see the manual clock change.
        // The short real waits add up to at most about 20 s.
        for (int i = 0; i < 2000; ++i) {
            clock_.Advance(step);
            run.loop().Wake();
            if (auto result = run.Result(10ms)) return result;
        }
        return std::nullopt;
    }

    HtmlDialogHost host_;
    qv::platform::ManualClock clock_;
    std::promise<std::string> urls_;
    // Initialized from the promise, which is therefore declared above it. It is shared so that it
    // can be waited on and read more than once.
    std::shared_future<std::string> urlFuture_ = urls_.get_future().share();
    bool failOpen_ = false;
    uint16_t port_ = 0;
    std::string folder_;
    std::string cookie_;
};

TEST_F(HtmlDialogTest, APageClickEndsTheDialogWithTheValuesThePersonEntered) {
    TestDialog dialog(host_);
    ModalThread run([&](EventLoop& loop) { return dialog.DoModal(loop); }, clock_);
    auto page = Load();
    ASSERT_TRUE(page);
    Json init = Next(*page, "init");
    EXPECT_EQ(init["values"]["email"], "first@example.com");
    EXPECT_EQ(init["values"]["startup"], "1");
    EXPECT_EQ(init["values"]["kind"], "2");
    EXPECT_EQ(Next(*page, "title")["text"], "Test dialog");

    // The dialog is a window of the loop, found by its text and answering messages.
    auto window = qv::platform::FindWindowByText("Test dialog");
    ASSERT_NE(window, qv::platform::kNoWindow);
    EXPECT_EQ(qv::platform::SendToWindow(window, kAsk).value(), 42);

    Click(*page, "btnShow");
    EXPECT_EQ(Next(*page, "set")["values"]["email"], "from the program");
    // The values come with the click and reach the members through the save handler.
    Click(*page, "btnSave", {{"email", "typed@example.com"}, {"startup", "0"}, {"kind", "x"}});
    EXPECT_EQ(run.Result(60s), HtmlDialog::kOk);
    EXPECT_EQ(dialog.saved, "typed@example.com");
    EXPECT_FALSE(dialog.startup);
    EXPECT_EQ(dialog.kind, 0);  // no number in the field
    EXPECT_EQ(dialog.loads, 1);
    EXPECT_EQ(Next(*page, "close")["t"], "close");
    EXPECT_FALSE(qv::platform::IsWindow(window));
}

TEST_F(HtmlDialogTest, AClosedPageCancelsTheDialogOnceTheGraceHasPassed) {
    TestDialog dialog(host_);
    ModalThread run([&](EventLoop& loop) { return dialog.DoModal(loop); }, clock_);
    auto page = Load();
    ASSERT_TRUE(page);
    // The page has to count as loaded before it closes; otherwise the 60 s open timeout would be
    // tested and not the 5 s grace.
    ASSERT_FALSE(Next(*page, "init").is_null());
    page->Close();
    EXPECT_EQ(AdvanceUntilEnded(run, 1s), HtmlDialog::kCancel);
}

TEST_F(HtmlDialogTest, AReloadWithinTheGraceKeepsTheDialogAndItsValues) {
    TestDialog dialog(host_);
    ModalThread run([&](EventLoop& loop) { return dialog.DoModal(loop); }, clock_);
    auto page = Load();
    ASSERT_TRUE(page);
    ASSERT_FALSE(Next(*page, "init").is_null());
    page->Close();
    auto reloaded = Reload();
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(Next(*reloaded, "init")["values"]["email"], "first@example.com");
    // Far beyond the 5 s grace. The "init" received above shows that the dialog knows the page is
    // back, so the time that passes now must not end it.
    clock_.Advance(1h);
    run.loop().Wake();
    auto window = qv::platform::FindWindowByText("Test dialog");
    // The answer comes from the dialog's own loop, so the dialog is still running after the clock
    // has moved.
    EXPECT_EQ(qv::platform::SendToWindow(window, kAsk).value(), 42);
    EXPECT_FALSE(run.Result(0ms));
    Click(*reloaded, "btnSave", {{"email", "after@example.com"}});
    EXPECT_EQ(run.Result(60s), HtmlDialog::kOk);
    EXPECT_EQ(dialog.saved, "after@example.com");
    EXPECT_EQ(dialog.loads, 2);
}

TEST_F(HtmlDialogTest, APageThatNeverLoadsCancelsTheDialog) {
    TestDialog dialog(host_);
    ModalThread run([&](EventLoop& loop) { return dialog.DoModal(loop); }, clock_);
    // Makes sure the page was asked for, so that the clock runs against the 60 s open timeout.
    urlFuture_.wait();
    EXPECT_EQ(AdvanceUntilEnded(run, 10s), HtmlDialog::kCancel);
}

TEST_F(HtmlDialogTest, ADialogWhosePageCannotBeShownFails) {
    failOpen_ = true;
    TestDialog dialog(host_);
    ModalThread run([&](EventLoop& loop) { return dialog.DoModal(loop); }, clock_);
    EXPECT_EQ(run.Result(60s), -1);
}

TEST_F(HtmlDialogTest, EndingInInitDialogShowsNoPage) {
    TestDialog dialog(host_);
    dialog.endInInit = true;
    ModalThread run([&](EventLoop& loop) { return dialog.DoModal(loop); }, clock_);
    EXPECT_EQ(run.Result(60s), 7);
    // The result is already in, so the dialog can no longer open a page; a future that is still
    // empty means it did not.
    EXPECT_EQ(urlFuture_.wait_for(0s), std::future_status::timeout);
}

TEST_F(HtmlDialogTest, ClicksWhileAHandlerWaitsAreDropped) {
    TestDialog dialog(host_);
    ModalThread run([&](EventLoop& loop) { return dialog.DoModal(loop); }, clock_);
    auto page = Load();
    ASSERT_TRUE(page);
    ASSERT_FALSE(Next(*page, "init").is_null());
    Click(*page, "btnNested");
    EXPECT_EQ(Next(*page, "set")["values"]["email"], "nested");  // the handler waits now
    Click(*page, "btnSave", {{"email", "dropped"}});
    // The page's messages reach the dialog in order: the reload that ends the handler's
    // wait comes after the click it dropped.
    page->Send(R"({"t":"hello"})");
    ASSERT_FALSE(Next(*page, "init").is_null());
    // The handler is over by now; had the click been kept for later, it would have ended the
    // dialog here.
    EXPECT_FALSE(run.Result(200ms));
    EXPECT_EQ(dialog.saved, "");
    // The same button works again, so a dropped click does not leave the dialog deaf to later
    // ones.
    Click(*page, "btnSave", {{"email", "taken"}});
    EXPECT_EQ(run.Result(60s), HtmlDialog::kOk);
    EXPECT_EQ(dialog.saved, "taken");
}

}  // namespace
