/*
 * Runs the support commands against real files and real started programs, with the dialogs
 * scripted. A test queues the person's answer in prompt_, calls a command on an object made by
 * Commands(), then looks at the result, the boxes shown, the files and the log. The answer has to
 * be queued first because the command asks for it during the call. Programs are replaced by a
 * shell script that StandIn() writes into program_, and ArgsOf() reads back the arguments it got.
 * Tests that leave the script out reach the paths where a start fails.
 */
#include "app/support_commands/support_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/config_zr_client_server_info.h"
#include "common/log_output.h"
#include "platform/base/text.h"
#include "platform/ui/scripted_prompt.h"
#include "tests/support/test_env.h"

using namespace qv::platform;
using namespace std::chrono_literals;

namespace {

// Writes the number of its arguments and each argument on a line of its own beside
// itself, in one rename, so a reader never sees half of it.
constexpr const char* kStandIn =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$#\" \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n";

// No child of the test is left to reap: the started programs belong to nobody here.
bool NoChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

class SupportCommands : public testing::Test {
protected:
    // Sends the log to a file at the information level, since both SaveLogFile() and LogText()
    // work from the file at GetLogPath().
    void SetUp() override {
        log_.SetLogFile("support_commands_test.log");
        log_.SetLogOut(LOG_OUT_FILE);
        log_.SetLevel(LOG_LEVEL_INFO);
        log_.SetCategory(LOG_CAT_CLIENT);
    }

    // The name has to be the one the command will start: "qvsupport" in the program folder, or
    // "opener", which Commands() sets as the browser opener.
    std::string StandIn(const std::string& name) {
        std::string path = program_.Sub(name);
        qvtest::WriteFileBytes(path, kStandIn);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // What the stand-in was started with, once it has run.
    std::string ArgsOf(const std::string& path) {
        // The started program is not a child that could be waited for, so its output file is
        // polled every 10 ms for up to 30 s. An empty read means it has not run yet: the script
        // prints its argument count even when that is 0, so a finished run leaves text.
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
            std::string args = qvtest::ReadFileBytes(path + ".args");
            if (!args.empty()) return args;
        }
        return "(never ran)";
    }

    CSupportCommands Commands() {
        SupportCommandSetup setup;
        setup.programFolder = program_.path();
        setup.desktopFolder = desktop_.path();
        setup.caption = "Quvonet";
        setup.prompt = prompt_;
        setup.log = &log_;
        // This path is set whether or not a script stands there; without StandIn("opener") the
        // start fails.
        setup.browserOpener = program_.Sub("opener");
        return CSupportCommands(setup);
    }

    // The one save-as dialog shown: on the desktop, with the file, its extension, its
    // filter and "*.*".
    void ExpectAsked(const std::string& name, const std::string& extension, const std::string& description,
                     const std::string& pattern) {
        // An ASSERT in a helper leaves just the helper, not the test. It still guards the index on
        // the next line.
        ASSERT_EQ(prompt_->SaveAsRequests().size(), 1u);
        const SaveAsRequest asked = prompt_->SaveAsRequests()[0];
        EXPECT_EQ(asked.folder, desktop_.path());
        EXPECT_EQ(asked.fileName, name);
        EXPECT_EQ(asked.defaultExtension, extension);
        ASSERT_EQ(asked.filters.size(), 2u);
        EXPECT_EQ(asked.filters[0].description, description);
        EXPECT_EQ(asked.filters[0].pattern, pattern);
        EXPECT_EQ(asked.filters[1].pattern, "*.*");
    }

    // The log file is UTF-16LE and is converted before searching. If conversion fails, the
    // placeholder text shows up in the failure message instead of an empty string.
    std::string LogText() {
        return Utf16LeToUtf8(qvtest::ReadFileBytes(log_.GetLogPath())).value_or("(not UTF-16)");
    }

    qvtest::IsolatedFolders folders_;
    qvtest::TempDir program_;
    qvtest::TempDir desktop_;
    // Shared with the command object, so answers queued here reach its dialogs and the requests it
    // made can be read after that object is gone.
    std::shared_ptr<ScriptedPrompt> prompt_ = std::make_shared<ScriptedPrompt>();
    CLogOutput log_;
};

TEST_F(SupportCommands, TheLogIsCopiedToTheChosenFile) {
    LogInfo(&log_, LOG_CAT_CLIENT, "SCAPP:{Test} first line %d", 1);
    LogInfo(&log_, LOG_CAT_CLIENT, "SCAPP:{Test} second line");
    std::string target = desktop_.Sub("mine.log");
    prompt_->QueueSaveAs(target);

    EXPECT_EQ(Commands().SaveLogFile(), SupportCommandResult::kDone);

    // The log is read after the command returned, so this also requires that a successful save
    // adds no line to the log once the copy is made.
    EXPECT_EQ(qvtest::ReadFileBytes(target), qvtest::ReadFileBytes(log_.GetLogPath()));
    EXPECT_NE(LogText().find("second line"), std::string::npos);
    EXPECT_TRUE(prompt_->Boxes().empty());
    ExpectAsked("support.log", "log", "logfile(*.log)", "*.log");
}

TEST_F(SupportCommands, AnExistingFileIsReplacedWhole) {
    LogInfo(&log_, LOG_CAT_CLIENT, "SCAPP:{Test} short");
    std::string target = desktop_.Sub("support.log");
    // Far longer than the log, so a copy that wrote over the start without dropping the rest would
    // leave a tail of this text.
    qvtest::WriteFileBytes(target, std::string(100000, 'o'));
    prompt_->QueueSaveAs(target);

    EXPECT_EQ(Commands().SaveLogFile(), SupportCommandResult::kDone);
    EXPECT_EQ(qvtest::ReadFileBytes(target), qvtest::ReadFileBytes(log_.GetLogPath()));
}

TEST_F(SupportCommands, CancellingTheLogDialogCopiesNothing) {
    prompt_->QueueSaveAs(std::nullopt);
    EXPECT_EQ(Commands().SaveLogFile(), SupportCommandResult::kCancelled);
    EXPECT_TRUE(prompt_->Boxes().empty());
    // Looks at the name the dialog would have proposed, where a copy made in spite of the cancel
    // would most likely land.
    EXPECT_TRUE(qvtest::SplitLines(qvtest::ReadFileBytes(desktop_.Sub("support.log"))).empty());
}

TEST_F(SupportCommands, AFailedCopyShowsAnErrorAndLeavesTheTargetAsItWas) {
    LogInfo(&log_, LOG_CAT_CLIENT, "SCAPP:{Test} a line");
    struct Case {
        const char* name;
        std::string target;
        bool removeLog;
    } cases[] = {
        {"missing_folder", desktop_.Sub("no such folder/support.log"), false},
        {"log_file_gone", desktop_.Sub("kept.log"), true},
    };
    qvtest::WriteFileBytes(desktop_.Sub("kept.log"), "what was there");
    for (const Case& c : cases) {
        // The order of the cases matters: the first needs the log file in place so that just the
        // target is at fault, and the second takes the source away while the target exists and
        // must keep its text.
        if (c.removeLog) ::unlink(log_.GetLogPath().c_str());
        prompt_->QueueSaveAs(c.target);
        EXPECT_EQ(Commands().SaveLogFile(), SupportCommandResult::kFailed) << c.name;
    }
    EXPECT_EQ(qvtest::ReadFileBytes(desktop_.Sub("kept.log")), "what was there");
    ASSERT_EQ(prompt_->Boxes().size(), 2u);
    for (const BoxRequest& box : prompt_->Boxes()) {
        EXPECT_EQ(box.text, "ログファイルを保存出来ませんでした。");
        EXPECT_EQ(box.caption, "Quvonet");
        EXPECT_EQ(box.buttons, BoxButtons::kOk);
    }
    // The second failure is logged (the log file came back with that line).
    EXPECT_NE(LogText().find("OnSaveLogFile"), std::string::npos) << LogText();
}

TEST_F(SupportCommands, WithoutALogFileThereIsNothingToCopy) {
    SupportCommandSetup setup;
    setup.desktopFolder = desktop_.path();
    setup.prompt = prompt_;
    prompt_->QueueSaveAs(desktop_.Sub("support.log"));
    // No log is set, so there is no source file. The person still gets the error box, as with a
    // copy that fails.
    EXPECT_EQ(CSupportCommands(setup).SaveLogFile(), SupportCommandResult::kFailed);
    EXPECT_EQ(prompt_->Boxes().size(), 1u);
}

TEST_F(SupportCommands, TheSupportToolGetsTheReportFileAndTheProgramFolderAsTwoArguments) {
    std::string tool = StandIn("qvsupport");
    // The space, the double quotes and the apostrophe would split or change the name if it went
    // through a shell or a joined command line.
    std::string report = desktop_.Sub("my \"odd\" report's file.txt");
    prompt_->QueueSaveAs(report);

    EXPECT_EQ(Commands().SaveSupportReport(), SupportCommandResult::kDone);

    // The script writes the count first, then one argument a line, so "2" proves that the odd file
    // name arrived as a single argument ahead of the program folder.
    EXPECT_EQ(ArgsOf(tool), "2\n" + report + "\n" + program_.path() + "\n");
    // ArgsOf() has shown that the tool ran, so having no child at all means it was started
    // detached and leaves no zombie behind.
    EXPECT_TRUE(NoChildLeft());
    EXPECT_TRUE(prompt_->Boxes().empty());
    EXPECT_NE(LogText().find("<005017>,SCAPP:{CZr32ScaDlg::OnSupport} SupportTool success"),
              std::string::npos)
        << LogText();
    ExpectAsked("support.txt", "txt", "Text Files(*.txt)", "*.txt");
}

TEST_F(SupportCommands, CancellingTheReportDialogStartsNothing) {
    std::string tool = StandIn("qvsupport");
    prompt_->QueueSaveAs(std::nullopt);
    EXPECT_EQ(Commands().SaveSupportReport(), SupportCommandResult::kCancelled);
    // A dialog that returns an empty path is treated like a cancelled one.
    prompt_->QueueSaveAs(std::string());
    EXPECT_EQ(Commands().SaveSupportReport(), SupportCommandResult::kCancelled);
    EXPECT_TRUE(prompt_->Boxes().empty());
    EXPECT_TRUE(NoChildLeft());
    EXPECT_EQ(qvtest::ReadFileBytes(tool + ".args"), "");
}

TEST_F(SupportCommands, ASupportToolThatCannotStartShowsBox123) {
    prompt_->QueueSaveAs(desktop_.Sub("support.txt"));
    EXPECT_EQ(Commands().SaveSupportReport(), SupportCommandResult::kFailed);
    ASSERT_EQ(prompt_->Boxes().size(), 1u);
    EXPECT_EQ(prompt_->Boxes()[0].text, "サポートツールを起動出来ませんでした。");
    EXPECT_EQ(prompt_->Boxes()[0].icon, BoxIcon::kExclamation);
    EXPECT_NE(LogText().find("qvsupport could not be started"), std::string::npos) << LogText();
}

TEST_F(SupportCommands, TheEnvironmentCheckPageGoesToTheBrowserAsOneArgument) {
    std::string opener = StandIn("opener");
    const std::string longUrl = "https://check.example/env?" + std::string(300, 'q') + "=1";
    // The first address is full of characters a shell would act on, and the last checks that
    // length does not cut it. The record of the previous round is deleted each time; otherwise
    // ArgsOf() would find the old one at once and return it.
    for (const std::string& url : {std::string("https://check.example/env?a=1&b=2;c='3'&$(d)=`e`|f"),
                                   std::string("http://192.0.2.7:8080/check/"), longUrl}) {
        ::unlink((opener + ".args").c_str());
        EXPECT_EQ(Commands().OpenEnvCheckPage(url), SupportCommandResult::kDone) << url;
        EXPECT_EQ(ArgsOf(opener), "1\n" + url + "\n");
    }
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(SupportCommands, AnEmptyEnvironmentCheckAddressOpensTheDefaultPage) {
    std::string opener = StandIn("opener");
    EXPECT_EQ(Commands().OpenEnvCheckPage(""), SupportCommandResult::kDone);
    // The default address takes the same route as a given one: a single argument to the opener.
    EXPECT_EQ(ArgsOf(opener), std::string("1\n") + CLIENT_DEFAULT_ENVCHECKTOOL + "\n");
}

TEST_F(SupportCommands, AnAddressThatIsNoWebPageIsNotOpened) {
    std::string opener = StandIn("opener");
    // Three kinds are refused: schemes other than http and https, texts without a scheme (a
    // leading dash could be read by the opener as an option), and http or https addresses that
    // contain a space or a line break.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "--help", "-https://check.example/",
                            "ftp://check.example/", "mailto:support@check.example", "check.example/env",
                            "http://check example/", "https://check.example/\nsecond line"}) {
        EXPECT_EQ(Commands().OpenEnvCheckPage(url), SupportCommandResult::kFailed) << url;
    }
    // The opener script does exist here, so the failures come from the check of the address and
    // not from a program that could not be started.
    EXPECT_TRUE(NoChildLeft());
    EXPECT_EQ(qvtest::ReadFileBytes(opener + ".args"), "");
    EXPECT_TRUE(prompt_->Boxes().empty());
    EXPECT_NE(LogText().find("not an http or https URL, not opened: file:///etc/passwd"), std::string::npos);
}

TEST_F(SupportCommands, ABrowserOpenerThatCannotStartIsLoggedOnly) {
    EXPECT_EQ(Commands().OpenEnvCheckPage("https://check.example/"), SupportCommandResult::kFailed);
    // Unlike a support tool that cannot start, a failed browser start is not shown to the person.
    EXPECT_TRUE(prompt_->Boxes().empty());
    EXPECT_NE(LogText().find("OnEnvCheck"), std::string::npos);
}

}  // namespace
