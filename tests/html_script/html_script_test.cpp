/*
 * Tests how CHtmlScript passes calls, results and errors, with a client in place of the browser. A
 * call goes from the test's thread over the bridge to the client, where a second thread reads it
 * and sends the reply that ends the call. Error boxes go to a scripted prompt, which records them
 * and gives the answers queued beforehand.
 */
#include "app/html/html_script.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/html/page_server.h"
#include "platform/ui/scripted_prompt.h"
#include "tests/html/page_client.h"

// CHtmlScript against a page that a test script plays over the bridge.
namespace {

using Json = nlohmann::json;
using qv::platform::BoxIcon;
using qv::platform::BoxResult;

// Holds a served page, the client connected to it and the prompt. A test that expects replies
// starts Answer() before its first call, since the calling thread is busy waiting for the reply.
class HtmlScriptTest : public ::testing::Test {
protected:
    // The order matters: the server gives the port, the page its token and opening address, and
    // opening the page yields the cookie that the client presents when it connects.
    void SetUp() override {
        qv::platform::SetUserPrompt(prompt_);
        auto server = qv::platform::PageServer::Start();
        ASSERT_TRUE(server);
        server_ = std::move(*server);
        page_ =
            server_->AddPage(std::make_shared<qv::platform::MemoryPageSource>(
                                 std::map<std::string, std::string, std::less<>>{{"index.html", "<p>x</p>"}}),
                             "index.html", queue_.Dispatcher(), nullptr);
        const std::string port = std::to_string(server_->Port());
        std::string cookie = qvtest::OpenPage(server_->Port(), page_->OpeningUrl());
        client_ = qvtest::BridgeClient::Connect(server_->Port(), "/d/" + page_->token() + "/", cookie,
                                                "http://127.0.0.1:" + port);
        ASSERT_TRUE(client_);
        client_->Send(R"({"t":"hello"})");
        // The page counts as loaded after the client's hello; its work goes through the queue's
        // dispatcher, so the queue is pumped meanwhile.
        queue_.PumpUntil([&] { return page_->Loaded(); });
        ASSERT_TRUE(page_->Loaded());
    }

    void TearDown() override {
        // The thread uses client_, so it is joined before anything is taken down; destroying a
        // std::thread that is still joinable would also end the program.
        if (answering_.joinable()) answering_.join();
        page_->Close();
        qv::platform::SetUserPrompt(nullptr);
    }

    // The page's script: answers each call as a function of its name and arguments
    // would, or says it has no such function.
    void Answer(int calls) {
        // The count must match the calls a test makes, because the thread stops after that many
        // replies and a further call would get none.
        answering_ = std::thread([this, calls] {
            for (int i = 0; i < calls; ++i) {
                auto text = client_->Receive();
                if (!text) return;
                Json call = Json::parse(*text);
                // The reply carries the call's own seq, which ties it to that call.
                Json reply{{"t", "ret"}, {"seq", call["seq"]}};
                const std::string name = call["fn"];
                if (name == "missing") {
                    reply["ok"] = false;
                    reply["error"] = "unknown";
                } else if (name == "throws") {
                    reply["ok"] = false;
                    reply["error"] = "exception";
                } else if (name == "number") {
                    reply["ok"] = true;
                    // The call succeeds but its value is no text, which the caller must see as an
                    // empty result rather than a failure.
                    reply["value"] = nullptr;
                } else {
                    std::string joined = name + "(";
                    for (size_t a = 0; a < call["args"].size(); ++a) {
                        joined += (a ? "," : "") + call["args"][a].get<std::string>();
                    }
                    reply["ok"] = true;
                    reply["value"] = joined + ")";
                }
                client_->Send(reply.dump());
            }
        });
    }

    std::shared_ptr<qv::platform::ScriptedPrompt> prompt_ = std::make_shared<qv::platform::ScriptedPrompt>();
    qvtest::TaskQueue queue_;
    std::unique_ptr<qv::platform::PageServer> server_;
    std::shared_ptr<qv::platform::BridgePage> page_;
    std::unique_ptr<qvtest::BridgeClient> client_;
    std::thread answering_;
};

TEST_F(HtmlScriptTest, CallsWithNoneOneAndSeveralTextsAndTakesATextBack) {
    CHtmlScript script;
    script.SetScriptObject(page_);
    Answer(4);
    // The old text shows that a call replaces what the result held, even where the page returns
    // nothing usable.
    std::string result = "old";
    EXPECT_TRUE(script.CallJScript("applyValues", &result));
    EXPECT_EQ(result, "applyValues()");
    EXPECT_TRUE(script.CallJScript("wizardStep", "3", &result));
    EXPECT_EQ(result, "wizardStep(3)");
    EXPECT_TRUE(script.CallJScript("displayError", {"existing_mac", "a@example.com", "x"}, &result));
    EXPECT_EQ(result, "displayError(existing_mac,a@example.com,x)");
    EXPECT_TRUE(script.CallJScript("number", &result));
    EXPECT_EQ(result, "");  // not a text: emptied
    EXPECT_TRUE(prompt_->Boxes().empty());
}

TEST_F(HtmlScriptTest, AFailingCallShowsTheErrorAndGoesOn) {
    CHtmlScript script;
    // The second argument is the owner window, which must reappear as the owner of the error box.
    script.SetScriptObject(page_, 0x1234);
    Answer(3);
    // Two answers for three calls: only the two failing ones show a box.
    prompt_->QueueBox(BoxResult::kOk);
    prompt_->QueueBox(BoxResult::kOk);
    std::string result = "old";
    EXPECT_FALSE(script.CallJScript("missing", "x", &result));
    EXPECT_EQ(result, "");
    EXPECT_EQ(script.GetLastError(), "Applicaion script error:\nUnknown name.");
    EXPECT_FALSE(script.CallJScript("throws", &result));
    EXPECT_EQ(script.GetLastError(), "Applicaion script error:\nException occurred.");
    // An earlier failure does not stick; the same object can go on calling.
    EXPECT_TRUE(script.CallJScript("goOffline", "on", &result));
    EXPECT_EQ(result, "goOffline(on)");

    auto boxes = prompt_->Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Unknown name.");
    EXPECT_EQ(boxes[0].icon, BoxIcon::kError);
    EXPECT_EQ(boxes[0].owner, 0x1234u);
    EXPECT_EQ(boxes[1].text, "Exception occurred.");
}

TEST_F(HtmlScriptTest, WithoutAScriptObjectEveryCallReportsTheNullPointer) {
    CHtmlScript script;
    prompt_->QueueBox(BoxResult::kOk);
    prompt_->QueueBox(BoxResult::kOk);
    // Setting a null object already reports the error and uses the first queued answer; the call
    // after it uses the second. No thread answers here, as nothing reaches the page.
    script.SetScriptObject(nullptr);
    EXPECT_EQ(script.GetLastError(), "Applicaion script error:\nNULL pointer");
    EXPECT_FALSE(script.CallJScript("applyValues", nullptr));
    EXPECT_EQ(prompt_->Boxes().size(), 2u);
}

TEST_F(HtmlScriptTest, APageThatWentAwayIsAFailedCall) {
    CHtmlScript script;
    script.SetScriptObject(page_);
    prompt_->QueueBox(BoxResult::kOk);
    client_->Close();
    // The loss of the connection is noticed through the queue, so the test waits for it; calling
    // sooner could meet a page that still counts as loaded.
    queue_.PumpUntil([&] { return !page_->Loaded(); });
    EXPECT_FALSE(script.CallJScript("applyValues", nullptr));
    EXPECT_EQ(script.GetLastError(), "Applicaion script error:\nThe page is not loaded.");
}

TEST(HtmlScriptText, NamesTheFailuresOfACallAndNothingElse) {
    EXPECT_EQ(CHtmlScript::ErrorText(0x80020006), "Unknown name.");
    EXPECT_EQ(CHtmlScript::ErrorText(0x80070102), "The page did not answer in time.");
    EXPECT_EQ(CHtmlScript::ErrorText(0x8007006D), "The page was closed.");
    // A code without a text of its own gets this fixed one, not an empty string.
    EXPECT_EQ(CHtmlScript::ErrorText(0x12345678), "FormatMessage Netive Error");
}

}  // namespace
