/*
 * Checks which command shows a page and that the browser really starts, using shell scripts named
 * like browsers in a temporary folder that serves as the search path. A test installs its scripts
 * first, then starts one through OpenInBrowser and calls WaitForRun. Script and test talk through
 * two files: out/ran carries the script's record to the test, and out/go lets the script end.
 */
#include "platform/html/page_browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/test_env.h"

namespace {

using qv::platform::BrowserCommand;
using qv::platform::OpenInBrowser;

// A stand-in browser: writes who ran it and with what into a file, then waits for the
// test to let it go, so the test sees that the start did not wait for it.
class FakeBrowsers : public ::testing::Test {
protected:
    // The script may run as another user, who must be able to enter these folders and write to
    // out; chmod sets the modes whatever the umask left.
    void SetUp() override {
        ::chmod(dir_.path().c_str(), 0755);
        std::filesystem::create_directories(dir_.Sub("bin"));
        std::filesystem::create_directories(dir_.Sub("out"));
        ::chmod(dir_.Sub("bin").c_str(), 0755);
        ::chmod(dir_.Sub("out").c_str(), 0777);
    }

    // The record is written under a temporary name and then moved, so out/ran does not show up
    // half written. The wait for out/go gives up after 1200 turns of 0.05 seconds, about a minute,
    // so the script ends even if the test stops early.
    void Install(const std::string& name) {
        const std::string path = dir_.Sub("bin/" + name);
        qvtest::WriteFileBytes(
            path,
            "#!/bin/sh\n"
            "out=" +
                dir_.path() +
                "/out/ran\n"
                "{ id -u; pwd; echo \"$HOME\"; echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done; } "
                "> \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n"
                "i=0; while [ ! -e " +
                dir_.path() + "/out/go ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n");
        ::chmod(path.c_str(), 0755);
    }

    // What the stand-in wrote: the user, its folder, its home, then its command line.
    std::vector<std::string> WaitForRun() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(dir_.Sub("out/ran")) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        auto lines = qvtest::SplitLines(qvtest::ReadFileBytes(dir_.Sub("out/ran")));
        qvtest::WriteFileBytes(dir_.Sub("out/go"), "");
        return lines;
    }

    std::string bin() const { return dir_.Sub("bin"); }

    qvtest::TempDir dir_;
};

TEST_F(FakeBrowsers, ChromiumShowsThePageInAnAppWindowOfItsSize) {
    Install("chromium");
    Install("xdg-open");
    // The first search path entry is not absolute, and chromium is still found in the second; it
    // also wins over xdg-open.
    auto command = BrowserCommand("http://127.0.0.1:5/d/a/open?code=b", {510, 440}, "relative:" + bin());
    ASSERT_TRUE(command);
    EXPECT_EQ(*command,
              (std::vector<std::string>{bin() + "/chromium", "--app=http://127.0.0.1:5/d/a/open?code=b",
                                        "--window-size=510,440"}));

    ASSERT_TRUE(OpenInBrowser("http://127.0.0.1:5/x", {}, {.searchPath = bin()}));
    auto ran = WaitForRun();
    // Four recorded lines and one argument: with no size given, --window-size is left out.
    ASSERT_EQ(ran.size(), 5u);
    EXPECT_EQ(ran[0], std::to_string(::geteuid()));
    EXPECT_EQ(ran[3], bin() + "/chromium");
    EXPECT_EQ(ran[4], "--app=http://127.0.0.1:5/x");
}

TEST_F(FakeBrowsers, WithoutChromiumTheDesktopsBrowserOpensIt) {
    Install("xdg-open");
    auto command = BrowserCommand("http://127.0.0.1:5/x", {510, 440}, bin());
    ASSERT_TRUE(command);
    // The desktop's opener gets the bare address, and the size 510 by 440 is dropped.
    EXPECT_EQ(*command, (std::vector<std::string>{bin() + "/xdg-open", "http://127.0.0.1:5/x"}));
    ASSERT_TRUE(OpenInBrowser("http://127.0.0.1:5/x", {}, {.searchPath = bin()}));
    auto ran = WaitForRun();
    ASSERT_EQ(ran.size(), 5u);
    EXPECT_EQ(ran[3], bin() + "/xdg-open");
}

TEST_F(FakeBrowsers, NoBrowserAtAllIsAClearError) {
    auto result = OpenInBrowser("http://127.0.0.1:5/x", {}, {.searchPath = bin()});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().win32, qv::platform::win32::kFileNotFound);
}

TEST_F(FakeBrowsers, ARootProgramOpensThePageAsItsUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a program as another user";
    Install("chromium");
    ASSERT_TRUE(OpenInBrowser("http://127.0.0.1:5/x", {}, {.runAs = 65534, .searchPath = bin()}));
    auto ran = WaitForRun();
    ASSERT_EQ(ran.size(), 5u);
    // The script's own id -u names the user, and its home must not be the one of root either.
    EXPECT_EQ(ran[0], "65534");
    EXPECT_NE(ran[2], "/root");
}

}  // namespace
