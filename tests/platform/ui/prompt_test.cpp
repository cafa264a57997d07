/*
 * Checks questions put to a person, first through a prompt on a pseudo-terminal and then through a
 * scripted one that answers from queues or on command. In the terminal tests Type writes to the
 * master side like a keyboard, the prompt reads the slave side, and its output goes to a pipe that
 * Shown empties. ShowBox blocks, so a test types the answer beforehand or from a handler that the
 * loop runs during the wait. The last test covers how a save path is put together.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/ui/scripted_prompt.h"
#include "platform/ui/terminal_prompt.h"

namespace qv::platform {
namespace {

// A real terminal (a pseudo-terminal pair) to answer on, and a pipe that takes what
// the prompt writes.
class TerminalFixture : public ::testing::Test {
protected:
    void SetUp() override {
        int master = -1;
        int slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        master_.Reset(master);
        slave_.Reset(slave);
        int out[2];
        // Non-blocking, because the fixture keeps the write end open: a read from the empty pipe
        // must fail at once to end the loop in Shown, not wait for more.
        ASSERT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
        outRead_.Reset(out[0]);
        outWrite_.Reset(out[1]);
    }

    // Moves the slave side into the prompt, so it can serve one prompt per test. The output
    // descriptor is only lent and stays owned by the fixture.
    TerminalPrompt Prompt() { return TerminalPrompt(std::move(slave_), outWrite_.Get()); }
    TerminalPrompt PromptWithoutTerminal() { return TerminalPrompt(UniqueFd(), outWrite_.Get()); }

    // Keys should end in a newline, since a terminal in its default mode hands input over line by
    // line.
    void Type(std::string_view keys) {
        ASSERT_EQ(::write(master_.Get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Empties the pipe, so a second call returns only what was written since the first.
    std::string Shown() {
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(outRead_.Get(), buffer, sizeof(buffer))) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }

    UniqueFd master_, slave_, outRead_, outWrite_;
};

// typed may hold several lines; expected is the result of the first one that the box accepts.
struct AnswerCase {
    BoxButtons buttons;
    const char* typed;
    BoxResult expected;
};

TEST_F(TerminalFixture, AnswersTypedOnTheTerminal) {
    // Case and surrounding blanks do not matter. On a box without Yes and No, y picks the agreeing
    // button and n the refusing one: OK or Cancel, for instance.
    const AnswerCase cases[] = {
        {BoxButtons::kYesNo, "y\n", BoxResult::kYes},
        {BoxButtons::kYesNo, " No \n", BoxResult::kNo},
        {BoxButtons::kOkCancel, "y\n", BoxResult::kOk},
        {BoxButtons::kOkCancel, "n\n", BoxResult::kCancel},
        {BoxButtons::kYesNoCancel, "c\n", BoxResult::kCancel},
        {BoxButtons::kRetryCancel, "YES\n", BoxResult::kRetry},
        {BoxButtons::kYesNo, "maybe\n\ny\n", BoxResult::kYes},  // asked again until it is clear
        {BoxButtons::kYesNo, "c\nn\n", BoxResult::kNo},         // no cancel on a yes/no box
    };
    // One prompt serves all cases, so a line left unread by one case would be taken as the answer
    // to the next.
    auto prompt = Prompt();
    for (const auto& c : cases) {
        Type(c.typed);
        EXPECT_EQ(prompt.ShowBox({"Connect again?", "Quvo", c.buttons}), c.expected) << c.typed;
    }
    EXPECT_NE(Shown().find("Quvo\nConnect again?\n[y/n] "), std::string::npos);
}

TEST_F(TerminalFixture, OkBoxOnlyShowsItsText) {
    auto prompt = Prompt();
    Type("n\n");  // typed ahead: for the next question, not for the OK box
    EXPECT_EQ(prompt.ShowBox({"Done.", "Quvo", BoxButtons::kOk, BoxIcon::kInformation}), BoxResult::kOk);
    // Gets the "n" typed before the OK box, which shows that the OK box read no input.
    EXPECT_EQ(prompt.ShowBox({"Again?", "", BoxButtons::kYesNo}), BoxResult::kNo);
}

TEST_F(TerminalFixture, EndOfInputIsNo) {
    auto prompt = Prompt();
    // With the master side closed, the prompt finds the end of input instead of a line, and must
    // give the refusing answer rather than ask forever.
    master_.Reset();  // the terminal hangs up
    EXPECT_EQ(prompt.ShowBox({"Continue?", "", BoxButtons::kYesNo}), BoxResult::kNo);
}

TEST_F(TerminalFixture, WithoutATerminalEveryQuestionIsNoAndSaveAsIsCancelled) {
    auto prompt = PromptWithoutTerminal();
    EXPECT_EQ(prompt.ShowBox({"Continue?", "", BoxButtons::kYesNo}), BoxResult::kNo);
    EXPECT_EQ(prompt.ShowBox({"Continue?", "", BoxButtons::kOkCancel}), BoxResult::kCancel);
    // With nobody to ask, a box that offers both No and Cancel gives No.
    EXPECT_EQ(prompt.ShowBox({"Continue?", "", BoxButtons::kYesNoCancel}), BoxResult::kNo);
    EXPECT_EQ(prompt.ShowBox({"Note", "", BoxButtons::kOk}), BoxResult::kOk);
    EXPECT_FALSE(prompt.AskSaveAs({"Save the log", "/tmp", "qvapp", "log"}).has_value());
    // The question is still written out even though no answer can be read.
    EXPECT_NE(Shown().find("Continue?\n"), std::string::npos);
}

TEST_F(TerminalFixture, ControlCharactersInATextCannotSteerTheTerminal) {
    auto prompt = PromptWithoutTerminal();
    // The text holds escape sequences, a bell, a delete and the two-byte form of the control
    // character U+009B. The literal is split before "6n" because the hex escape would otherwise
    // take in the 6.
    prompt.ShowBox(
        {"a\x1b]0;title\x07z\x1b[2J\xc2\x9b"
         "6n\x7f",
         "cap\rtion", BoxButtons::kOk});
    std::string shown = Shown();
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_EQ(shown.find('\r'), std::string::npos);
    // Each control character becomes one question mark, the two-byte one included, while the
    // printable rest of a sequence stays: escape followed by "[2J" shows as "?[2J".
    EXPECT_NE(shown.find("cap?tion\na?]0;title?z?[2J?6n?\n"), std::string::npos);
    // Tabs and line breaks pass. The bytes 0x81 and 0x82 would be control codes on their own, but
    // here they belong to one character, so the filter has to work on characters and not on bytes.
    EXPECT_EQ(TerminalSafe("tab\tline\n\xe3\x81\x82"), "tab\tline\n\xe3\x81\x82");  // Japanese text stays
}

TEST_F(TerminalFixture, SaveAsTakesTheProposedOrTheTypedPath) {
    auto prompt = Prompt();
    SaveAsRequest request{"Save the log", "/home/u/Documents", "qvapp", "log"};
    // An empty line accepts the path shown in brackets.
    Type("\n");
    EXPECT_EQ(prompt.AskSaveAs(request), "/home/u/Documents/qvapp.log");
    Type("other\n");
    // A bare name gets the proposed folder and extension; the full path typed next has both and is
    // kept as it is.
    EXPECT_EQ(prompt.AskSaveAs(request), "/home/u/Documents/other.log");
    Type("/tmp/x.txt\n");
    EXPECT_EQ(prompt.AskSaveAs(request), "/tmp/x.txt");
    EXPECT_NE(Shown().find("Save the log [/home/u/Documents/qvapp.log]"), std::string::npos);
}

TEST_F(TerminalFixture, BoxWaitsModallyWhileTheLoopHandlesATrayEvent) {
    EventLoop loop;
    auto prompt = Prompt();
    std::vector<std::string> log;
    constexpr uint32_t kAsk = ui_message::kUser + 1;
    constexpr uint32_t kTray = ui_message::kUser + 2;
    auto window = loop.AddWindow("asker", [&](const WindowMessage& m) -> intptr_t {
        if (m.message == kAsk) {
            log.push_back("asking");
            // The prompt is never handed the loop, yet waiting here must keep this thread's loop
            // turning, or the tray message would not arrive.
            auto answer = prompt.ShowBox({"Connect again?", "Quvo", BoxButtons::kYesNo});
            log.push_back(answer == BoxResult::kYes ? "yes" : "no");
            loop.Quit();
        } else if (m.message == kTray) {
            log.push_back("tray");
            // The only place where an answer is typed. If kTray were not handled during the box,
            // ShowBox would wait forever, so the order in the log is forced.
            Type("y\n");  // the person answers after the tray event
        }
        return 0;
    });
    PostToWindow(*window, kAsk);
    std::thread tray([&] { PostToWindow(*window, kTray); });
    loop.Run();
    tray.join();
    EXPECT_EQ(log, (std::vector<std::string>{"asking", "tray", "yes"}));
}

TEST(ScriptedPromptTest, QueuedAnswersAndRecordedRequests) {
    ScriptedPrompt prompt;
    prompt.QueueBox(BoxResult::kYes);
    prompt.QueueSaveAs("/tmp/out.log");
    EXPECT_EQ(prompt.ShowBox({"q1", "c", BoxButtons::kYesNo}), BoxResult::kYes);
    EXPECT_EQ(prompt.ShowBox({"q2", "c", BoxButtons::kYesNo}), BoxResult::kNo);  // no loop, nothing queued
    // Save-as answers have their own queue; the boxes shown before did not use this one up.
    EXPECT_EQ(prompt.AskSaveAs({"t"}), "/tmp/out.log");
    EXPECT_FALSE(prompt.AskSaveAs({"t"}).has_value());
    // Requests are recorded whether or not an answer was queued for them.
    ASSERT_EQ(prompt.Boxes().size(), 2u);
    EXPECT_EQ(prompt.Boxes()[1].text, "q2");
    EXPECT_EQ(prompt.SaveAsRequests().size(), 2u);
}

TEST(ScriptedPromptTest, OpenBoxesAreAnsweredInnermostFirst) {
    EventLoop loop;
    ScriptedPrompt prompt;
    std::vector<std::string> order;
    prompt.OnShow([&](const BoxRequest& box) {
        // The hook runs for the inner box too; the check on the text keeps it from opening a
        // further one.
        if (box.text == "outer") {
            // Opening the inner box is put off to a task, which runs once the outer box is waiting
            // in the loop.
            loop.PostTask([&] {
                EXPECT_TRUE(prompt.BoxOpen());
                // Has to be posted before the inner ShowBox, which blocks this task until the
                // answer comes.
                loop.PostTask([&] { prompt.Answer(BoxResult::kNo); });
                auto inner = prompt.ShowBox({"inner", "", BoxButtons::kYesNo});
                order.push_back(inner == BoxResult::kNo ? "inner no" : "inner ?");
                // The inner box has closed by now, so the same call reaches the outer one.
                prompt.Answer(BoxResult::kYes);
            });
        }
    });
    auto outer = prompt.ShowBox({"outer", "", BoxButtons::kYesNo});
    order.push_back(outer == BoxResult::kYes ? "outer yes" : "outer ?");
    EXPECT_EQ(order, (std::vector<std::string>{"inner no", "outer yes"}));
    EXPECT_FALSE(prompt.BoxOpen());
}

TEST(ProposedPathTest, FolderNameAndExtension) {
    EXPECT_EQ(ProposedPath({"", "/a", "b", "log"}), "/a/b.log");
    // A slash at the end of the folder is not doubled, and a name with an extension of its own
    // gets no second one.
    EXPECT_EQ(ProposedPath({"", "/a/", "b.txt", "log"}), "/a/b.txt");
    EXPECT_EQ(ProposedPath({"", "", "b", ""}), "b");
    // An absolute name replaces the folder but still receives the extension.
    EXPECT_EQ(ProposedPath({"", "/a", "/c/d", "log"}), "/c/d.log");
}

}  // namespace
}  // namespace qv::platform
