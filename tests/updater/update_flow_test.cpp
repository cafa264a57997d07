// qvupdate end to end, as root, in a process namespace of its own: a throw-away
// installation, stand-ins running as qvapp and qvservice, the package from a local https
// server whose authority only the test trusts. Then the failures, each of which must
// leave the installation as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "platform/process/process.h"
#include "tests/support/build_paths.h"
#include "tests/updater/update_test_util.h"
#include "tests/updater/zip_test_util.h"
#include "updater/ui/update_messages.h"

namespace {

using namespace Kvor::ZR::UpDate;
namespace fs = std::filesystem;

// The harness prints name=value lines, then a marker line, then what the updater itself printed;
// the two members hold the parts before and after the marker.
struct HarnessResult {
    std::map<std::string, std::string> values;
    std::string output;
};

const std::string kStartLine = "---- start ----DATE\r\n";

// Makes logs comparable between runs: 2024-01-02-03:04:05 becomes DATE, and
// 20240102030405QuvoTemp, the name of a backup folder, becomes STAMPQuvoTemp.
std::string MaskTimes(std::string log) {
    log = std::regex_replace(log, std::regex(R"(\d{4}-\d{2}-\d{2}-\d{2}:\d{2}:\d{2})"), "DATE");
    return std::regex_replace(log, std::regex(R"(\d{14}QuvoTemp)"), "STAMPQuvoTemp");
}

// Builds a whole installation, a newer package beside it and a server to fetch it from, all in a
// temporary folder. A test calls MakePackage to publish the package, RunUpdate to run the real
// program on the installation, and then compares Tree and Log with what it expects.
class UpdateFlowTest : public testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed ASSERT in SetUp also keeps the test body from running.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the update test needs root (process namespaces, ending processes)";
        unshare_ = qvtest::FindProgram("unshare", {"/usr/bin/unshare"});
        if (unshare_.empty() || updatertest::ZipTool().empty())
            GTEST_SKIP() << "unshare or zip is not installed";
        std::string why;
        server_ = updatertest::UpdateServer::Start(&why);
        ASSERT_TRUE(server_) << why;
        ::chmod(dir_.path().c_str(), 0755);
        programFiles_ = dir_.Sub("opt");
        // Ends in a slash, which the paths below rely on: they are made by putting a name straight
        // after it.
        install_ = programFiles_ + "/Quvo/Quvonet/";
        fs::create_directories(install_ + "lib");
        fs::create_directories(dir_.Sub("docs"));
        Link(qvtest::build::kQvupdatePath, install_ + "qvupdate");
        Link(qvtest::build::kUpdateStandinPath, install_ + "qvapp");
        Link(qvtest::build::kUpdateStandinPath, install_ + "qvservice");
        Put(install_ + "readme.txt", "old readme\n", 0644);
        Put(install_ + "lib/libqv.so", "old library", 0755);
        // The package does not hold this file. With its narrow mode it shows that an update leaves
        // both the bytes and the mode of other files alone.
        Put(install_ + "keep.txt", "not in the package\n", 0600);
        // The installed version, which a successful update replaces with the number from the
        // command line.
        Put(install_ + "VersionInfo", "5", 0644);
        SetUrl(server_->Url("/files/package.zip"));

        // The new version: another qvapp (the stand-in made executable by the package),
        // a new readme and library.
        std::string pkg = dir_.Sub("pkg");
        fs::create_directories(pkg + "/lib");
        // Copied and not linked, because the chmod that follows would otherwise change the mode of
        // the built program itself.
        fs::copy_file(qvtest::build::kUpdateStandinPath, pkg + "/qvapp");
        ::chmod((pkg + "/qvapp").c_str(), 0755);
        Put(pkg + "/readme.txt", "new readme\n", 0644);
        Put(pkg + "/lib/libqv.so", std::string(100000, 'L'), 0755);
        // The names whose state after an update must equal that in the package folder; the folder
        // entry is one of them.
        packageFiles_ = {"qvapp", "readme.txt", "lib", "lib/libqv.so"};
    }

    // A hard link gives the program a path inside the installation without copying it; across file
    // systems linking fails and a copy is made. A linked name shares its bytes with the built
    // program, so nothing here may write through it.
    static void Link(const std::string& from, const std::string& to) {
        if (::link(from.c_str(), to.c_str()) != 0) fs::copy_file(from, to);
    }
    // The mode is set after writing, so the umask has no say in it. Modes matter because the
    // snapshots compare them.
    static void Put(const std::string& path, const std::string& bytes, mode_t mode) {
        qvtest::WriteFileBytes(path, bytes);
        ::chmod(path.c_str(), mode);
    }
    // Both addresses are the same, so the tests do not depend on which of them the updater picks.
    void SetUrl(const std::string& url) {
        Put(install_ + "qvupdateconfig.xml",
            "<?xml version=\"1.0\"?>\r\n<UpdateConfig>\r\n<Msi32bitURL>" + url +
                "</Msi32bitURL>\r\n<Msi64bitURL>" + url +
                "</Msi64bitURL>\r\n<UserAgent>Quvo Updater</UserAgent>\r\n</UpdateConfig>\r\n",
            0644);
    }
    // Zips the package folder (with its folder entries) onto the server.
    std::string MakePackage(const std::vector<std::string>& extra = {}) {
        // The tool runs inside the package folder, so the entries have names relative to the
        // installation. With -r "lib" also gets an entry for the folder itself, whereas a file
        // named through extra comes without one for its folder.
        std::vector<std::string> argv{updatertest::ZipTool(), "-q", "-r", dir_.Sub("package.zip"), "qvapp",
                                      "readme.txt",           "lib"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        EXPECT_TRUE(updatertest::RunTool(argv, dir_.Sub("pkg")).ok);
        std::string bytes = qvtest::ReadFileBytes(dir_.Sub("package.zip"));
        server_->AddFile("package.zip", bytes);
        return bytes;
    }

    // Describes the run in a JSON file, starts the harness on it and splits what it prints. Texts
    // are quoted without escaping, so arguments, paths and the answer must not hold quotes or
    // backslashes. An empty answer is passed as null.
    HarnessResult RunUpdate(const std::vector<std::string>& args, const std::string& answer = "",
                            const std::vector<std::string>& readonly = {}, bool standins = true) {
        auto quote = [](const std::string& s) { return "\"" + s + "\""; };
        std::string config = "{\"qvupdate\": " + quote(install_ + "qvupdate") + ", \"args\": [";
        for (size_t i = 0; i < args.size(); ++i) config += (i ? ", " : "") + quote(args[i]);
        // These settings lead the updater to the throw-away folders and the test's authority.
        // SUDO_UID names the user the client has to be started as, here 65534.
        config += "], \"env\": {\"QUVONET_PROGRAM_FILES_DIR\": " + quote(programFiles_) +
                  ", \"QUVONET_DOCUMENTS_DIR\": " + quote(dir_.Sub("docs")) +
                  ", \"SSL_CERT_FILE\": " + quote(server_->CaFile()) + ", \"SUDO_UID\": \"65534\"}";
        config += ", \"standins\": [";
        if (standins)
            config +=
                "[" + quote(install_ + "qvapp") + ", false], [" + quote(install_ + "qvservice") + ", true]";
        config +=
            "], \"answer\": " + (answer.empty() ? std::string("null") : quote(answer)) + ", \"readonly\": [";
        for (size_t i = 0; i < readonly.size(); ++i) config += (i ? ", " : "") + quote(readonly[i]);
        config += "]}";
        qvtest::WriteFileBytes(dir_.Sub("harness.json"), config);
        // The updater ends programs by name. In a process namespace with its own /proc it sees
        // just the harness and its children, so a real qvapp on the machine stays out of reach.
        // With --kill-child nothing survives if unshare itself is ended.
        updatertest::ToolRun run = updatertest::RunTool(
            {unshare_, "--pid", "--fork", "--mount-proc", "--kill-child", updatertest::Python(),
             qvtest::build::kUpdateHarnessScript, dir_.Sub("harness.json")});
        HarnessResult result;
        size_t split = run.output.find("----output----\n");
        EXPECT_NE(split, std::string::npos) << run.output;
        if (split == std::string::npos) return result;
        // The marker line is 15 characters long with its newline.
        result.output = run.output.substr(split + 15);
        for (const std::string& line : qvtest::SplitLines(run.output.substr(0, split))) {
            // Split at the first equals sign, so a value may hold more of them.
            size_t eq = line.find('=');
            if (eq != std::string::npos) result.values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return result;
    }

    std::string Log() const { return MaskTimes(qvtest::ReadFileBytes(install_ + "qvupdater.log")); }
    // The log is left out because it changes with each run, even one that must leave everything
    // else alone.
    std::map<std::string, std::string> Tree() const {
        return updatertest::Snapshot(install_, "qvupdater.log");
    }
    // Backups are made next to the Quvo folder and not inside it, so Tree does not show them and
    // they need a check of their own.
    bool BackupLeft() const {
        for (const auto& entry : fs::directory_iterator(programFiles_))
            if (entry.path().string().ends_with("QuvoTemp")) return true;
        return false;
    }

    qvtest::TempDir dir_;
    std::string unshare_;
    std::string programFiles_;
    std::string install_;
    std::vector<std::string> packageFiles_;
    std::unique_ptr<updatertest::UpdateServer> server_;
};

TEST_F(UpdateFlowTest, UpdatesTheInstallationAndStartsTheClientAsTheUser) {
    MakePackage();
    auto before = Tree();
    HarnessResult result = RunUpdate({"12"}, "y");
    // The exit code is 2 after a failed update as well, so the log and the files tell the outcome,
    // not this value.
    EXPECT_EQ(result.values["exit"], "2") << result.output;
    // qvapp ended by SIGTERM; qvservice ignores it and is killed.
    EXPECT_EQ(result.values["standins"], "-15,-9") << result.output;
    // The uid before the colon is the one given in SUDO_UID: the updater runs as root, the client
    // must not.
    EXPECT_EQ(result.values["restarted"], "65534:" + install_ + "qvapp") << result.output;

    auto after = Tree();
    for (const std::string& name : packageFiles_)
        EXPECT_EQ(after[name], updatertest::Snapshot(dir_.Sub("pkg"))[name]) << name;
    // Snapshot puts the mode in decimal before the bytes: 420 is 0644, and 12 is the version from
    // the command line.
    EXPECT_EQ(after["VersionInfo"], "420:12");
    EXPECT_EQ(after["keep.txt"], before["keep.txt"]);
    // The running updater is not in the package and must still be the same file afterwards.
    EXPECT_EQ(after["qvupdate"], before["qvupdate"]);
    // Comparing the whole log also fixes the order of the steps: download, backup, success,
    // restart.
    EXPECT_EQ(Log(), kStartLine + "config file path is " + install_ + "\r\nmsi URL is " +
                         server_->Url("/files/package.zip") + "\r\nDownloadFile Start\r\nBackup Folder is " +
                         programFiles_ +
                         "/STAMPQuvoTemp\r\nUpdate Success!\r\nStart Quvo Client Success!\r\n"
                         "---- end ----\r\n");
    EXPECT_FALSE(BackupLeft());
    // The work folder stays; what was downloaded into it must be gone.
    EXPECT_TRUE(fs::is_empty(dir_.Sub("docs/Plovax"))) << "the package was left behind";
    EXPECT_NE(result.output.find("Quvo 升级程序"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(UpdaterMessage(IDS_ASK_RESTART)), std::string::npos) << result.output;
}

TEST_F(UpdateFlowTest, NoToTheQuestionLeavesTheClientStopped) {
    MakePackage();
    HarnessResult result = RunUpdate({"7"});
    EXPECT_EQ(result.values["restarted"], "") << result.output;
    EXPECT_EQ(Tree()["VersionInfo"], "420:7");
    // The success line is directly followed by the end line, with no line about a started client
    // in between.
    EXPECT_TRUE(Log().ends_with("Update Success!\r\n---- end ----\r\n")) << Log();
}

struct Failure {
    const char* name;
    // Takes the base class because the derived one is declared further down; the rows cast to it,
    // which holds since they run in UpdateFailureTest alone.
    std::function<void(UpdateFlowTest&)> prepare;
    int message;
    // Makes a folder read-only for the run and turns the expectation round: the backup has to be
    // kept.
    bool restoreFails = false;
};

// Opens the protected helpers of the base to the functions in the table, which are not members.
// The base is already a test class, so the parameter comes in through WithParamInterface and not
// through TestWithParam.
class UpdateFailureTest : public UpdateFlowTest, public testing::WithParamInterface<Failure> {
public:
    void Package(const std::vector<std::string>& extra = {}) { MakePackage(extra); }
    void Damage() {
        std::string bytes = MakePackage();
        // A byte in the middle of the last entry's data (the library, deflated).
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
        // One flipped bit leaves the size of the archive as it was, so the damage has to be
        // noticed from the data.
        server_->AddFile("package.zip", bytes);
    }
    void Url(const std::string& url) { SetUrl(url); }
    void Remove(const std::string& name) { fs::remove(install_ + name); }
    std::string PkgDir() const { return dir_.Sub("pkg"); }
    std::string ServerUrl(const std::string& path) const { return server_->Url(path); }
    // Adds an entry whose path climbs out of the installation. Unpacked as named, it would land in
    // Quvo/escape.txt, one level above Quvonet, which is where the test looks.
    void Escape() {
        MakePackage();
        ASSERT_TRUE(updatertest::RunTool({updatertest::Python(), "-c",
                                          "import zipfile,sys\n"
                                          "z=zipfile.ZipFile(sys.argv[1],'a')\n"
                                          "z.writestr('../escape.txt',b'outside')\n"
                                          "z.close()\n",
                                          dir_.Sub("package.zip")})
                        .ok);
        server_->AddFile("package.zip", qvtest::ReadFileBytes(dir_.Sub("package.zip")));
    }
};

const Failure kFailures[] = {
    {"entry_in_a_missing_folder",
     [](UpdateFlowTest& t) {
         auto& f = static_cast<UpdateFailureTest&>(t);
         fs::create_directories(f.PkgDir() + "/newdir");
         qvtest::WriteFileBytes(f.PkgDir() + "/newdir/new.txt", "new");
         // Names the file and not its folder, so the archive has no entry that would create
         // newdir, and the installation has no such folder either.
         f.Package({"newdir/new.txt"});
     },
     IDS_UNZIP_FAILED},
    {"version_info_missing",
     [](UpdateFlowTest& t) {
         auto& f = static_cast<UpdateFailureTest&>(t);
         f.Package();
         // Removed before the test takes its snapshot, so a restored installation must be without
         // it too.
         f.Remove("VersionInfo");
     },
     IDS_VERSION_MISSING},
    {"damaged_crc", [](UpdateFlowTest& t) { static_cast<UpdateFailureTest&>(t).Damage(); }, IDS_UNZIP_FAILED},
    {"entry_leaving_the_folder", [](UpdateFlowTest& t) { static_cast<UpdateFailureTest&>(t).Escape(); },
     IDS_UNZIP_FAILED},
    {"not_found",
     [](UpdateFlowTest& t) {
         auto& f = static_cast<UpdateFailureTest&>(t);
         // No package is made in this row, as the download has to fail first.
         f.Url(f.ServerUrl("/status/404"));
     },
     IDS_DOWNLOAD_UNKNOWN},
    {"no_content",
     [](UpdateFlowTest& t) {
         auto& f = static_cast<UpdateFailureTest&>(t);
         f.Url(f.ServerUrl("/status/204"));
     },
     IDS_DOWNLOAD_UNKNOWN},
    {"closed_inside_the_header",
     [](UpdateFlowTest& t) {
         auto& f = static_cast<UpdateFailureTest&>(t);
         f.Url(f.ServerUrl("/cut"));
     },
     IDS_DOWNLOAD_UNKNOWN},
    {"stalled_server",
     [](UpdateFlowTest& t) {
         auto& f = static_cast<UpdateFailureTest&>(t);
         f.Url(f.ServerUrl("/stall"));
     },
     IDS_DOWNLOAD_UNKNOWN},
    {"plain_http_url",
     [](UpdateFlowTest& t) { static_cast<UpdateFailureTest&>(t).Url("http://localhost/p.zip"); },
     IDS_DOWNLOAD_BAD_ADDRESS},
    {"restore_that_fails",
     [](UpdateFlowTest& t) {
         auto& f = static_cast<UpdateFailureTest&>(t);
         // The package itself is good. What fails is writing to the library folder, first when
         // unpacking and then again when putting the old files back.
         f.Package();
     },
     IDS_UNZIP_FAILED, true},
};

TEST_P(UpdateFailureTest, LeavesTheInstallationAsItWas) {
    const Failure& failure = GetParam();
    // Must come before the snapshot, because some rows change the installation itself, such as its
    // configured address.
    failure.prepare(*this);
    auto before = Tree();
    // What is at the place the climbing entry aims for; the other rows compare it as well.
    std::string outside = qvtest::ReadFileBytes(programFiles_ + "/Quvo/escape.txt");
    HarnessResult result = RunUpdate(
        {"12"}, "", failure.restoreFails ? std::vector{install_ + "lib"} : std::vector<std::string>{});
    EXPECT_EQ(result.values["exit"], "2") << result.output;
    EXPECT_NE(result.output.find("qvupdate: " + UpdaterMessage(failure.message)), std::string::npos)
        << result.output;
    // After a failure the client must not be offered for a start.
    EXPECT_EQ(result.output.find(UpdaterMessage(IDS_ASK_RESTART)), std::string::npos) << result.output;
    EXPECT_EQ(qvtest::ReadFileBytes(programFiles_ + "/Quvo/escape.txt"), outside);
    std::string log = Log();
    EXPECT_TRUE(log.ends_with("Update Failed!\r\n---- end ----\r\n")) << log;
    if (failure.restoreFails) {
        // The library folder could not be written: the backup stays, and the log says where.
        EXPECT_TRUE(BackupLeft());
        EXPECT_NE(log.find("Restore Failed! Backup Folder is kept: " + programFiles_ + "/STAMPQuvoTemp\r\n"),
                  std::string::npos)
            << log;
        // The installation cannot equal its former state here, so the two checks below do not
        // apply.
        return;
    }
    // Equal names, modes and bytes, so a file left over from a half unpacked package would be
    // noticed too.
    EXPECT_EQ(Tree(), before);
    EXPECT_FALSE(BackupLeft());
}

INSTANTIATE_TEST_SUITE_P(Failures, UpdateFailureTest, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The argument is checked before anything else; a valid one goes on to the configuration
// (missing here, so the update stops there).
struct Argument {
    const char* name;
    std::vector<std::string> args;
    bool valid;
};

class UpdateArgumentTest : public testing::TestWithParam<Argument> {};

// Runs the program from an otherwise empty folder, which it takes for its installation. No harness
// is needed, and so no root either, because the run stops before it ends or replaces anything.
TEST_P(UpdateArgumentTest, OnlyDigitsAreAVersion) {
    qvtest::TempDir dir;
    std::string program = dir.Sub("qvupdate");
    if (::link(qvtest::build::kQvupdatePath, program.c_str()) != 0)
        fs::copy_file(qvtest::build::kQvupdatePath, program);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    qv::platform::ProcessOptions options;
    options.output = qv::platform::ChildOutput::kCaptureMerged;
    std::string output;
    auto exit = qv::platform::RunProcess(argv, std::chrono::seconds(60), options, &output);
    ASSERT_TRUE(exit.ok());
    EXPECT_EQ(exit->code, 2);
    std::string log = MaskTimes(qvtest::ReadFileBytes(dir.Sub("qvupdater.log")));
    if (GetParam().valid) {
        // The whole merged output is compared, so no progress view or second message may appear.
        EXPECT_EQ(output, "qvupdate: " + UpdaterMessage(IDS_CONFIG_OPEN_FAILED) + "\n");
        EXPECT_EQ(log, kStartLine + "config file path is " + dir.path() + "/\r\n---- end ----\r\n");
    } else {
        EXPECT_EQ(output, "qvupdate: " + UpdaterMessage(IDS_BAD_ARGUMENT) + "\n");
        // A bad argument stops the run right after the start line; not even the end line is
        // written.
        EXPECT_EQ(log, kStartLine);
    }
}

// Ten digits are refused although all are digits, so the length counts as well. No argument, an
// empty one and a second one are refused in the same way.
const Argument kArguments[] = {
    {"none", {}, false},
    {"empty", {""}, false},
    {"two_digits", {"12"}, true},
    {"one_digit", {"5"}, true},
    {"digit_and_letter", {"1a"}, false},
    {"ten_digits", {"1234567890"}, false},
    {"two_arguments", {"1", "2"}, false},
};

INSTANTIATE_TEST_SUITE_P(Arguments, UpdateArgumentTest, testing::ValuesIn(kArguments),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
