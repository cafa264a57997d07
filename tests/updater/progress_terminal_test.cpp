// The progress bar as a person sees it: in a tmux pane (a terminal), redrawn in place on
// one line; and as plain lines when standard error is no terminal.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process/process.h"
#include "tests/peers/child_process.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;

// A tmux server of its own, on a socket named after this process, so that a tmux session of the
// person running the tests is not touched. The destructor ends the server and with it the demo.
class TmuxPane {
public:
    explicit TmuxPane(const std::string& tmux)
        : tmux_(tmux), socket_("qv-updater-" + std::to_string(::getpid())) {}
    ~TmuxPane() { Run({"kill-server"}); }

    // Puts the common part in front: {"kill-server"} becomes tmux -u -L qv-updater-<pid>
    // kill-server. The result is true when tmux ran and succeeded; out is filled in either case.
    bool Run(std::vector<std::string> args, std::string* out = nullptr) {
        args.insert(args.begin(), {tmux_, "-u", "-L", socket_});
        qv::platform::ProcessOptions options;
        options.output = qv::platform::ChildOutput::kCapture;
        std::string output;
        auto exit = qv::platform::RunProcess(args, std::chrono::seconds(30), options, &output);
        if (out) *out = output;
        return exit.ok() && exit->Succeeded();
    }
    // The text is the pane as tmux has drawn it, with carriage returns already carried out, which
    // is what makes redrawing in place visible.
    std::string Screen() {
        std::string out;
        Run({"capture-pane", "-p", "-t", "demo"}, &out);
        return out;
    }
    // Waits until the screen holds the text; the screen as last seen.
    std::string WaitFor(const std::string& text) {
        std::string screen;
        for (auto deadline = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
            screen = Screen();
            if (screen.find(text) != std::string::npos) break;
        }
        return screen;
    }
    // With -l tmux sends the characters as they are and does not look for key names in them; the
    // carriage return acts as Enter.
    void Type(const std::string& line) { Run({"send-keys", "-t", "demo", "-l", line + "\r"}); }

private:
    std::string tmux_;
    std::string socket_;
};

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

TEST(ProgressTerminal, BarIsRedrawnInPlaceInATmuxPane) {
    std::string tmux = qvtest::FindProgram("tmux", {"/usr/bin/tmux"});
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    TmuxPane pane(tmux);
    // At 100 columns the label, the 40 cells and the percent fit on one line, so a wrapped bar
    // cannot be mistaken for a second one.
    ASSERT_TRUE(pane.Run({"new-session", "-d", "-s", "demo", "-x", "100", "-y", "12",
                          std::string("env LANG=C.UTF-8 ") + qvtest::build::kProgressDemoPath}));
    // Keeps the pane and its last screen if the demo exits, so a failure can still show it.
    pane.Run({"set-option", "-t", "demo", "remain-on-exit", "on"});
    std::string screen = pane.WaitFor("0%");
    EXPECT_NE(screen.find("Quvo 升级程序"), std::string::npos) << screen;

    pane.Type("30");
    screen = pane.WaitFor("30%");
    // 30 percent of 40 cells is 12 filled.
    EXPECT_NE(screen.find("正在升级 [############----------------------------] 30%"), std::string::npos)
        << screen;
    pane.Type("100");
    pane.Type("complete");
    screen = pane.WaitFor("99%");
    // All 100 bytes are in, yet the bar holds at 99 until the update succeeds: 40 * 99 / 100 is
    // 39.6, rounded down to 39 cells.
    EXPECT_NE(screen.find("[#######################################-] 99%"), std::string::npos) << screen;
    // A bar printed on a new line instead of over the old one would leave its label on the screen
    // twice.
    EXPECT_EQ(Count(screen, "正在升级"), 1u) << "the bar was not redrawn in place:\n" << screen;
    pane.Type("success");
    // The demo prints this after joining the view's thread, so the final bar has been drawn by
    // then.
    screen = pane.WaitFor("ended");
    EXPECT_NE(screen.find("[########################################] 100%"), std::string::npos) << screen;
    EXPECT_EQ(Count(screen, "正在升级"), 1u) << screen;
    pane.Type("quit");
}

TEST(ProgressTerminal, PlainLinesWithoutATerminal) {
    qv::platform::ProcessOptions options;
    // The demo's "ended" and the view's lines are captured as one text, whichever stream each goes
    // to, so their order can be checked.
    options.output = qv::platform::ChildOutput::kCaptureMerged;
    options.input = "40\nstop\n";
    std::string output;
    auto exit = qv::platform::RunProcess({qvtest::build::kProgressDemoPath}, std::chrono::seconds(60),
                                         options, &output);
    ASSERT_TRUE(exit.ok() && exit->Succeeded()) << output;
    EXPECT_TRUE(output.starts_with("Quvo 升级程序\n正在升级 [")) << output;
    EXPECT_EQ(output.find('\r'), std::string::npos) << output;
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    // A view that is stopped without success must not claim completion.
    EXPECT_EQ(output.find("100%"), std::string::npos) << output;
    EXPECT_TRUE(output.ends_with("ended\n")) << output;
}

}  // namespace
