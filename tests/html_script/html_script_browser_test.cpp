/*
 * Calls functions of a page served from a source folder and compares both the text that comes back
 * and the text the page then shows. The browser, the page server and the task queue must all be
 * up, and the page loaded, before the first call.
 */
#include <gtest/gtest.h>

#include "app/html/html_script.h"
#include "platform/html/page_server.h"
#include "platform/ui/scripted_prompt.h"
#include "tests/html/browser.h"
#include "tests/html/page_client.h"
#include "tests/support/build_paths.h"

// CHtmlScript calling the functions of a real page in headless Chromium.
namespace {

using qv::platform::BoxResult;

TEST(HtmlScriptInBrowser, CallsPageFunctionsAndShowsTheErrorOfAMissingOne) {
    std::string why;
    bool missing = false;
    auto browser = qvtest::Browser::Start(&why, &missing);
    // Only a machine without the browser skips; one where it is there but does not start fails on
    // the next line.
    if (missing) GTEST_SKIP() << "no headless browser here (" << why << "); scripts/setup.sh installs it";
    ASSERT_TRUE(browser) << why;
    auto prompt = std::make_shared<qv::platform::ScriptedPrompt>();
    qv::platform::SetUserPrompt(prompt);
    auto server = qv::platform::PageServer::Start();
    ASSERT_TRUE(server);
    qvtest::TaskQueue queue;
    auto page = (*server)->AddPage(std::make_shared<qv::platform::FolderPageSource>(
                                       std::string(qvtest::build::kHtmlTestSourceDir) + "/data/bridge"),
                                   "index.html", queue.Dispatcher(), nullptr);
    ASSERT_TRUE(browser->Open(page->OpeningUrl())) << browser->LastError();
    ASSERT_TRUE(queue.PumpUntil([&] { return page->Loaded(); }));

    CHtmlScript script;
    script.SetScriptObject(page);
    std::string result;
    EXPECT_TRUE(script.CallJScript("noArgs", &result));
    EXPECT_EQ(result, "none");
    // Markup must travel as plain text: if the page took it for HTML, the tag would be gone from
    // the text read back below.
    EXPECT_TRUE(script.CallJScript("oneArg", "<img src=x onerror=alert(1)>", &result));
    EXPECT_EQ(result, "one:<img src=x onerror=alert(1)>");
    EXPECT_EQ(browser->Text("called"), "oneArg(<img src=x onerror=alert(1)>)");
    EXPECT_TRUE(script.CallJScript("threeArgs", {"a", "b", "c"}, &result));
    EXPECT_EQ(result, "a|b|c");
    EXPECT_EQ(browser->Text("called"), "threeArgs(a, b, c)");

    // The answer is queued before the call, because the error box comes up during it.
    prompt->QueueBox(BoxResult::kOk);
    EXPECT_FALSE(script.CallJScript("showSubWin", "confirm", &result));
    EXPECT_EQ(script.GetLastError(), "Applicaion script error:\nUnknown name.");
    ASSERT_EQ(prompt->Boxes().size(), 1u);
    EXPECT_EQ(prompt->Boxes()[0].text, "Unknown name.");

    page->Close();
    qv::platform::SetUserPrompt(nullptr);
}

}  // namespace
