// The download job against a real https server in each of its ways of answering: the
// callback codes in order, the job's status and failure code, and the message the
// updater shows for it.

#include <gtest/gtest.h>

#include "platform/base/paths.h"
#include "tests/peers/scripted_server.h"
#include "tests/updater/recording_prompt.h"
#include "tests/updater/update_test_util.h"
#include "updater/download/up_date.h"
#include "updater/ui/terminal.h"
#include "updater/ui/update_messages.h"
#include "updater/updater_dlg.h"

namespace {

using namespace Kvor::ZR::UpDate;

// One way of answering and what the job must report for it. A message of 0 marks a success and
// selects the strict checks in the test: the exact code list, the bytes of the file and the
// request log.
struct ServerMode {
    const char* name;
    std::string path;  // on the test server; "refused" for a port nothing listens on
    // The codes in order; for a failure only the last is certain (2 and 3 may come
    // before it when the transfer is seen under way).
    std::vector<int> codes;
    // The HTTP status where the job ends in code 4 or 12 with a whole header read, -100 when the
    // connection closes inside the header, and -1 in the rows that end in code 11.
    int status;
    int failureCode;
    int message;  // 0: the download succeeds
    // Defaulted so that a row can leave it out; the last row sets it to send the output into a
    // folder that is not there.
    bool missingFolder = false;
};

const std::string kPackage(300000, 'p');

// Code 4 ends a success, 12 an answer that is no package (404, 204 and 302 alike), 11 a transfer
// that failed. A redirect is therefore a failure and is not followed.
const ServerMode kModes[] = {
    {"content_length", "/files/package.zip", {2, 3, 4}, 200, 0, 0},
    {"no_length", "/nolength/package.zip", {3, 4}, 200, 0, 0},
    {"tiny_file_under_100_bytes", "/files/tiny.zip", {2, 3, 4}, 200, 0, 0},
    {"not_found", "/status/404", {12}, 404, 0, IDS_DOWNLOAD_UNKNOWN},
    {"no_content", "/status/204", {12}, 204, 0, IDS_DOWNLOAD_UNKNOWN},
    {"redirect", "/redirect/package.zip", {12}, 302, 0, IDS_DOWNLOAD_UNKNOWN},
    {"closed_inside_the_header", "/cut", {12}, -100, 0, IDS_DOWNLOAD_UNKNOWN},
    {"shorter_than_announced", "/short", {11}, -1, 1, IDS_DOWNLOAD_UNKNOWN},
    {"stalled", "/stall", {2, 3, 11}, -1, 0, IDS_DOWNLOAD_UNKNOWN},
    {"refused_port", "refused", {11}, -1, 1, IDS_DOWNLOAD_UNKNOWN},
    {"plain_http", "http", {11}, -1, 11, IDS_DOWNLOAD_BAD_ADDRESS},
    {"missing_output_folder", "/files/package.zip", {11}, -1, 12, IDS_DOWNLOAD_UNKNOWN, true},
};

class DownloadJobTest : public testing::TestWithParam<ServerMode> {
protected:
    // A failed ASSERT here keeps the test body from running, so the body may use server_ without a
    // check.
    void SetUp() override {
        std::string why;
        server_ = updatertest::UpdateServer::Start(&why);
        ASSERT_TRUE(server_) << why;
        server_->AddFile("package.zip", kPackage);
        server_->AddFile("tiny.zip", "PK tiny");
        // Has to be set before the job connects, as the server's certificate comes from an
        // authority that only this file names. Held as a member so that it lasts through both
        // downloads of the test.
        caFile_ = std::make_unique<qvtest::ScopedEnv>("SSL_CERT_FILE", server_->CaFile());
    }
    // The body destroys the job itself; this catches a body left early by a failed ASSERT, which
    // would otherwise hand its job to the next case.
    void TearDown() override { CUpDate::DestroyUpDater(); }

    // "refused" and "http" are markers and not paths on the server. The port is looked up anew on
    // each call, so the job and the updater may be given different addresses in the refused row.
    std::string Url() const {
        const ServerMode& mode = GetParam();
        if (mode.path == "refused")
            return "https://127.0.0.1:" + std::to_string(qvtest::FreeLoopbackPort()) + "/p.zip";
        if (mode.path == "http") return "http://localhost/package.zip";
        return server_->Url(mode.path);
    }
    std::string Target() const {
        return GetParam().missingFolder ? dir_.Sub("missing/package.zip") : dir_.Sub("package.zip");
    }

    // Members are destroyed in reverse order: the environment is put back first, then the server
    // goes, then the folders.
    qvtest::IsolatedFolders folders_;
    qvtest::TempDir dir_;
    std::unique_ptr<updatertest::UpdateServer> server_;
    std::unique_ptr<qvtest::ScopedEnv> caFile_;
};

// Runs the same download twice: first on the job alone for codes, status and bytes, then through
// the updater for its return value and message.
TEST_P(DownloadJobTest, CodesStatusAndMessage) {
    const ServerMode& mode = GetParam();
    CUpDate* job = CUpDate::CreateUpDater("", "", "");
    // The stalled row ends by this timeout, so it costs about a second and a half here.
    job->SetIdleTimeout(std::chrono::milliseconds(1500));
    std::vector<int> codes;
    job->SetCallback(
        [&](CUpDate::UpDateCode code, void*) {
            // Repeats in a row are folded, because the number of progress calls depends on how the
            // data arrives: 2, 3, 3, 3, 4 is kept as 2, 3, 4.
            if (codes.empty() || codes.back() != code) codes.push_back(code);
        },
        nullptr);
    job->Start();
    job->Download(Url(), Target(), "Quvo Updater Test");
    job->RaiseResult();
    // The stalled row is a failure with a certain order, as its transfer is seen under way before
    // the timeout strikes.
    if (mode.message == 0 || mode.path == "/stall") {
        EXPECT_EQ(codes, mode.codes);
    } else {
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.back(), mode.codes.back());
        // For not_found both 12 alone and 2, 3, 12 pass, while a 4 anywhere fails.
        for (int code : codes) EXPECT_TRUE(code == 2 || code == 3 || code == mode.codes.back()) << code;
    }
    EXPECT_EQ(job->Status(), mode.status);
    EXPECT_EQ(job->FailureCode(), mode.failureCode);
    if (mode.message == 0) {
        EXPECT_EQ(qvtest::ReadFileBytes(Target()),
                  mode.path.find("tiny") != std::string::npos ? "PK tiny" : kPackage);
        EXPECT_EQ(job->Received(), qvtest::ReadFileBytes(Target()).size());
        // The newline in the searched text ties the agent to the end of a log line, so a longer
        // agent would not match.
        EXPECT_NE(server_->RequestLog().find(" Quvo Updater Test\n"), std::string::npos)
            << server_->RequestLog();
    }
    // There is one job per process, so this one goes before the updater's turn; its callback also
    // refers to the local codes.
    CUpDate::DestroyUpDater();

    // The same download as the updater makes it, with its message.
    updatertest::RecordingPrompt prompt;
    CTerminal terminal(-1);
    CZRv2ClientUpDaterDlg updater(dir_.path() + "/", prompt, terminal);
    if (mode.path == "/stall")
        GTEST_SKIP() << "the updater waits the full idle time; the job's case above covers it";
    bool downloaded = updater.DownloadPackage(Url(), Target(), "Quvo Updater Test");
    EXPECT_EQ(downloaded, mode.message == 0);
    if (mode.message == 0) {
        EXPECT_TRUE(prompt.messages.empty());
    } else {
        // Comparing the whole list also proves that the user is told once and not twice.
        EXPECT_EQ(prompt.messages, std::vector<std::string>{UpdaterMessage(mode.message)});
    }
}

// Google Test takes letters, digits and underscores in these names and needs them to be unique,
// which binds the name column of the table.
INSTANTIATE_TEST_SUITE_P(Modes, DownloadJobTest, testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadJob, WorkFolderIsMadeUnderTheCommonDocuments) {
    qvtest::IsolatedFolders folders;
    CUpDate* job = CUpDate::CreateUpDater("", "", "");
    EXPECT_EQ(job->WorkFolder(), folders.documents() + "/Plovax/");
    EXPECT_TRUE(qv::platform::IsDirectory(folders.documents() + "/Plovax"));
    EXPECT_EQ(CUpDate::CreateUpDater("", "", ""), job) << "one job per process";
    CUpDate::DestroyUpDater();
    EXPECT_EQ(CUpDate::Get(), nullptr);
}

// The name is what follows the last slash, cut at the query or fragment. An address that ends in a
// slash gives an empty name, and text without a slash is the name itself.
TEST(DownloadJob, PackageNameLeavesQueryAndFragmentOut) {
    EXPECT_EQ(CZRv2ClientUpDaterDlg::PackageName("https://u.example/a/b/qv64.zip?token=1#x"), "qv64.zip");
    EXPECT_EQ(CZRv2ClientUpDaterDlg::PackageName("qv.zip"), "qv.zip");
    EXPECT_EQ(CZRv2ClientUpDaterDlg::PackageName("https://u.example/"), "");
}

}  // namespace
