/*
 * Runs the whole version check against a local TLS server: the installed number is read from a
 * program folder, the list is fetched, a scripted prompt answers the question and a shell script
 * takes the launcher's place. The fixture holds these parts, and a test arranges them with its
 * helpers before it passes Config() to CheckVersion. Results are judged by the returned struct,
 * the boxes shown, the files the script leaves behind, the server's request log and the check's
 * own log. Further tests call the checker's Download directly, to see its status codes and which
 * addresses, redirects, certificates and sizes it refuses.
 */
#include "app/version/version_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "app/version/simple_version_checker.h"
#include "common/log_output.h"
#include "platform/base/text.h"
#include "platform/ui/scripted_prompt.h"
#include "tests/peers/child_process.h"
#include "tests/peers/test_pki.h"
#include "tests/peers/test_web_server.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"
#include "tests/updater/update_test_util.h"

using namespace qv::platform;

namespace {

// A launcher that writes its arguments beside itself, then, a moment later, that it has
// ended: a caller that returns before the second file exists did not wait for it.
constexpr const char* kStandInLauncher =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" > \"$0.args\"\n"
    "sleep 0.3\n"
    "echo ended > \"$0.ended\"\n";

class VersionCheck : public testing::Test {
protected:
    // Without a server the test is skipped, not failed. The certificate setting and the emptied
    // proxy variables are held in members, so they last for the whole test body and not just for
    // this method.
    void SetUp() override {
        std::string why;
        server_ = updatertest::UpdateServer::Start(&why);
        if (!server_) GTEST_SKIP() << why;
        trust_ = std::make_unique<qvtest::ScopedEnv>("SSL_CERT_FILE", server_->CaFile());
        // No proxy of the machine's may stand between the test and its server.
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            noProxy_.push_back(std::make_unique<qvtest::ScopedEnv>(name, ""));
        log_.SetLogFile("version_check_test.log");
        log_.SetLogOut(LOG_OUT_FILE);
        log_.SetLevel(LOG_LEVEL_INFO);
        log_.SetCategory(LOG_CAT_CLIENT);
    }

    // A test that leaves this call out runs with no VersionInfo in the program folder, which is a
    // case of its own.
    void Installed(const std::string& versionInfo) {
        qvtest::WriteFileBytes(program_.Sub("VersionInfo"), versionInfo);
    }
    // A second call replaces the list under the same name, so one test can offer several lists in
    // turn.
    void Offer(const std::string& list) { server_->AddFile("VersionInfo_rk9", list); }
    // The script needs its execute bit because it is started as a program. Tests that skip this
    // helper have no Runwell in the folder, so a start must fail.
    void StandInLauncher() {
        qvtest::WriteFileBytes(program_.Sub("Runwell"), kStandInLauncher);
        ::chmod(program_.Sub("Runwell").c_str(), 0755);
    }

    // Builds a new setup on each call, so a test may change a field without touching the next
    // check. The prompt and the log are shared by all of them, so boxes and log lines add up over
    // several checks in one test.
    VersionCheckSetup Config() {
        VersionCheckSetup setup;
        setup.updateListBase = server_->Url("/files/");
        setup.programFolder = program_.path();
        setup.launcher = LauncherCall{program_.path(), {}};
        setup.caption = "Quvonet";
        setup.prompt = prompt_;
        setup.log = &log_;
        return setup;
    }

    // The log file is UTF-16, so it is converted before a test searches it for plain text. A
    // failed conversion gives a readable marker, which then shows up in the failure message.
    std::string LogText() {
        return Utf16LeToUtf8(qvtest::ReadFileBytes(log_.GetLogPath())).value_or("(not UTF-16)");
    }

    // Members are built from top to bottom and destroyed in reverse, so the folders are in place
    // before the log is built and outlive it.
    qvtest::IsolatedFolders folders_;
    std::unique_ptr<updatertest::UpdateServer> server_;
    std::unique_ptr<qvtest::ScopedEnv> trust_;
    std::vector<std::unique_ptr<qvtest::ScopedEnv>> noProxy_;
    qvtest::TempDir program_;
    std::shared_ptr<ScriptedPrompt> prompt_ = std::make_shared<ScriptedPrompt>();
    CLogOutput log_;
};

// The list is newer, 12 against 9, and has its message first and CRLF line ends, so the number
// must be found on a later line and read without its "\r".
TEST_F(VersionCheck, ANewerListAsksAndRunsTheLauncherWithTheNumberAndWaitsForIt) {
    Installed("9");
    Offer("Message=a new adapter driver\r\nLatestVer=12\r\n");
    StandInLauncher();
    prompt_->QueueBox(BoxResult::kYes);

    VersionCheckResult result = CheckVersion(Config());

    EXPECT_EQ(result.installed, 9);
    EXPECT_TRUE(result.offered);
    EXPECT_EQ(result.newest, 12);
    EXPECT_TRUE(result.accepted);
    EXPECT_TRUE(result.launched);
    ASSERT_EQ(prompt_->Boxes().size(), 1u);
    const BoxRequest box = prompt_->Boxes()[0];
    EXPECT_EQ(box.buttons, BoxButtons::kYesNo);
    EXPECT_EQ(box.caption, "Quvonet");
    EXPECT_FALSE(box.text.empty());
    // The script prints one argument per line, so this text proves that there was exactly one
    // argument, the new number.
    EXPECT_EQ(qvtest::ReadFileBytes(program_.Sub("Runwell.args")), "12\n");
    // The script writes this file 0.3 seconds after its start, so it can be read here only if
    // CheckVersion waited for the script to end.
    EXPECT_EQ(qvtest::ReadFileBytes(program_.Sub("Runwell.ended")), "ended\n");
    EXPECT_NE(server_->RequestLog().find("/files/VersionInfo_rk9 PlovaxClient\n"), std::string::npos)
        << server_->RequestLog();
}

// The offer is made but not accepted. An empty read of Runwell.args means the script never ran,
// since it would write at least a line end.
TEST_F(VersionCheck, AnsweringNoStartsNothing) {
    Installed("9");
    Offer("LatestVer=12\n");
    StandInLauncher();
    prompt_->QueueBox(BoxResult::kNo);

    VersionCheckResult result = CheckVersion(Config());

    EXPECT_TRUE(result.offered);
    EXPECT_FALSE(result.accepted);
    EXPECT_FALSE(result.launched);
    EXPECT_EQ(qvtest::ReadFileBytes(program_.Sub("Runwell.args")), "");
}

// As an unsigned number -3 is 4294967293, far above 12, so that case offers nothing. A list with
// -1 would likewise look newer than 5 if it were only compared as unsigned, so it has to be turned
// down for itself.
TEST_F(VersionCheck, NothingIsOfferedUnlessTheListIsNewer) {
    struct Case {
        std::string installed;
        std::string list;
    } cases[] = {
        {"12", "LatestVer=12\n"},       // the same version, installed from a multi-digit argument
        {"13", "LatestVer=12\n"},       // an older list
        {"5", "Message=no version\n"},  // no "LatestVer"
        {"5", "LatestVer=-1\n"},        // a number the updater cannot take
        {"-3", "LatestVer=12\n"},       // unsigned: a negative installed number is above every list
    };
    StandInLauncher();
    // No answer is queued for any case. The boxes and the script's output are looked at once after
    // the loop, which covers all five cases because both would remain from an earlier round.
    for (const Case& c : cases) {
        Installed(c.installed);
        Offer(c.list);
        VersionCheckResult result = CheckVersion(Config());
        EXPECT_FALSE(result.offered) << c.installed << " / " << c.list;
    }
    EXPECT_TRUE(prompt_->Boxes().empty());
    EXPECT_EQ(qvtest::ReadFileBytes(program_.Sub("Runwell.args")), "");
}

// Installed() is not called, so the file is missing. The installed number is then 0, and even a
// list with version 1 is newer and gets offered.
TEST_F(VersionCheck, AnUnreadableVersionInfoCountsAsZeroAndIsLogged) {
    Offer("LatestVer=1\n");
    StandInLauncher();
    prompt_->QueueBox(BoxResult::kYes);

    VersionCheckResult result = CheckVersion(Config());

    EXPECT_EQ(result.installed, 0);
    EXPECT_TRUE(result.offered);
    EXPECT_EQ(qvtest::ReadFileBytes(program_.Sub("Runwell.args")), "1\n");
    EXPECT_NE(LogText().find("VersionInfo cannot be read: installed version 0"), std::string::npos)
        << LogText();
}

// "12abc" counts as 12, so list 12 is not newer and list 13 is. Both sides of the limit are tried,
// as a reading of 0 would fail the first and a very large one the second.
TEST_F(VersionCheck, AVersionInfoWithTrailingTextCountsByItsNumber) {
    Installed("12abc");
    Offer("LatestVer=12\n");
    EXPECT_FALSE(CheckVersion(Config()).offered);
    Offer("LatestVer=13\n");
    prompt_->QueueBox(BoxResult::kNo);
    EXPECT_TRUE(CheckVersion(Config()).offered);
}

TEST_F(VersionCheck, AListThatCannotBeFetchedOffersNothingAndIsLogged) {
    Installed("1");
    VersionCheckSetup setup = Config();
    // The server has nothing under this path, so it answers 404. The check must treat that as no
    // offer and name the status in its log.
    setup.updateListBase = server_->Url("/missing/");
    VersionCheckResult result = CheckVersion(setup);
    EXPECT_FALSE(result.offered);
    EXPECT_TRUE(prompt_->Boxes().empty());
    EXPECT_NE(LogText().find("not read (404)"), std::string::npos) << LogText();
}

// The user says yes but there is no Runwell to start. Accepted and launched are reported apart, so
// the caller can tell a refusal from a failed start.
TEST_F(VersionCheck, ALauncherThatCannotStartEndsTheWaitAtOnce) {
    Installed("1");
    Offer("LatestVer=2\n");
    prompt_->QueueBox(BoxResult::kYes);
    VersionCheckResult result = CheckVersion(Config());
    EXPECT_TRUE(result.accepted);
    EXPECT_FALSE(result.launched);
    EXPECT_NE(LogText().find("Runwell could not be started"), std::string::npos) << LogText();
}

TEST_F(VersionCheck, TheLauncherSharesTheProgramsInputForTheUpdatersQuestion) {
    // The updater asks whether to start the client again on the terminal it was started
    // from: the launcher (and what it starts) reads the asking program's input.
    Installed("9");
    Offer("LatestVer=12\n");
    // "$$" is the shell's own process number, so readlink, itself a child, reports what the script
    // has as input. The path under /proc exists on Linux.
    qvtest::WriteFileBytes(program_.Sub("Runwell"), "#!/bin/sh\nreadlink /proc/$$/fd/0 > \"$0.stdin\"\n");
    ::chmod(program_.Sub("Runwell").c_str(), 0755);
    // An ordinary file takes the terminal's place because its path can be recognised in what the
    // script reports.
    std::string terminal = program_.Sub("terminal");
    qvtest::WriteFileBytes(terminal, "y\n");
    prompt_->QueueBox(BoxResult::kYes);
    // Keeps the test program's real input so that it can be put back. Both assertions come before
    // the input is swapped, because a failing ASSERT leaves the function and would skip the
    // restoring calls.
    int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    // The close-on-exec flag belongs to this descriptor only. The copy that dup2 makes at 0 does
    // not carry it, so a started program can inherit the input.
    int input = ::open(terminal.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    ::dup2(input, 0);
    ::close(input);
    VersionCheckResult result = CheckVersion(Config());
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_TRUE(result.launched);
    EXPECT_EQ(qvtest::ReadFileBytes(program_.Sub("Runwell.stdin")), terminal + "\n");
}

// Download returns the HTTP status and fills the lines. They are cleared before the redirected
// request, so the two lines counted at the end come from that second fetch.
TEST_F(VersionCheck, TheListIsFetchedOverTlsWithTheUserAgent) {
    Offer("LatestVer=4\nMessage=m\n");
    SimpleVersionChecker checker;
    std::vector<std::string> lines;
    EXPECT_EQ(checker.Download(server_->Url("/files/VersionInfo_rk9"), lines), 200) << checker.GetLastError();
    EXPECT_EQ(lines, (std::vector<std::string>{"LatestVer=4", "Message=m"}));
    EXPECT_NE(server_->RequestLog().find("PlovaxClient"), std::string::npos);

    // A redirect on the same server is followed.
    lines.clear();
    EXPECT_EQ(checker.Download(server_->Url("/redirect/VersionInfo_rk9"), lines), 200);
    EXPECT_EQ(lines.size(), 2u);
}

// The 30000 characters stand before LatestVer, so a reader that cuts long lines or stops after a
// fixed amount would lose the version. The first half shows this through the offer, the second by
// comparing the whole message.
TEST_F(VersionCheck, TheWholeListIsReadHoweverLongItsLines) {
    Installed("11");
    const std::string message(30000, 'm');
    Offer("Message=" + message + "\nLatestVer=12\n");
    prompt_->QueueBox(BoxResult::kNo);
    EXPECT_TRUE(CheckVersion(Config()).offered);

    SimpleVersionChecker checker;
    std::vector<std::string> lines;
    ASSERT_EQ(checker.Download(server_->Url("/files/VersionInfo_rk9"), lines), 200);
    checker.Parse(lines);
    EXPECT_EQ(checker.GetMessage(), message);
    EXPECT_EQ(checker.GetLatestVersion(), 12);
}

// A refused certificate gives the checker's own error value, not an HTTP status, and leaves no
// lines.
TEST_F(VersionCheck, AServerWhoseCertificateIsNotTrustedIsNotAsked) {
    Offer("LatestVer=4\n");
    trust_ = std::make_unique<qvtest::ScopedEnv>("SSL_CERT_FILE", "/nonexistent/ca.pem");
    SimpleVersionChecker checker;
    std::vector<std::string> lines;
    EXPECT_EQ(checker.Download(server_->Url("/files/VersionInfo_rk9"), lines), UPDATE_LIST_REQUEST_ERROR);
    EXPECT_TRUE(lines.empty());
}

TEST_F(VersionCheck, AListLongerThanAnyUpdateListIsRefused) {
    // The body is 13 bytes over the limit: 12 for the first line, the limit itself in "x", and a
    // line end. It begins with a valid version line, so the empty result shows that nothing of an
    // oversized list is passed on.
    Offer("LatestVer=4\n" + std::string(UPDATE_LIST_MAX_BYTES, 'x') + "\n");
    SimpleVersionChecker checker;
    std::vector<std::string> lines;
    EXPECT_EQ(checker.Download(server_->Url("/files/VersionInfo_rk9"), lines), UPDATE_LIST_FILE_ERROR);
    EXPECT_TRUE(lines.empty());
}

TEST(UpdateListFetch, AnythingButAnHttpsUrlIsRefusedWithoutARequest) {
    std::string why;
    auto web = qvtest::TestWebServer::Start(&why);
    if (!web) GTEST_SKIP() << why;
    web->AddFile("VersionInfo_rk9", "LatestVer=99\n");
    // The first address is the one that matters most for the request count: it leads to a running
    // server with version 99, so only a refusal before connecting keeps the count at 0. The others
    // have another scheme or none.
    for (std::string url :
         {web->Url("/VersionInfo_rk9"), std::string("ftp://127.0.0.1/VersionInfo_rk9"),
          std::string("VersionInfo_rk9"), std::string("//127.0.0.1/VersionInfo_rk9"), std::string("")}) {
        SimpleVersionChecker checker;
        std::vector<std::string> lines;
        // The value -7 comes from no list here, so finding it afterwards proves that a failed
        // check does not write to its output.
        int32_t newest = -7;
        EXPECT_EQ(checker.Download(url, lines), UPDATE_LIST_REQUEST_ERROR) << url;
        EXPECT_FALSE(checker.IsUpdateAvailable(url, 1, newest)) << url;
        EXPECT_EQ(newest, -7);
    }
    EXPECT_EQ(web->RequestCount(), 0);
}

TEST(UpdateListFetch, ARedirectToPlainHttpIsNotFollowed) {
    std::string why;
    auto web = qvtest::TestWebServer::Start(&why);
    if (!web) GTEST_SKIP() << why;
    web->AddFile("VersionInfo_rk9", "LatestVer=99\n");
    auto pki = qvtest::TestPki::Create(&why);
    if (!pki) GTEST_SKIP() << why;
    // The certificate is issued for localhost, which is why the address further down uses that
    // name and not 127.0.0.1.
    const auto& cert = pki->Issue("server", "/CN=localhost", "root");
    qvtest::TempDir dir;
    auto server = qvtest::ChildProcess::Start(
        {qvtest::FindProgram("python3", {"/usr/bin/python3"}), qvtest::build::kRedirectServerScript,
         cert.cert, cert.key, web->Url("/VersionInfo_rk9"), dir.Sub("ready")},
        dir.Sub("output"), &why);
    ASSERT_TRUE(server) << why;
    std::string port;
    // The script writes its port to the ready file once it is up. The wait lasts at most about 30
    // seconds, 3000 rounds of 10 ms, and ends early if the script dies, in which case its output
    // is shown.
    for (int i = 0; i < 3000 && port.empty() && server->Running(); ++i) {
        port = qvtest::ReadFileBytes(dir.Sub("ready"));
        if (port.empty()) ::usleep(10000);
    }
    ASSERT_FALSE(port.empty()) << qvtest::ReadFileBytes(dir.Sub("output"));
    qvtest::ScopedEnv trust("SSL_CERT_FILE", pki->root().cert);

    SimpleVersionChecker checker;
    std::vector<std::string> lines;
    EXPECT_EQ(checker.Download("https://localhost:" + port + "/VersionInfo_rk9", lines),
              UPDATE_LIST_REQUEST_ERROR);
    EXPECT_TRUE(lines.empty());
    // The redirect leads to the plain server's list, so a count of 0 shows that the second request
    // was never sent.
    EXPECT_EQ(web->RequestCount(), 0);
}

}  // namespace
